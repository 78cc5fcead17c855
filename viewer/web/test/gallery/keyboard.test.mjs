// The gallery by keyboard alone: Tab reaches the controls, every folder bar
// and each open folder's entries; arrows move among entries, also in a long
// folder that lays out only what is near the viewport; Enter opens folders
// and entries; the overlay keeps the focus and gives it back on closing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { tinyDot } from './fixtures/pipelines.mjs';
import { openGallery, waitForEntries, writeInPlace, useBrowserAndServer } from './helpers.mjs';

const LONG = 150;
const longName = (i) => `long/p${String(i).padStart(3, '0')}.dot`;

const env = useBrowserAndServer({
  prepare: (server) => {
    for (const name of ['a/x1.dot', 'a/x2.dot', 'b/y1.dot', 'top.dot']) writeInPlace(server, name, tinyDot(name));
  },
});

/** What has the focus: `entry:ID`, `folder:KEY`, the control's id, `frame:ID` inside the overlay, or `none`. */
async function focused(page) {
  const outer = await page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return 'none';
    if (element.classList.contains('pipelineDiv')) return `entry:${element.id}`;
    if (element.classList.contains('lbl-toggle')) return `folder:${element.textContent}`;
    if (element.classList.contains('closebtn')) return 'close';
    if (element.localName === 'iframe') return 'frame';
    return element.id || element.localName;
  });
  if (outer !== 'frame') return outer;
  const frame = page.frames().find((f) => f.url().includes('/overlay.html?'));
  return `frame:${await frame.evaluate(() => document.activeElement.id || document.activeElement.localName)}`;
}

async function press(page, key, times = 1) {
  const seen = [];
  for (let i = 0; i < times; i += 1) {
    await page.keyboard.press(key);
    seen.push(await focused(page));
  }
  return seen;
}

test('Tab, arrows and Enter reach and open every folder and entry, and the overlay keeps and gives back the focus', async () => {
  const page = await openGallery(env.browser.context, env.server);
  await waitForEntries(page, 4);
  // Every folder bar is a stop, and an open folder one more, which lands on its first entry.
  const stops = await page.$$eval('.wrap-collabsible', (sections) => sections.flatMap((section) => {
    const bar = `folder:${section.querySelector('.lbl-toggle').textContent}`;
    const open = section.querySelector('.toggle').checked;
    return open ? [bar, `entry:${section.querySelector('.pipelineDiv').id}`] : [bar];
  }));
  assert.ok(stops.length >= 3, stops.join(' '));
  assert.deepEqual(await press(page, 'Tab', 4 + stops.length),
    ['search', 'dump-button', 'compare-button', 'theme-button', ...stops]);

  // Enter opens and closes the focused folder.
  const bar = 'label[for="collapsible-/b/"]';
  await page.focus(bar);
  const expanded = () => page.getAttribute(bar, 'aria-expanded');
  const before = await expanded();
  await page.keyboard.press('Enter');
  assert.notEqual(await expanded(), before);
  await page.keyboard.press('Enter');
  assert.equal(await expanded(), before);

  // In an open folder, arrows move among the entries, Home and End too.
  await page.focus('label[for="collapsible-/a/"]');
  if (await page.getAttribute('label[for="collapsible-/a/"]', 'aria-expanded') !== 'true') await page.keyboard.press('Enter');
  const order = await page.$$eval('[id="content-/a/"] > .pipelineDiv', (entries) => entries.map((e) => e.id));
  assert.deepEqual(await press(page, 'Tab'), [`entry:${order[0]}`]);
  assert.deepEqual(await press(page, 'ArrowDown', 2), [`entry:${order[1]}`, `entry:${order[1]}`]);
  assert.deepEqual(await press(page, 'Home'), [`entry:${order[0]}`]);
  assert.deepEqual(await press(page, 'End'), [`entry:${order[1]}`]);
  // The focus shows, and Shift+Tab leaves the folder for its bar; Tab comes back to the same entry.
  assert.notEqual(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none');
  assert.deepEqual(await press(page, 'Shift+Tab'), ['folder:/a/']);
  assert.deepEqual(await press(page, 'Tab'), [`entry:${order[1]}`]);

  // Enter opens the entry; Escape inside the overlay keeps it open.
  await page.keyboard.press('Enter');
  await page.waitForSelector('#overlay iframe.internalframe');
  await page.waitForFunction(() => new URLSearchParams(location.search).get('pipeline'));
  const frame = await (await page.$('#overlay iframe')).contentFrame();
  await frame.waitForFunction(() => document.querySelector('#graph.graphviz-svg svg'), null, { timeout: 30000 });
  await page.waitForFunction(() => document.activeElement.localName === 'iframe');
  await page.keyboard.press('Escape');
  assert.ok(await page.$('#overlay'));

  // Tab goes round the overlay only: its frame's controls and the close control, and nothing of the gallery.
  const round = await press(page, 'Tab', 12);
  assert.ok(round.every((f) => f === 'close' || f === 'none' || f.startsWith('frame:')), round.join(' '));
  assert.ok(round.includes('close') && round.includes('frame:save-svg'), round.join(' '));

  // Enter on the close control closes, and the entry has the focus again.
  await page.focus('#overlay .closebtn');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.getElementById('overlay'));
  assert.equal(await focused(page), `entry:${order[1]}`);
  assert.equal(new URL(page.url()).searchParams.get('pipeline'), null);

  // Escape on the gallery closes an overlay whose close control has the focus.
  await page.keyboard.press('Enter');
  await page.waitForSelector('#overlay .closebtn');
  await page.focus('#overlay .closebtn');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('overlay'));
  await page.close();
});

test('arrows reach the entries of a long folder that are not laid out', async () => {
  for (let i = 0; i < LONG; i += 1) writeInPlace(env.server, longName(i), tinyDot(`p${i}`));
  const page = await openGallery(env.browser.context, env.server);
  await waitForEntries(page, 4 + LONG);
  await page.evaluate(() => {
    const toggle = document.getElementById('collapsible-/long/');
    if (!toggle.checked) toggle.click();
  });
  await page.waitForFunction(() => document.querySelector('[id="content-/long/"] > .pipelineDiv[data-far]'));
  const order = await page.$$eval('[id="content-/long/"] > .pipelineDiv', (entries) => entries.map((e) => e.id));
  const last = order[order.length - 1];
  assert.equal(await page.evaluate((id) => document.getElementById(id).hasAttribute('data-far'), last), true);

  await page.focus('label[for="collapsible-/long/"]');
  assert.deepEqual(await press(page, 'Tab'), [`entry:${order[0]}`]);
  assert.deepEqual(await press(page, 'End'), [`entry:${last}`]);
  const inView = await page.evaluate((id) => {
    const box = document.getElementById(id).getBoundingClientRect();
    return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;
  }, last);
  assert.ok(inView, 'the last entry is laid out and in view');
  assert.deepEqual(await press(page, 'ArrowUp'), [`entry:${order[order.length - 2]}`]);
  await page.close();
});
