// From the gallery to the overlay and back: real dumps in the server's dot
// directory, a real click on a gallery entry, links between dumps.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startEnvironment, waitForOverlayFrame } from './harness.mjs';

let env;
before(async () => { env = await startEnvironment(); });
after(async () => { await env?.close(); });

const MAIN = `digraph pipeline {
  rankdir=LR;
  subgraph cluster_bin0 {
    label="TavBin\\nbin0\\npipeline-dot=\\"1/p.dot\\"";
    src_pad [label="src"];
  }
  subgraph cluster_sink0 { label="TavFakeSink\\nsink0"; sink_pad [label="sink"]; }
  src_pad -> sink_pad [label="video/x-raw"];
}`;
const CHILD = 'digraph child { inner_a -> inner_b; }';

test('a click on a gallery entry opens its graph in the overlay, and a link opens another dump', async () => {
  const { server, browser } = env;
  server.publish('1/main.dot', MAIN);
  server.publish('1/p.dot', CHILD);
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${env.baseUrl}/`);

  // A click while the preview is still rendering is declined by the gallery.
  await page.waitForFunction(() => document.getElementById('1/main.dot')?.querySelector('img').getAttribute('src'),
    null, { timeout: 20000 });
  await page.locator('[id="1/main.dot"] h2').click();
  const frame = await waitForOverlayFrame(page);
  assert.equal(new URL(page.url()).searchParams.get('pipeline'), '1/main.dot');
  assert.equal(await frame.textContent('#title'), '1/main');
  assert.equal(await frame.title(), 'Dots viewer: 1/main');
  const graph = await frame.evaluate(() => {
    const gv = $('#graph').data('graphviz.svg');
    return { name: gv.$graph.attr('data-name'), nodes: Object.keys(gv.nodesByName()).sort(), edges: Object.keys(gv.edgesByName()) };
  });
  assert.deepEqual(graph, { name: 'pipeline', nodes: ['sink_pad', 'src_pad'], edges: ['src_pad->sink_pad'] });

  // Keys in the frame belong to the overlay page: Escape there clears the
  // highlight and leaves the gallery's overlay open.
  await frame.locator('#graph g.node[data-name="sink_pad"]').click();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#overlay').count(), 1);

  // The reference in the bin's label leads the gallery to the other dump.
  const link = frame.locator('#graph g.cluster text', { hasText: 'pipeline-dot=' });
  await Promise.all([
    page.waitForURL(`${env.baseUrl}/?pipeline=1%2Fp.dot`),
    link.click(),
  ]);
  const child = await waitForOverlayFrame(page);
  assert.equal(await child.textContent('#title'), '1/p');
  assert.deepEqual(await child.evaluate(() => Object.keys($('#graph').data('graphviz.svg').nodesByName()).sort()),
    ['inner_a', 'inner_b']);
  assert.deepEqual(errors, []);
  await page.close();
});
