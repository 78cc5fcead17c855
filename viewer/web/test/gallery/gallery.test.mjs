// The gallery's folders, entries, order, search and removal, driven by real
// dot files in the directory of a real tav-dots-viewer and read back from a
// real browser.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import Fuse from 'fuse.js';
import { ViewerServer, birthMs, newDotText, sleep } from '../support/server.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { pipelineDot, tinyDot } from './fixtures/pipelines.mjs';
import {
  folderOrder, logsMatching, openGallery, publishOutOfOrder, readGallery, removeDump,
  waitForEntries, waitForLog, writeInPlace,
  publishInNewFolder,
} from './helpers.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

function folderKey(name) {
  const parts = name.split('/');
  return parts.length > 1 ? `/${parts.slice(0, -1).join('/')}/` : '/';
}

async function withServer(body) {
  const server = await ViewerServer.start();
  try {
    await body(server);
  } finally {
    await server.stop();
  }
}

describe('folder sections', () => {
  test('each folder key gets its section, label and content, the folder seen last on top', () => withServer(async (server) => {
    await publishOutOfOrder(server, [
      ['a.dot', tinyDot('a')],
      ['x/y/b.dot', tinyDot('b')],
      ['p.dotty/a.dot', tinyDot('c')],
    ], [0, 1, 2]);
    const page = await openGallery(browser.context, server);
    await waitForEntries(page, 3);
    const gallery = await readGallery(page);
    assert.deepEqual(gallery.map((s) => [s.id, s.toggleId, s.labelFor, s.label, s.contentId]), [
      ['dir-/p.dotty/', 'collapsible-/p.dotty/', 'collapsible-/p.dotty/', '/p.dotty/', 'content-/p.dotty/'],
      ['dir-/x/y/', 'collapsible-/x/y/', 'collapsible-/x/y/', '/x/y/', 'content-/x/y/'],
      ['dir-/', 'collapsible-/', 'collapsible-/', '/', 'content-/'],
    ]);
    // The label's text is the key; the style shows it in capitals.
    assert.equal(gallery[0].labelShown.trim(), '/P.DOTTY/');
    const entries = gallery.flatMap((s) => s.entries);
    assert.deepEqual(entries.map((e) => [e.id, e.title, e.className, e.score]), [
      ['p.dotty/a.dot', 'pty/a.dot', 'content-inner pipelineDiv', '0'],
      ['x/y/b.dot', 'x/y/b', 'content-inner pipelineDiv', '0'],
      ['a.dot', 'a', 'content-inner pipelineDiv', '0'],
    ]);
    assert.equal(entries[2].time, String(birthMs(`${server.dotdir}/a.dot`)));
    const preview = await page.evaluate(() => {
      const img = document.getElementById('a.dot').querySelector('img');
      return { className: img.className, alt: img.alt, loading: img.getAttribute('loading'), name: img.dot_info.name, content: img.dot_info.content };
    });
    assert.deepEqual(preview, { className: 'preview', alt: 'image', loading: 'lazy', name: 'a.dot', content: tinyDot('a') });
    await page.close();
  }));

  test('a single folder opens by itself once; later folders stay closed', () => withServer(async (server) => {
    server.publish('only/first.dot', tinyDot('first'));
    const page = await openGallery(browser.context, server);
    await waitForEntries(page, 1);
    assert.equal((await readGallery(page))[0].open, true);

    // The user closes it: new entries do not reopen it.
    await page.click('label[for="collapsible-/only/"]');
    server.publish('only/second.dot', tinyDot('second'));
    await waitForEntries(page, 2);
    assert.equal((await readGallery(page))[0].open, false);

    await publishInNewFolder(server, 'other/third.dot', tinyDot('third'));
    await waitForEntries(page, 3);
    assert.deepEqual((await readGallery(page)).map((s) => [s.id, s.open]), [['dir-/other/', false], ['dir-/only/', false]]);

    // Left alone with one folder again, that folder was not opened by the
    // page before, so it opens now.
    removeDump(server, 'only/first.dot');
    removeDump(server, 'only/second.dot');
    await page.waitForFunction(() => !document.getElementById('dir-/only/'));
    assert.deepEqual((await readGallery(page)).map((s) => [s.id, s.open]), [['dir-/other/', true]]);
    await page.close();
  }));
});

describe('order and search', () => {
  const names = [
    'cam/capture-video.dot', 'cam/video.dot', 'cam/audio-mixer.dot', 'cam/videoscale-test.dot',
    'cam/zzz.dot', 'play/video-player.dot', 'play/demux.dot', 'top-video.dot',
  ];

  test('each folder lists its entries newest first, however they were announced', () => withServer(async (server) => {
    const page = await openGallery(browser.context, server);
    // Created in this order; announced in another.
    await publishOutOfOrder(server, names.map((n) => [n, tinyDot(n)]), [3, 0, 6, 7, 1, 5, 4, 2]);
    await waitForEntries(page, names.length);
    const newestFirst = (folder) => names.filter((n) => n.startsWith(folder)).reverse();
    assert.deepEqual(await folderOrder(page, '/cam/'), newestFirst('cam/'));
    assert.deepEqual(await folderOrder(page, '/play/'), newestFirst('play/'));

    // A page that connects now gets the same order from the listing.
    const second = await openGallery(browser.context, server);
    await waitForEntries(second, names.length);
    assert.deepEqual(await readGallery(second), await readGallery(page));
    await second.close();
    await page.close();
  }));

  test('a search shows the matches best first, hides the rest and keeps every folder', () => withServer(async (server) => {
    await publishOutOfOrder(server, names.map((n) => [n, tinyDot(n)]), names.map((_, i) => i));
    const page = await openGallery(browser.context, server);
    await waitForEntries(page, names.length);
    const before = await readGallery(page);

    await page.fill('#search', 'video');
    const gallery = await readGallery(page);
    const titles = names.map((n) => ({ id: n, title: n.replace('.dot', '') }));
    // Titles listed in document order, as the page hands them to Fuse.
    const inDocument = before.flatMap((s) => s.entries.map((e) => titles.find((t) => t.id === e.id)));
    const expected = new Fuse(inDocument, { includeScore: true, threshold: 0.6, keys: ['title'] }).search('video');
    const shown = gallery.flatMap((s) => s.entries.filter((e) => e.shown));
    assert.ok(expected.length > 0 && expected.length < names.length, 'the fixture matches some titles but not all');
    assert.deepEqual(new Set(shown.map((e) => e.id)), new Set(expected.map((r) => r.item.id)));
    // Best first in each folder, with Fuse's scores; the order among equal
    // scores is no promise of the page.
    const byScoreThenId = (a, b) => a[1] - b[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0);
    for (const section of gallery) {
      const matchesHere = expected.filter((r) => `dir-${folderKey(r.item.id)}` === section.id);
      const shownHere = section.entries.filter((e) => e.shown).map((e) => [e.id, Number(e.score)]);
      assert.deepEqual(shownHere.map(([, score]) => score), [...shownHere.map(([, score]) => score)].sort((a, b) => a - b),
        `best first in ${section.id}`);
      assert.deepEqual([...shownHere].sort(byScoreThenId), matchesHere.map((r) => [r.item.id, r.score]).sort(byScoreThenId),
        `matches and scores in ${section.id}`);
    }
    assert.equal(gallery.find((s) => s.id === 'dir-/cam/').entries.find((e) => e.id === 'cam/zzz.dot').shown, false);

    // A search that matches nothing in a folder leaves its section in place.
    await page.fill('#search', 'demux');
    const demux = await readGallery(page);
    assert.deepEqual(demux.map((s) => s.id), before.map((s) => s.id));
    assert.deepEqual(demux.flatMap((s) => s.entries.filter((e) => e.shown).map((e) => e.id)), ['play/demux.dot']);
    assert.ok(await page.evaluate(() => getComputedStyle(document.getElementById('dir-/cam/')).display !== 'none'));

    // Clearing the search restores every entry in time order.
    await page.fill('#search', '');
    assert.deepEqual(await readGallery(page), before);
    await page.close();
  }));

  test('entries that arrive one by one end where a full pass would put them', () => withServer(async (server) => {
    const page = await openGallery(browser.context, server);
    const fullPass = () => page.evaluate(() => {
      document.getElementById('search').dispatchEvent(new Event('input'));
    });
    let count = 0;
    for (const query of ['', 'video']) {
      await page.fill('#search', query);
      const prefix = query ? 'q' : 'e';
      const batch = names.map((n) => [n.replace(/(^|\/)/, `$1${prefix}`), tinyDot(n)]);
      // Two entries share a creation time when written within the same millisecond,
      // so announce them out of order with some written back to back.
      await publishOutOfOrder(server, batch, [5, 2, 7, 0, 3, 6, 1, 4]);
      count += batch.length;
      await waitForEntries(page, count);
      const incremental = await readGallery(page);
      await fullPass();
      assert.deepEqual(incremental, await readGallery(page), `search "${query}"`);
    }
    await page.close();
  }));
});

describe('dumps of the same millisecond', () => {
  test('order by the timestamp their names carry, newest first; others keep their arrival order', () => withServer(async (server) => {
    let toPage;
    const page = await openGallery(browser.context, server, '', {
      prepare: (p) => p.routeWebSocket(/\/ws\/$/, (route) => { route.connectToServer(); toPage = (text) => route.send(text); }),
    });
    const time = 1765700000123;
    // Arrival order; hours grow past one digit, where the names' text order fails.
    const names = [
      '9.59.59.000000001-tav-assay.b.dot', 'plain-one.dot', '0.00.02.500000000-tav-assay.a.dot',
      '10.00.00.000000000-tav-assay.c.dot', '0.00.02.499999999-tav-assay.z.dot', 'plain-two.dot',
    ];
    for (const name of names) toPage(newDotText(name, tinyDot(name), time));
    toPage(newDotText('0.00.01.000000000-newer-ms.dot', tinyDot('n'), time + 1));
    await waitForEntries(page, names.length + 1);
    const expected = [
      '0.00.01.000000000-newer-ms.dot',
      '10.00.00.000000000-tav-assay.c.dot', '9.59.59.000000001-tav-assay.b.dot',
      '0.00.02.500000000-tav-assay.a.dot', '0.00.02.499999999-tav-assay.z.dot',
      // Names without one come after, the later arrival first.
      'plain-two.dot', 'plain-one.dot',
    ];
    assert.deepEqual(await folderOrder(page, '/'), expected);
    // The full pass gives the same order as the arrivals did.
    await page.evaluate(() => document.getElementById('search').dispatchEvent(new Event('input')));
    assert.deepEqual(await folderOrder(page, '/'), expected);
    await page.close();
  }));
});

describe('messages', () => {
  test('removals take the entry, or the whole sub-folder with its last entry, never the top folder', () => withServer(async (server) => {
    server.publish('a.dot', tinyDot('a'));
    server.publish('x/y/b.dot', tinyDot('b'));
    server.publish('x/y/c.dot', tinyDot('c'));
    const page = await openGallery(browser.context, server);
    await waitForEntries(page, 3);

    removeDump(server, 'x/y/b.dot');
    await waitForLog(page, 'Removing dot_div x/y/b.dot', { type: 'info' });
    assert.deepEqual(await folderOrder(page, '/x/y/'), ['x/y/c.dot']);

    removeDump(server, 'x/y/c.dot');
    await waitForLog(page, 'Last element in folder, removing parent div for x/y/c.dot', { type: 'info' });
    assert.equal(await folderOrder(page, '/x/y/'), null);

    removeDump(server, 'a.dot');
    await waitForLog(page, 'Removing dot_div a.dot', { type: 'info' });
    assert.deepEqual((await readGallery(page)).map((s) => [s.id, s.entries.length]), [['dir-/', 0]]);

    // A file that no page was told about (written in place), then deleted.
    writeInPlace(server, 'unseen.dot', tinyDot('u'));
    await sleep(100);
    removeDump(server, 'unseen.dot');
    await waitForLog(page, 'dot_div unseen.dot not found', { type: 'error' });
    await page.close();
  }));

  test('a NewDot for a name already shown replaces the content of its entry', () => withServer(async (server) => {
    server.publish('same.dot', tinyDot('old'));
    const page = await openGallery(browser.context, server);
    await waitForEntries(page, 1);
    server.publish('same.dot', tinyDot('new'));
    await waitForLog(page, 'Pipeline same.dot replaced', { type: 'info' });
    assert.equal(await page.evaluate(() => document.querySelectorAll('[id="same.dot"]').length), 1);
    assert.equal(await page.evaluate(() => document.getElementById('same.dot').querySelector('img').dot_info.content), tinyDot('new'));
    await page.close();
  }));

  test('previews render near the viewport only, and a broken dump logs its failure', () => withServer(async (server) => {
    // Enough entries that, even before any preview has grown, the last ones
    // lie far below the viewport (the newest, p29, is on top).
    const count = 30;
    const top = `big/p${count - 1}.dot`;
    const dumps = Array.from({ length: count }, (_, i) => [`big/p${i}.dot`, pipelineDot({ name: `p${i}`, seed: i })]);
    dumps.push(['closed/hidden.dot', tinyDot('hidden')]);
    await publishOutOfOrder(server, dumps, dumps.map((_, i) => i));
    const page = await openGallery(browser.context, server);
    await waitForEntries(page, dumps.length);
    await page.waitForFunction((id) => document.getElementById(id).querySelector('img').src.startsWith('blob:'), top);
    await sleep(500);
    const rendered = () => page.evaluate(() => Array.from(document.querySelectorAll('img.preview'))
      .filter((img) => img.getAttribute('src')).map((img) => img.dot_info.name));
    const near = await rendered();
    assert.ok(near.length < count, `rendered ${near.length} of ${count}`);
    assert.ok(!near.includes('big/p0.dot'), 'the bottom entry waits until it is scrolled to');
    assert.ok(!near.includes('closed/hidden.dot'), 'a closed folder renders nothing');
    assert.match(await page.evaluate((id) => fetch(document.getElementById(id).querySelector('img').src).then((r) => r.text()), top), /^<svg/);

    // Scrolled to the end, the bottom entry renders; previews growing above
    // it push it down again, so a reader (and this test) scrolls on.
    await page.waitForFunction(() => {
      window.scrollTo(0, document.body.scrollHeight);
      return document.getElementById('big/p0.dot').querySelector('img').src.startsWith('blob:');
    }, null, { polling: 250 });

    // Opening the closed folder renders what it shows.
    await page.click('label[for="collapsible-/closed/"]');
    await page.waitForFunction(() => document.getElementById('closed/hidden.dot').querySelector('img').src.startsWith('blob:'));

    server.publish('big/broken.dot', 'digraph { a -> ');
    await page.evaluate(() => window.scrollTo(0, 0));
    const failure = await waitForLog(page, /^Fail rendering SVG for 'digraph \{ a -> ' failed: Error: /, { type: 'error' });
    assert.match(failure.text, /syntax error/);
    assert.equal(await page.evaluate(() => document.getElementById('big/broken.dot').querySelector('img').getAttribute('src')), null);
    await page.close();
  }));

  test('text that is not a known message is logged and the socket goes on', () => withServer(async (server) => {
    let toPage;
    const page = await openGallery(browser.context, server, '', {
      // Pass the real server's socket through, with a way to slip in frames.
      prepare: (p) => p.routeWebSocket(/\/ws\/$/, (route) => { route.connectToServer(); toPage = (text) => route.send(text); }),
    });
    toPage('{"type":"Bogus","name":"x.dot"}');
    await waitForLog(page, 'Unknown message type: Bogus', { type: 'warning' });
    toPage('not json');
    await waitForLog(page, /^Error: SyntaxError: /, { type: 'error' });
    await page.waitForFunction(() => true);
    assert.ok(page.errors.some((e) => e.name === 'SyntaxError'), 'the error is thrown on');
    server.publish('after.dot', tinyDot('after'));
    await waitForEntries(page, 1);
    await page.close();
  }));
});
