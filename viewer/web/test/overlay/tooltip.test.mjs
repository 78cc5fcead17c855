// The custom tooltip of shortened graph texts: following, pinning, dismissing.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openOverlay, startEnvironment } from './harness.mjs';

let env;
before(async () => { env = await startEnvironment(); });
after(async () => { await env?.close(); });

const MARKUP = '<b>bold</b> & "quoted" <script>alert(1)</script> <= then some more words to pass eighty';
const OTHER = 'y'.repeat(100);
const DOT = `digraph {
  m [shape=box label="${MARKUP.replaceAll('"', '\\"')}"];
  o [shape=box label="${OTHER}"];
  m -> o;
}`;

const centre = async (locator) => {
  const box = await locator.boundingBox();
  return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
};
const tooltipState = (frame) => frame.evaluate(() => {
  const $t = $('.custom-tooltip');
  return {
    shown: $t.hasClass('show'),
    pinned: $t.hasClass('interactive'),
    text: $t.text(),
    children: $t.children().length,
  };
});

test('markup characters show literally', async () => {
  const { page, frame } = await openOverlay(env, DOT, { title: 't' });
  const text = frame.locator('#graph g.node[data-name="m"] text');
  assert.equal(await text.evaluate((e) => $(e).data('original-text')), MARKUP);
  const point = await centre(text);
  await page.mouse.move(point.x, point.y);
  assert.deepEqual(await tooltipState(frame), { shown: true, pinned: false, text: MARKUP, children: 0 });
  await page.close();
});

test('a double-click pins the tooltip with its text selected; clicks elsewhere dismiss it', async () => {
  const { page, frame } = await openOverlay(env, DOT, { title: 't' });
  const text = frame.locator('#graph g.node[data-name="o"] text');
  const point = await centre(text);
  await page.mouse.move(point.x, point.y);
  await page.mouse.dblclick(point.x, point.y);
  await frame.waitForFunction((o) => String(window.getSelection()) === o, OTHER);
  assert.deepEqual(await tooltipState(frame), { shown: true, pinned: true, text: OTHER, children: 0 });

  const placed = await frame.evaluate(() => {
    const $t = $('.custom-tooltip');
    const offset = $('#graph g.node[data-name="o"] text').offset();
    return {
      left: parseFloat($t.css('left')), top: parseFloat($t.css('top')),
      expectedLeft: Math.min(offset.left + 20, window.innerWidth - 420),
      expectedTop: Math.max(offset.top - 80, 10),
      pointer: getComputedStyle($t[0]).pointerEvents,
      hint: getComputedStyle($t[0], '::after').content,
    };
  });
  assert.ok(Math.abs(placed.left - placed.expectedLeft) < 0.01, JSON.stringify(placed));
  assert.ok(Math.abs(placed.top - placed.expectedTop) < 0.01, JSON.stringify(placed));
  assert.equal(placed.pointer, 'auto');
  assert.equal(placed.hint, '" (Text selected - Ctrl+C to copy)"');

  // Leaving the text keeps it; so does a click inside it.
  await page.mouse.move(5, 700);
  assert.equal((await tooltipState(frame)).pinned, true);
  const tip = await centre(frame.locator('.custom-tooltip'));
  await page.mouse.click(tip.x, tip.y);
  assert.equal((await tooltipState(frame)).pinned, true);

  // A click on empty graph space dismisses it.
  await page.mouse.click(5, 700);
  assert.deepEqual(await tooltipState(frame), { shown: false, pinned: false, text: OTHER, children: 0 });

  // Dismissed, the text hides its tooltip on exit again.
  await page.mouse.move(point.x, point.y);
  assert.equal((await tooltipState(frame)).shown, true);
  await page.mouse.move(5, 700);
  assert.equal((await tooltipState(frame)).shown, false);
  await page.close();
});

test('entering another shortened text replaces a pinned tooltip by its own, unpinned', async () => {
  const { page, frame } = await openOverlay(env, DOT, { title: 't' });
  const first = await centre(frame.locator('#graph g.node[data-name="o"] text'));
  const second = await centre(frame.locator('#graph g.node[data-name="m"] text'));
  await page.mouse.move(first.x, first.y);
  await page.mouse.dblclick(first.x, first.y);
  assert.equal((await tooltipState(frame)).pinned, true);
  await page.mouse.move(second.x, second.y, { steps: 4 });
  assert.deepEqual(await tooltipState(frame), { shown: true, pinned: false, text: MARKUP, children: 0 });
  // The first text's exit handler is back once its pin has ended.
  await page.mouse.move(first.x, first.y, { steps: 4 });
  await page.mouse.move(5, 700);
  assert.equal((await tooltipState(frame)).shown, false);
  await page.close();
});

test('a plain click outside any marked text hides a following tooltip', async () => {
  const { page, frame } = await openOverlay(env, DOT, { title: 't' });
  await frame.evaluate(() => {
    // Shown by script, as a pointer entry would, then a click lands elsewhere.
    const manager = new TooltipManager();
    const text = $('#graph g.node[data-name="o"] text')[0];
    manager.showTooltip(text, 'shown', { pageX: 50, pageY: 300 });
    window.manager = manager;
  });
  await frame.click('#title');
  assert.equal(await frame.evaluate(() => [manager.isInteractive(), manager.$tooltip.hasClass('show'), manager.currentTooltipElement]).then(JSON.stringify),
    JSON.stringify([false, false, null]));
  await page.close();
});
