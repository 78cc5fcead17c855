// pipeline-dot= references in graph texts become links to other dumps.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openOverlay, startEnvironment } from './harness.mjs';

let env;
before(async () => { env = await startEnvironment(); });
after(async () => { await env?.close(); });

const REF = 'pipeline-dot="1/p.dot"';
const LONG_REF = `pipeline-dot=${'deep/'.repeat(16)}p.dot`;
const q = (text) => text.replaceAll('"', '\\"');
const DOT = `digraph {
  subgraph cluster_bin { label="${q(REF)}"; inside; }
  subgraph cluster_none { label="pipeline-dot=no-extension"; other; }
  outside [shape=box label="${q(REF)}"];
  far [shape=box label="${LONG_REF}"];
  inside -> outside -> far; other -> far;
}`;

const isLink = (frame, selector) => frame.locator(selector).evaluate((e) => ({
  text: e.textContent,
  underline: e.style.textDecoration === 'underline',
  cursor: e.style.cursor,
  // What the eye sees: SVG text is painted with its fill.
  fill: getComputedStyle(e).fill,
  click: ($._data(e, 'events')?.click ?? []).some((h) => h.namespace === 'pipeline-nav'),
}));

test('recognising and reading references', async () => {
  const { page, frame } = await openOverlay(env, 'digraph { a }', { title: 'n' });
  const result = await frame.evaluate(() => {
    const manager = new PipelineNavigationManager(null);
    const texts = ['', 'pipeline-dot=a.dot', 'pipeline-dot="sub/p.dot"', 'pipeline-dot=sub/p.dot',
      'pipeline-dot=no-extension', ' pipeline-dot=a.dot', 'x.dot pipeline-dot=', 'pipeline-dot=sub/p.dot tail'];
    return texts.map((t) => [t, manager.isPipelineDotReference(t), manager.isPipelineDotReference(t) ? manager.extractPipelineDotFilename(t) : null]);
  });
  assert.deepEqual(result, [
    ['', false, null],
    ['pipeline-dot=a.dot', true, 'a.dot'],
    ['pipeline-dot="sub/p.dot"', true, 'sub/p.dot'],
    ['pipeline-dot=sub/p.dot', true, 'sub/p.dot'],
    ['pipeline-dot=no-extension', false, null],
    [' pipeline-dot=a.dot', false, null],
    ['x.dot pipeline-dot=', false, null],
    ['pipeline-dot=sub/p.dot tail', true, 'sub/p.dot tail'],
  ]);
  await page.close();
});

test('references in clusters are links; outside only when shortened', async () => {
  const { page, frame } = await openOverlay(env, DOT, { title: 'n' });
  assert.deepEqual(await isLink(frame, '#graph g.cluster text >> nth=0'),
    { text: REF, underline: true, cursor: 'pointer', fill: 'rgb(0, 122, 204)', click: true });
  assert.deepEqual(await isLink(frame, '#graph g.cluster text >> nth=1'),
    { text: 'pipeline-dot=no-extension', underline: false, cursor: '', fill: 'rgb(0, 0, 0)', click: false });
  assert.deepEqual(await isLink(frame, '#graph g.node[data-name="outside"] text'),
    { text: REF, underline: false, cursor: '', fill: 'rgb(0, 0, 0)', click: false });
  assert.deepEqual(await isLink(frame, '#graph g.node[data-name="far"] text'),
    { text: `${LONG_REF.slice(0, 77)}...`, underline: true, cursor: 'pointer', fill: 'rgb(0, 122, 204)', click: true });
  await page.close();
});

test('clicking a link opens the dump in the gallery', async () => {
  for (const [selector, expected] of [
    ['#graph g.cluster text >> nth=0', '/?pipeline=1%2Fp.dot'],
    ['#graph g.node[data-name="far"] text', `/?pipeline=${encodeURIComponent(LONG_REF.slice('pipeline-dot='.length))}`],
  ]) {
    const { page, frame } = await openOverlay(env, DOT, { title: 'n' });
    const link = frame.locator(selector);
    const box = await link.boundingBox();
    const point = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await page.mouse.move(point.x, point.y);
    assert.deepEqual(await link.evaluate((e) => [e.style.color, getComputedStyle(e).fill]), ['rgb(0, 86, 179)', 'rgb(0, 86, 179)']);
    await Promise.all([
      page.waitForURL(`${env.baseUrl}${expected}`),
      page.mouse.click(point.x, point.y),
    ]);
    assert.equal(page.url(), `${env.baseUrl}${expected}`);
    await page.close();
  }
});

test('a page outside any frame navigates itself', async () => {
  const page = await env.browser.context.newPage();
  await page.goto(`${env.baseUrl}/overlay.html`);
  await page.waitForFunction(() => $('#graph').hasClass('graphviz-svg'));
  await Promise.all([
    page.waitForURL(`${env.baseUrl}/?pipeline=a%20b%2Fc%26d.dot`),
    page.evaluate(() => new PipelineNavigationManager(null).navigateToPipeline('a b/c&d.dot')),
  ]);
  await page.close();
});
