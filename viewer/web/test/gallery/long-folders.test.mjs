// A long folder lays out only the entries near the viewport: the others stay
// in the document, in order, with their ids and attributes, but take no part
// in layout, and the folder keeps the height of all of them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { sleep } from '../support/server.mjs';
import { tinyDot } from './fixtures/pipelines.mjs';
import { openGallery, removeDump, waitForEntries, writeInPlace, TIMEOUT, useBrowserAndServer } from './helpers.mjs';

const COUNT = 300;
const name = (i) => `many/p${String(i).padStart(3, '0')}.dot`;

const env = useBrowserAndServer({
  prepare: (server) => {
    for (let i = 0; i < COUNT; i += 1) writeInPlace(server, name(i), tinyDot(`p${i}`));
  },
});

// Every entry of the folder with what the page gives it, and whether it is laid out.
const readFolder = (page) => page.evaluate(() => Array.from(document.getElementById('content-/many/').children, (entry) => ({
  id: entry.id,
  className: entry.className,
  score: entry.getAttribute('data_score'),
  time: Number(entry.getAttribute('creation_time')),
  laidOut: entry.getClientRects().length > 0,
})));

const laidOut = (page, id) => page.evaluate((entry) => document.getElementById(entry).getClientRects().length > 0, id);

test('only the entries near the viewport are laid out, and scrolling moves them', async () => {
  const page = await openGallery(env.browser.context, env.server);
  await waitForEntries(page, COUNT);
  await page.waitForFunction(() => document.querySelector('.pipelineDiv[data-far]'), null, { timeout: TIMEOUT });

  const entries = await readFolder(page);
  assert.equal(entries.length, COUNT);
  assert.deepEqual(new Set(entries.map((e) => e.id)), new Set(Array.from({ length: COUNT }, (_, i) => name(i))));
  for (const entry of entries) {
    assert.equal(entry.className, 'content-inner pipelineDiv');
    assert.equal(entry.score, '0');
  }
  assert.ok(entries.every((e, i) => i === 0 || entries[i - 1].time >= e.time), 'newest first');
  const first = entries.findIndex((e) => !e.laidOut);
  assert.ok(entries[0].laidOut && first > 0, 'the top of the folder is laid out');
  assert.ok(entries.slice(first).every((e) => !e.laidOut), 'below the window nothing is');

  // Rendering stays near the viewport: once the listing has paused and the
  // top has rendered, nothing in the lower half of the folder is rendered or
  // rendering.
  await page.waitForFunction((id) => document.getElementById(id).querySelector('img').src.startsWith('blob:'), entries[0].id, { timeout: TIMEOUT * 3 });
  await sleep(1500);
  const renderedBelow = await page.evaluate((count) => Array.from(document.querySelectorAll('.pipelineDiv img.preview')).slice(count / 2)
    .filter((img) => img.getAttribute('src') || img.creating_svg).map((img) => img.dot_info.name), COUNT);
  assert.deepEqual(renderedBelow, []);

  // The folder keeps the height of every entry: at its end the last one
  // shows and renders. Previews that render on the way grow their entries,
  // which moves the end, as a user who presses End again meets it.
  const last = entries[COUNT - 1].id;
  await page.waitForFunction((id) => {
    window.scrollTo(0, document.documentElement.scrollHeight);
    const entry = document.getElementById(id);
    const box = entry.getBoundingClientRect();
    return box.height > 0 && box.bottom <= window.innerHeight + 1 && entry.querySelector('img').src.startsWith('blob:');
  }, last, { timeout: TIMEOUT * 3, polling: 200 });
  assert.equal(await laidOut(page, entries[0].id), false, 'the top has left the window');
  assert.ok(await page.evaluate(() => document.querySelectorAll('.pipelineDiv:not([data-far])').length) < COUNT / 2);

  // A search finds entries the window had left out, and shows them.
  await page.fill('#search', 'p007');
  await page.waitForFunction(() => document.getElementById('many/p007.dot').getClientRects().length > 0, null, { timeout: TIMEOUT });
  const best = await page.evaluate(() => Array.from(document.getElementById('content-/many/').children)
    .find((entry) => entry.style.display !== 'none').id);
  assert.equal(best, 'many/p007.dot');
  await page.fill('#search', '');
  await page.waitForFunction((id) => document.getElementById(id).getAttribute('data_score') === '0'
    && document.querySelectorAll('.pipelineDiv[style*="none"]').length === 0, 'many/p007.dot');
  // Dumps written within one millisecond tie: only the time order is fixed.
  const after = await readFolder(page);
  assert.equal(after.length, COUNT);
  assert.ok(after.every((e, i) => i === 0 || after[i - 1].time >= e.time), 'newest first again');
  assert.ok(after.slice(after.findIndex((e) => !e.laidOut)).every((e) => !e.laidOut), 'one window again');
  await page.close();
});

test('a long folder that shrinks is laid out whole again', async () => {
  const page = await openGallery(env.browser.context, env.server);
  await waitForEntries(page, COUNT);
  await page.waitForFunction(() => document.querySelector('.pipelineDiv[data-far]'), null, { timeout: TIMEOUT });
  const keep = 50;
  for (let i = keep; i < COUNT; i += 1) removeDump(env.server, name(i));
  await waitForEntries(page, keep);
  await page.waitForFunction(() => !document.querySelector('.pipelineDiv[data-far]')
    && document.getElementById('content-/many/').style.paddingBottom === '', null, { timeout: TIMEOUT });
  assert.ok((await readFolder(page)).every((e) => e.laidOut));
  await page.close();
});
