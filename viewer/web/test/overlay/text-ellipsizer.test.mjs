// Shortening of long graph texts in the overlay page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openOverlay, startEnvironment } from './harness.mjs';

let env;
before(async () => { env = await startEnvironment(); });
after(async () => { await env?.close(); });

const TEXT_80 = 'x'.repeat(70) + '0123456789';
const TEXT_81 = 'caps=video/x-raw, format=(string)I420, width=(int)1920, height=(int)1080, fr=30/1';
const LONG_REF = `pipeline-dot="${'sub/'.repeat(20)}p.dot"`;
const DOT = `digraph {
  t80 [shape=box label="${TEXT_80}"];
  t81 [shape=box label="${TEXT_81}"];
  ref [shape=box label="${LONG_REF.replaceAll('"', '\\"')}"];
  t80 -> t81 -> ref;
}`;

const textOf = (frame, name) => frame.locator(`#graph g.node[data-name="${name}"] text`);

test('80 characters stay whole; 81 become 77 and "..." with the full text kept', async () => {
  assert.deepEqual([TEXT_80.length, TEXT_81.length], [80, 81]);
  const { page, frame } = await openOverlay(env, DOT, { title: 'e' });
  const read = (name) => textOf(frame, name).evaluate((e) => ({
    text: e.textContent,
    mark: e.getAttribute('data-has-tooltip'),
    original: $(e).data('original-text'),
    cursor: e.style.cursor,
  }));
  assert.deepEqual(await read('t80'), { text: TEXT_80, mark: null, original: undefined, cursor: '' });
  assert.deepEqual(await read('t81'), {
    text: `${TEXT_81.slice(0, 77)}...`, mark: 'true', original: TEXT_81, cursor: 'help',
  });

  // Hovering the shortened text shows the full one next to the pointer.
  const box = await textOf(frame, 't81').boundingBox();
  // Pointer events carry whole pixels.
  const point = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
  await page.mouse.move(point.x, point.y);
  const tooltip = frame.locator('.custom-tooltip');
  await frame.waitForFunction(() => $('.custom-tooltip').hasClass('show'));
  assert.equal(await tooltip.textContent(), TEXT_81);
  const position = await tooltip.evaluate((t) => [parseFloat(t.style.left), parseFloat(t.style.top)]);
  assert.deepEqual(position, [point.x + 10, point.y - 30]);
  // It follows the pointer.
  await page.mouse.move(point.x + 5, point.y + 1);
  assert.deepEqual(await tooltip.evaluate((t) => [parseFloat(t.style.left), parseFloat(t.style.top)]),
    [point.x + 15, point.y - 29]);

  // The 80-character text has no tooltip; leaving the shortened one hides it.
  const box80 = await textOf(frame, 't80').boundingBox();
  await page.mouse.move(box80.x + box80.width / 2, box80.y + box80.height / 2);
  assert.equal(await tooltip.evaluate((t) => t.classList.contains('show')), false);
  await page.close();
});

test('a long reference is shortened and a link; a right click pins its tooltip only while shown', async () => {
  const { page, frame } = await openOverlay(env, DOT, { title: 'e' });
  const link = textOf(frame, 'ref');
  const marks = await link.evaluate((e) => ({
    text: e.textContent, decoration: e.style.textDecoration, cursor: e.style.cursor, color: e.style.color,
  }));
  assert.deepEqual(marks, {
    text: `${LONG_REF.slice(0, 77)}...`, decoration: 'underline', cursor: 'pointer', color: 'rgb(0, 122, 204)',
  });

  // With no tooltip shown, the browser's menu is left alone.
  const untouched = await link.evaluate((e) => e.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
  assert.equal(untouched, true);

  await frame.evaluate(() => {
    window.lastMenu = null;
    window.addEventListener('contextmenu', (e) => { window.lastMenu = e; }, true);
  });
  const box = await link.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  assert.equal(await link.evaluate((e) => e.style.color), 'rgb(0, 86, 179)');
  await frame.waitForFunction(() => $('.custom-tooltip').hasClass('show'));
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
  assert.equal(await frame.evaluate(() => window.lastMenu.defaultPrevented), true);
  const state = await frame.evaluate(() => ({
    classes: $('.custom-tooltip').attr('class'), text: $('.custom-tooltip').text(),
  }));
  assert.deepEqual(state, { classes: 'custom-tooltip show interactive', text: LONG_REF });

  // Leaving restores the link colour and keeps the pinned tooltip.
  await page.mouse.move(5, box.y + 200);
  assert.equal(await link.evaluate((e) => e.style.color), 'rgb(0, 122, 204)');
  assert.equal(await frame.evaluate(() => $('.custom-tooltip').hasClass('interactive')), true);
  await page.close();
});
