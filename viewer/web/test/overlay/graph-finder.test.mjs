// The overlay's find box on a real dump of tav-assay-1.0: what it matches,
// the count, stepping through matches into view, and its keys.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { PIPELINES, dumpOf, dumpPipeline } from '../support/assay.mjs';
import { openDump, readShownDump, startViewer } from '../support/dumps.mjs';

let env;
let shown;
before(async () => {
  env = await startViewer();
  shown = dumpOf(await dumpPipeline(PIPELINES.teeBinCaps, env.server.dotdir), 'PAUSED_PLAYING');
});
after(async () => { await env?.close(); });

const state = (frame) => frame.evaluate(() => ({
  open: $('#find-box').is(':visible'),
  focused: document.activeElement && document.activeElement.id,
  count: $('#find-count').text(),
  matches: $('#graph .find-match').length,
  current: $('#graph .find-current').get().map((g) => g.getAttribute('class').split(' ')[0]),
  zoom: $('#graph').data('graphviz.svg').zoom.percentage,
}));

async function find(page, frame, text) {
  await frame.fill('#find-input', text);
  return state(frame);
}

test('matches names, types, pads, caps and property values, counts them and steps through them', async () => {
  const { page, frame } = await openDump(env, { pipeline: shown });
  await readShownDump(frame);
  const capsLinks = await frame.evaluate(() => window.shownDump().links.filter((l) => l.caps.includes('width: 320')).length);
  assert.ok(capsLinks >= 6);

  await frame.focus('#save-svg');
  await page.keyboard.press('f');
  let now = await state(frame);
  assert.equal(now.open, true);
  assert.equal(now.focused, 'find-input');

  const cases = [
    ['element names', 'queue', 2, '2 matches'],
    ['element types, any case', 'TAVTEE', 1, '1 match'],
    ['pad names', 'src_1', 1, '1 match'],
    ['caps text', 'width: 320', capsLinks, `${capsLinks} matches`],
    ['property values', 'num-buffers=10', 1, '1 match'],
    ['nothing', 'no such thing', 0, 'No matches'],
  ];
  for (const [what, text, matches, count] of cases) {
    now = await find(page, frame, text);
    assert.equal(now.matches, matches, what);
    assert.equal(now.count, count, what);
  }

  // Enter steps forward into view, at least at the natural size; Shift+Enter back, wrapping.
  await find(page, frame, 'width: 320');
  await page.keyboard.press('Enter');
  now = await state(frame);
  assert.equal(now.count, `1 of ${capsLinks}`);
  assert.deepEqual(now.current, ['edge']);
  const view = await frame.evaluate(() => {
    const gv = $('#graph').data('graphviz.svg');
    const area = document.getElementById('graph').getBoundingClientRect();
    const box = document.querySelector('#graph .find-current').getBoundingClientRect();
    const natural = parseFloat(gv.zoom.width) * 4 / 3;
    return {
      scale: gv.$svg[0].getBoundingClientRect().width / natural,
      inside: box.left >= area.left && box.right <= area.right && box.top >= area.top && box.bottom <= Math.min(area.bottom, innerHeight),
    };
  });
  assert.ok(view.scale >= 0.99, JSON.stringify(view));
  assert.ok(view.inside, JSON.stringify(view));
  await page.keyboard.press('Shift+Enter');
  assert.equal((await state(frame)).count, `${capsLinks} of ${capsLinks}`);
  await page.keyboard.press('Enter');
  assert.equal((await state(frame)).count, `1 of ${capsLinks}`);

  // Keys typed into the box are text, not the overlay's zoom.
  const zoom = (await state(frame)).zoom;
  await page.keyboard.type('ws');
  assert.equal((await state(frame)).zoom, zoom);
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');

  // Escape closes the box and keeps the match selected: the link stays lit, the rest is dimmed.
  await page.keyboard.press('Enter');
  await page.keyboard.press('Escape');
  now = await state(frame);
  assert.equal(now.open, false);
  assert.equal(now.focused, 'graph');
  assert.equal(now.matches, 0);
  assert.deepEqual(now.current, ['edge']);
  const lit = await frame.evaluate(() => {
    const path = document.querySelector('#graph .find-current path');
    const other = document.querySelector('#graph g.edge:not(.find-current) path');
    return { current: path.getAttribute('stroke'), other: other.getAttribute('stroke') };
  });
  assert.equal(lit.current, 'black');
  assert.match(lit.other, /^rgb\(/);

  // Ctrl+F opens it again with the text kept.
  await page.keyboard.press('Control+f');
  now = await state(frame);
  assert.equal(now.open, true);
  assert.equal(now.matches, capsLinks);
  await page.close();
});
