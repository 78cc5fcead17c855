// What folder bars tell about closed folders: a running search opens the
// folders that hold matches and counts them on each bar, and closes them
// again when it ends unless the user opened them; dumps that a live
// tav-assay-1.0 writes on "Dump Pipelines" mark their closed folder as new.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { test } from 'node:test';
import { sleep, waitFor } from '../support/server.mjs';
import { ASSAY, runAssay } from '../support/assay.mjs';
import Fuse from 'fuse.js';
import { tinyDot } from './fixtures/pipelines.mjs';
import { openGallery, readGallery, waitForEntries, useBrowserAndServer } from './helpers.mjs';

const env = useBrowserAndServer();

/** Closes, as the user would, the folder that opened by itself while it was the only one. */
async function closeAll(page) {
  for (const section of await readGallery(page)) {
    if (section.open) await page.click(`label[for="${section.toggleId}"]`);
  }
}

/** Per folder: open or not, and what its bar shows after the key. */
const bars = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#pipelines > .wrap-collabsible'), (section) => {
  const label = section.querySelector('label.lbl-toggle');
  const note = getComputedStyle(label, '::after').content;
  return [section.id, section.querySelector('input.toggle').checked, note === 'none' ? null : note];
}));

test('a search opens the folders holding matches, counts them, and closes them again', async () => {
  // Real dumps in two folders, and one unrelated top-level file.
  await runAssay(path.join(env.server.dotdir, 'tee'), 'videotestsrc num-buffers=3 ! tee name=t ! queue ! fakesink t. ! queue ! fakesink');
  await runAssay(path.join(env.server.dotdir, 'bins'), 'bin. ( videotestsrc num-buffers=3 ! queue ) ! fakesink');
  env.server.publish('notes.dot', tinyDot('notes'));
  const page = await openGallery(env.browser.context, env.server);
  const count = fs.readdirSync(path.join(env.server.dotdir, 'tee')).length + fs.readdirSync(path.join(env.server.dotdir, 'bins')).length + 1;
  await waitForEntries(page, count);
  await closeAll(page);
  const closed = await bars(page);
  assert.ok(closed.every(([, open, note]) => !open && note === null), JSON.stringify(closed));

  // The matches per folder as Fuse.js finds them with the page's options.
  const titles = (await readGallery(page)).flatMap((section) => section.entries.map((e) => ({ folder: section.id, title: e.title })));
  const expectedCounts = (query) => {
    const counts = Object.fromEntries(closed.map(([id]) => [id, 0]));
    for (const { item } of new Fuse(titles, { threshold: 0.6, keys: ['title'] }).search(query)) counts[item.folder] += 1;
    return counts;
  };
  /** Searches; checks each bar's count and that exactly the folders with matches or `userOpened` are open. */
  const search = async (query, userOpened) => {
    await page.fill('#search', query);
    const counts = expectedCounts(query);
    const shown = await bars(page);
    assert.deepEqual(shown, shown.map(([id]) => [id, counts[id] > 0 || userOpened.includes(id), `"${counts[id]} found"`]), query);
    return counts;
  };

  // The user opens the bins folder before searching.
  await page.click('label[for="collapsible-/bins/"]');
  const tee = await search('tee/', ['dir-/bins/']);
  assert.ok(tee['dir-/tee/'] > 0 && tee['dir-/bins/'] === 0, 'the query matches in tee/ only');
  // The tee folder no longer holds matches: the search closes it again.
  const bins = await search('bins/', ['dir-/bins/']);
  assert.ok(bins['dir-/tee/'] === 0 && bins['dir-/bins/'] > 0, 'the query matches in bins/ only');
  await search('tee/', ['dir-/bins/']);

  // Cleared: the folders that the search opened close, the user's stays.
  await page.fill('#search', '');
  assert.deepEqual((await bars(page)).sort(), [['dir-/', false, null], ['dir-/bins/', true, null], ['dir-/tee/', false, null]]);
  await page.close();
});

test('dumps that a live process writes on "Dump Pipelines" mark their closed folder as new', async () => {
  const live = path.join(env.server.dotdir, 'live');
  fs.mkdirSync(live, { recursive: true });
  env.server.publish('other/x.dot', tinyDot('x'));
  // A producer that stays up long enough to answer, connected to this server.
  const child = spawn(ASSAY, ['videotestsrc num-buffers=600 ! fakesink sync=true'], {
    env: { ...process.env, TAV_DEBUG_DUMP_DOT_DIR: live, TAV_ASSAY: 'no-spin', TAV_DOTS_VIEWER_URL: `127.0.0.1:${env.server.port}` },
    stdio: 'ignore',
  });
  try {
    // Its state dumps come with the listing: nothing is new then.
    await waitFor(() => fs.readdirSync(live).some((f) => f.endsWith('PAUSED_PLAYING.dot')), 'the live process playing', 20000);
    const page = await openGallery(env.browser.context, env.server);
    await page.waitForFunction(() => document.querySelectorAll('[id^="live/"]').length >= 3);
    await closeAll(page);
    assert.ok((await bars(page)).every(([, open, note]) => !open && note === null));

    // The producer connects on its own schedule: ask until its dump lands.
    const snapshots = () => fs.readdirSync(live).filter((f) => f.includes('snapshot-'));
    await waitFor(async () => {
      await page.click('#dump-button');
      await sleep(300);
      return snapshots().length > 0;
    }, 'a snapshot dump', 15000);
    const [snapshot] = snapshots();
    await page.waitForSelector(`[id="live/${snapshot}"]`, { state: 'attached' });
    assert.deepEqual((await bars(page)).find(([id]) => id === 'dir-/live/'), ['dir-/live/', false, '"new"']);
    assert.equal((await bars(page)).find(([id]) => id === 'dir-/other/')[2], null);

    // Opening the folder shows the dump, and the mark goes.
    await page.click('label[for="collapsible-/live/"]');
    assert.deepEqual((await bars(page)).find(([id]) => id === 'dir-/live/'), ['dir-/live/', true, null]);
    await page.close();
  } finally {
    child.kill('SIGKILL');
  }
});
