// A dump renamed over one that the page shows, with real dumps written by
// tav-assay-1.0: the entry takes the new content, its preview renders again,
// and an open overlay shows the new graph in place, with its zoom, scroll
// position and highlighted node.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { tempDir } from '../support/server.mjs';
import { runAssay } from '../support/assay.mjs';
import { openGallery, waitForLog, TIMEOUT, useBrowserAndServer } from './helpers.mjs';
import { waitForGraph } from '../overlay/harness.mjs';

const TEE = 'videotestsrc num-buffers=3 ! tee name=t ! queue ! fakesink t. ! queue ! fakesink';
const PLAIN = 'videotestsrc num-buffers=3 ! fakesink';

const env = useBrowserAndServer();

const previewOf = (page, id) => page.evaluate(async (entryId) => {
  const img = document.getElementById(entryId).querySelector('img');
  const src = img.getAttribute('src');
  return { src, svg: src ? await (await fetch(src)).text() : null, content: img.dot_info.content };
}, id);

const overlayGraph = (frame) => frame.evaluate(() => {
  const gv = $('#graph').data('graphviz.svg');
  const graph = document.getElementById('graph');
  return gv && gv.zoom ? {
    nodes: Object.keys(gv.nodesByName()),
    zoom: gv.zoom.percentage,
    scroll: [graph.scrollLeft, graph.scrollTop],
    // Dimmed node outlines: those outside the highlighted set.
    dimmed: Array.from(document.querySelectorAll('#graph g.node'))
      .filter((g) => g.querySelector('polygon')?.getAttribute('stroke') !== 'black')
      .map((g) => g.getAttribute('data-name')),
  } : null;
});

/** The dump of `dir` whose name ends with `suffix` (the tool puts a timestamp in front). */
const dumpOf = (dir, suffix) => fs.readdirSync(dir).find((name) => name.endsWith(suffix));

test('a dump renamed over a shown one replaces its entry, preview and open overlay', async () => {
  await runAssay(env.server.dotdir, TEE);
  const SHOWN = dumpOf(env.server.dotdir, 'READY_PAUSED.dot');
  const OTHER = dumpOf(env.server.dotdir, 'NULL_READY.dot');
  const page = await openGallery(env.browser.context, env.server);
  await page.waitForSelector(`[id="${OTHER}"]`);
  await page.evaluate((id) => document.getElementById(id).scrollIntoView(), OTHER);
  await page.waitForFunction((ids) => ids.every((id) => document.getElementById(id)?.querySelector('img').src), [SHOWN, OTHER],
    { timeout: TIMEOUT * 3 });
  const otherBefore = await previewOf(page, OTHER);
  assert.ok(otherBefore.src, 'the other preview is shown');

  await page.click(`[id="${SHOWN}"] h2`);
  await page.waitForSelector('#overlay iframe.internalframe');
  const frame = await (await page.$('#overlay iframe')).contentFrame();
  await waitForGraph(frame);
  const first = await overlayGraph(frame);
  // Highlight the links of the source's pad (one hop: its whole stream is
  // the whole graph), then zoom and scroll.
  const node = first.nodes[0];
  await frame.locator(`#graph g.node[data-name="${node}"]`).click({ modifiers: ['Shift'] });
  await page.keyboard.press('w');
  await page.keyboard.press('w');
  await frame.evaluate(() => { const graph = document.getElementById('graph'); graph.scrollLeft = 40; graph.scrollTop = 30; });
  const shownView = await overlayGraph(frame);
  assert.equal(shownView.zoom, 300);
  assert.deepEqual(shownView.scroll, [40, 30]);
  assert.ok(shownView.dimmed.length > 0 && !shownView.dimmed.includes(node), 'the clicked chain stands out');

  // The same graph with one more node, renamed over the shown file.
  const content = fs.readFileSync(path.join(env.server.dotdir, SHOWN), 'utf8');
  env.server.publish(SHOWN, content.replace(/}\s*$/, '  extra_node [label="extra"];\n}\n'));
  // A graph that is set up has its zoom.
  const settled = (extra) => frame.waitForFunction((wanted) => {
    const gv = $('#graph').data('graphviz.svg');
    return gv?.zoom && Boolean(gv.nodesByName().extra_node) === wanted;
  }, extra, { timeout: TIMEOUT });
  await settled(true);
  const replaced = await overlayGraph(frame);
  assert.equal(replaced.zoom, 300);
  assert.deepEqual(replaced.scroll, [40, 30]);
  assert.deepEqual(replaced.dimmed.sort(), [...shownView.dimmed, 'extra_node'].sort(), 'the same node is highlighted');
  assert.equal(await page.locator('#overlay').count(), 1);
  assert.match((await previewOf(page, SHOWN)).svg, /extra/);
  await waitForLog(page, `Pipeline ${SHOWN} replaced`, { type: 'info' });

  // The dumps of another run of the tool, on another pipeline, renamed over
  // the shown ones: the overlay follows, and the other entry's preview too.
  const second = tempDir();
  await runAssay(second, PLAIN);
  const plain = fs.readFileSync(path.join(second, dumpOf(second, 'READY_PAUSED.dot')), 'utf8');
  env.server.publish(SHOWN, plain);
  env.server.publish(OTHER, fs.readFileSync(path.join(second, dumpOf(second, 'NULL_READY.dot')), 'utf8'));
  fs.rmSync(second, { recursive: true, force: true });
  await settled(false);
  const other = await overlayGraph(frame);
  assert.deepEqual(other.nodes.sort(), (plain.match(/^\s*pad_\w+(?= \[)/gm) ?? []).map((n) => n.trim()).sort());
  assert.equal(other.zoom, 300);
  // Its nodes are other objects: nothing is left highlighted.
  assert.deepEqual(other.dimmed, []);
  // Closed, the gallery shows again and renders what changed beneath.
  await page.click('#overlay a.closebtn');
  await page.waitForFunction(({ id, old }) => {
    const src = document.getElementById(id).querySelector('img').getAttribute('src');
    return src && src !== old;
  }, { id: OTHER, old: otherBefore.src }, { timeout: TIMEOUT * 3 });
  const otherAfter = await previewOf(page, OTHER);
  assert.equal(otherAfter.content, fs.readFileSync(path.join(env.server.dotdir, OTHER), 'utf8'));
  assert.notEqual(otherAfter.svg, otherBefore.svg);
  assert.deepEqual(page.errors, []);
  await page.close();
});
