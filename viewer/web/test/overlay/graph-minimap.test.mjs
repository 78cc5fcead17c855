// The overview of a graph larger than its area: shown with the visible part
// outlined, moving the view on click and drag, and "0" fitting the graph.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { PIPELINES, dumpOf, dumpPipeline } from '../support/assay.mjs';
import { openDump, startViewer } from '../support/dumps.mjs';

let env;
let shown;
before(async () => {
  // A narrow window, so that the dump is larger than its area at its natural size.
  env = await startViewer({ viewport: { width: 700, height: 500 } });
  shown = dumpOf(await dumpPipeline(PIPELINES.teeBinCaps, env.server.dotdir), 'PAUSED_PLAYING');
});
after(async () => { await env?.close(); });

const read = (frame) => frame.evaluate(() => {
  const area = document.getElementById('graph');
  const map = document.getElementById('minimap');
  const view = document.getElementById('minimap-view');
  return {
    shown: Boolean(map) && getComputedStyle(map).display !== 'none',
    map: map && { width: map.clientWidth, height: map.clientHeight },
    view: view && { left: view.offsetLeft, top: view.offsetTop, width: view.offsetWidth, height: view.offsetHeight },
    scroll: { left: area.scrollLeft, top: area.scrollTop, maxLeft: area.scrollWidth - area.clientWidth },
    zoom: $('#graph').data('graphviz.svg').zoom.percentage,
  };
});

test('the overview outlines the visible part, moves the view, and "0" fits the graph', async () => {
  const { page, frame } = await openDump(env, { pipeline: shown });
  await frame.focus('#save-svg');
  for (const key of ['w', 'w', 'w']) {
    await page.keyboard.press(key);
  }
  await frame.waitForFunction(() => $('#graph').data('graphviz.svg').zoom.percentage === 400);
  await frame.waitForFunction(() => getComputedStyle(document.getElementById('minimap')).display !== 'none');
  let now = await read(frame);
  assert.ok(now.map.width <= 300 && now.map.height <= 200 && Math.min(now.map.width, now.map.height) >= 48, JSON.stringify(now));
  // At four times the fitted size about a quarter of the width is in view.
  assert.ok(now.view.width < now.map.width / 2 && now.view.width > 0, JSON.stringify(now));

  // A click near the right end brings the right end into view.
  const box = await frame.locator('#minimap').boundingBox();
  await page.mouse.click(box.x + box.width - 3, box.y + box.height / 2);
  await frame.waitForFunction(() => {
    const area = document.getElementById('graph');
    return area.scrollLeft > (area.scrollWidth - area.clientWidth) * 0.8;
  });
  now = await read(frame);
  assert.ok(now.view.left + now.view.width >= now.map.width - 3, JSON.stringify(now));

  // Dragging to the left end follows the pointer.
  await page.mouse.move(box.x + box.width - 3, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 4 });
  await page.mouse.move(box.x + 2, box.y + box.height / 2, { steps: 4 });
  await page.mouse.up();
  await frame.waitForFunction(() => document.getElementById('graph').scrollLeft < 5);
  now = await read(frame);
  assert.ok(now.view.left <= 2, JSON.stringify(now));

  // "0" shows the whole graph; w steps on from 100 as before.
  await frame.focus('#save-svg');
  await page.keyboard.press('0');
  await frame.waitForFunction(() => $('#graph').data('graphviz.svg').zoom.percentage === 100);
  now = await read(frame);
  assert.deepEqual(now.scroll.left, 0);
  if (now.shown) {
    assert.ok(now.view.width >= now.map.width - 4, JSON.stringify(now));
  }
  await page.keyboard.press('w');
  await frame.waitForFunction(() => $('#graph').data('graphviz.svg').zoom.percentage === 200);
  await page.close();
});
