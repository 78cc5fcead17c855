// Dumps as users make them: an empty file, a broken one, and one removed
// (with its folder) while the overlay shows it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { tinyDot } from './fixtures/pipelines.mjs';
import { openGallery, publishInNewFolder, useBrowserAndServer } from './helpers.mjs';
import { waitForGraph } from '../overlay/harness.mjs';

const env = useBrowserAndServer({
  prepare: (server) => {
    server.publish('first.dot', tinyDot('first'));
  },
});

/** Clicks the entry and resolves with the overlay's frame once its page has loaded. */
async function openEntry(page, id) {
  await page.evaluate((entry) => document.getElementById(entry).click(), id);
  const frame = await (await page.waitForSelector('#overlay iframe.internalframe')).contentFrame();
  await frame.waitForLoadState('domcontentloaded');
  return frame;
}

async function closeOverlay(page) {
  await page.click('#overlay a.closebtn');
  await page.waitForFunction(() => !document.getElementById('overlay'));
}

const note = (page, id) => page.evaluate((entry) => {
  const element = document.getElementById(entry);
  return {
    layout: element.getAttribute('data-layout'),
    picture: getComputedStyle(element.querySelector('img')).display,
    text: getComputedStyle(element, '::after').content,
  };
}, id);

test('an empty dump is an entry that says so, until it is written', async () => {
  const page = await openGallery(env.browser.context, env.server);
  await page.waitForSelector('[id="first.dot"]', { state: 'attached' });
  env.server.publish('empty.dot', '');
  await page.waitForSelector('[id="empty.dot"]', { state: 'attached' });
  assert.deepEqual(await note(page, 'empty.dot'),
    { layout: 'empty', picture: 'none', text: '"This dump is empty: its file holds no text"' });

  // Its overlay says why there is no graph, and shows no text.
  const frame = await openEntry(page, 'empty.dot');
  assert.match(await frame.textContent('#dot-error'), /empty/);
  assert.equal(await frame.textContent('#dot-source'), '');
  await closeOverlay(page);

  // Written at last: the entry shows its graph.
  env.server.publish('empty.dot', tinyDot('written'));
  await page.waitForFunction(() => document.getElementById('empty.dot').querySelector('img').getAttribute('src'));
  assert.equal((await note(page, 'empty.dot')).layout, null);
  await page.close();
});

test('a broken dump shows Graphviz\'s error beside its text, with the line it names marked', async () => {
  const page = await openGallery(env.browser.context, env.server);
  await page.waitForSelector('[id="first.dot"]', { state: 'attached' });
  const broken = 'digraph pipeline {\n  a -> b;\n  c -> -> d;\n  e;\n}\n';
  env.server.publish('broken.dot', broken);
  await page.waitForSelector('[id="broken.dot"]', { state: 'attached' });
  const frame = await openEntry(page, 'broken.dot');
  await frame.waitForSelector('#dot-error');
  assert.equal(await frame.textContent('#dot-error'), "syntax error in line 3 near '->'");
  assert.equal(await frame.textContent('#dot-source'), broken);
  assert.deepEqual(await frame.$$eval('#dot-source .dot-line-error', (lines) => lines.map((l) => l.textContent)), ['  c -> -> d;']);
  // Numbered, and in view.
  assert.equal(await frame.$eval('#dot-source .dot-line-error', (l) => l === document.querySelectorAll('#dot-source .dot-line')[2]), true);
  assert.equal(await frame.$eval('#dot-source .dot-line-error', (l) => {
    const box = l.getBoundingClientRect();
    return box.top >= 0 && box.bottom <= window.innerHeight;
  }), true);
  await page.close();
});

test('a dump removed with its folder while shown stays, greyed, with a note; back again, it is shown anew', async () => {
  const page = await openGallery(env.browser.context, env.server);
  await page.waitForSelector('[id="first.dot"]', { state: 'attached' });
  const name = 'gone/soon.dot';
  await publishInNewFolder(env.server, name, tinyDot('soon'));
  await page.waitForSelector(`[id="${name}"]`, { state: 'attached' });
  const frame = await openEntry(page, name);
  await waitForGraph(frame);

  fs.rmSync(path.join(env.server.dotdir, 'gone'), { recursive: true });
  await frame.waitForSelector('#removed-note');
  assert.match(await frame.textContent('#removed-note'), /removed/);
  assert.deepEqual(await frame.evaluate(() => ({
    greyed: getComputedStyle(document.getElementById('graph')).filter.includes('grayscale'),
    graph: Boolean(document.querySelector('#graph svg g.node')),
  })), { greyed: true, graph: true });
  assert.ok(await page.$('#overlay'), 'the overlay stays open');

  await publishInNewFolder(env.server, name, tinyDot('back'));
  await frame.waitForFunction(() => !document.getElementById('removed-note') && !document.body.classList.contains('graph-removed'));
  await frame.waitForFunction(() => document.querySelector('#graph svg')?.textContent.includes('back'));
  await page.close();
});
