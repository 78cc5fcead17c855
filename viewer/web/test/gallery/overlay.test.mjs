// Opening one dump in the overlay: by a click, by the address (also before
// the listing arrives), through Back and Forward, closing it with Escape or
// its link, and names that need encoding on their way into the address and
// into the overlay page.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sleep } from '../support/server.mjs';
import { tinyDot } from './fixtures/pipelines.mjs';
import { waitForGraph } from '../overlay/harness.mjs';
import {
  addressPipeline, logsMatching, openGallery, overlayFrameUrl, waitForEntries, waitForLog,
  publishInNewFolder, useBrowserAndServer,
} from './helpers.mjs';

const env = useBrowserAndServer({
  prepare: (server) => {
    server.publish('1/pipeline0.dot', tinyDot('p0'));
    server.publish('1/pipeline1.dot', tinyDot('p1'));
  },
});

const overlayCount = (page) => page.evaluate(() => document.querySelectorAll('#overlay').length);
const waitForOverlayFrame = (page) => page.waitForFunction(() => document.querySelector('#overlay iframe.internalframe'));
const waitForNoOverlay = (page) => page.waitForFunction(() => !document.getElementById('overlay'));

/** The `svg` and `title` parameters as the page inside the overlay frame reads them. */
async function frameParameters(page) {
  await waitForOverlayFrame(page);
  const frame = await (await page.$('#overlay iframe')).contentFrame();
  await frame.waitForLoadState('domcontentloaded');
  return frame.evaluate(() => {
    const params = new URLSearchParams(window.location.search);
    return { path: window.location.pathname, svg: params.get('svg'), title: params.get('title') };
  });
}

describe('opening and closing', () => {
  test('a click opens the overlay with the rendered preview and records the entry in a new history entry', async () => {
    const page = await openGallery(env.browser.context, env.server);
    await waitForEntries(page, 2);
    const historyBefore = await page.evaluate(() => history.length);
    await page.click('[id="1/pipeline0.dot"] h2');
    await waitForOverlayFrame(page);
    await page.waitForURL(/pipeline=/);
    assert.equal(new URL(page.url()).search, '?pipeline=1%2Fpipeline0.dot');
    assert.equal(await page.evaluate(() => history.length), historyBefore + 1);

    const params = await frameParameters(page);
    const src = await page.evaluate(() => document.getElementById('1/pipeline0.dot').querySelector('img').src);
    assert.deepEqual(params, { path: '/overlay.html', svg: src, title: '1/pipeline0' });
    assert.match(src, /^blob:/);
    const structure = await page.evaluate(() => {
      const overlay = document.getElementById('overlay');
      return {
        parent: overlay.parentElement.id,
        className: overlay.className,
        children: Array.from(overlay.children, (c) => c.className),
        close: overlay.querySelector('a.closebtn').textContent,
        href: overlay.querySelector('a.closebtn').hasAttribute('href'),
        frameLoading: overlay.querySelector('iframe').getAttribute('loading'),
        position: getComputedStyle(overlay).position,
      };
    });
    assert.deepEqual(structure, {
      parent: 'pipelines', className: 'overlay', children: ['closebtn', 'overlay-content'],
      close: '\u00d7', href: false, frameLoading: 'lazy', position: 'fixed',
    });

    // Back closes it without another history entry; Forward opens it again.
    await page.goBack();
    await waitForNoOverlay(page);
    assert.equal(new URL(page.url()).search, '');
    assert.equal(await page.evaluate(() => history.length), historyBefore + 1);
    await page.goForward();
    await waitForOverlayFrame(page);
    assert.equal(addressPipeline(page), '1/pipeline0.dot');

    // The close link closes it and drops the parameter in a new history entry.
    await page.click('#overlay a.closebtn');
    await waitForNoOverlay(page);
    assert.equal(new URL(page.url()).search, '');
    assert.equal(await page.evaluate(() => history.length), historyBefore + 2);
    await page.close();
  });

  test('Escape closes the overlay while the gallery has the focus; "/" moves into the search box', async () => {
    const page = await openGallery(env.browser.context, env.server, '?pipeline=1%2Fpipeline1.dot');
    await waitForOverlayFrame(page);
    assert.equal(await overlayCount(page), 1);
    // The overlay takes the focus once its graph is up; give it back to the
    // gallery, where only the overlay's close control takes it meanwhile.
    await waitForGraph(await (await page.$('#overlay iframe')).contentFrame());
    await page.evaluate(() => document.querySelector('#overlay .closebtn').focus());
    await page.keyboard.press('Escape');
    await waitForNoOverlay(page);
    assert.equal(addressPipeline(page), null);

    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
    // Inside the search box "/" is just a character.
    await page.keyboard.type('1/p');
    assert.equal(await page.inputValue('#search'), '1/p');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search');

    // A key pressed inside the overlay's frame stays with the overlay page.
    await page.fill('#search', '');
    await page.click('[id="1/pipeline1.dot"] h2');
    await waitForOverlayFrame(page);
    const frame = await (await page.$('#overlay iframe')).contentFrame();
    await frame.waitForLoadState('domcontentloaded');
    await frame.click('body', { position: { x: 5, y: 5 } });
    assert.equal(await frame.evaluate(() => document.hasFocus()), true);
    await page.keyboard.press('Escape');
    await sleep(200);
    assert.equal(await overlayCount(page), 1);
    await page.close();
  });

  test('an address that names an entry opens it when the entry arrives, also after the listing', async () => {
    const page = await openGallery(env.browser.context, env.server, '?pipeline=late%2Fone.dot&keep=1');
    await waitForEntries(page, 2);
    assert.equal(await overlayCount(page), 0);
    assert.equal(logsMatching(page, 'Pipeline late/one.dot not found', 'info').length, 1);

    await publishInNewFolder(env.server, 'late/one.dot', tinyDot('late'));
    await waitForOverlayFrame(page);
    assert.equal((await frameParameters(page)).title, 'late/one');
    // The page changed nothing in the address.
    assert.equal(new URL(page.url()).search, '?pipeline=late%2Fone.dot&keep=1');
    assert.equal(await overlayCount(page), 1);

    // Closing keeps the other parameters.
    await page.click('#overlay a.closebtn');
    await waitForNoOverlay(page);
    assert.equal(new URL(page.url()).search, '?keep=1');
    await page.close();
  });

  test('an address without the parameter opens nothing and says nothing', async () => {
    const page = await openGallery(env.browser.context, env.server, '?other=1');
    await waitForEntries(page, 3);
    await sleep(100);
    assert.equal(await overlayCount(page), 0);
    assert.equal(logsMatching(page, /not found/).length, 0);
    await page.close();
  });
});

describe('previews that fail to render', () => {
  test('show no broken picture; a click opens their DOT text; a layout that could not run is tried again', async () => {
    let page = await openGallery(env.browser.context, env.server);
    const failure = /^Fail rendering SVG for '(?<dot>[^]*)' failed: Error: (?<error>.*)/;
    /** Clicks the entry; resolves once the click has recorded the entry. */
    const click = async (id) => {
      const pushes = await page.evaluate(() => history.length);
      // The folder stays closed, so only the clicks render its previews.
      await page.evaluate((entry) => document.getElementById(entry).click(), id);
      await page.waitForFunction((n) => history.length === n, pushes + 1);
      assert.equal(addressPipeline(page), id);
    };
    const failureAfter = async (from) => waitForLog(page, failure, { type: 'error', from }).then((m) => failure.exec(m.text).groups);
    const closeOverlay = async () => { await page.click('#overlay a.closebtn'); await waitForNoOverlay(page); };

    // A syntax error: Graphviz's message goes to the console, the entry
    // shows a note instead of a picture, and a click shows the text.
    const broken = 'digraph { a -> ';
    await publishInNewFolder(env.server, 'broken/syntax.dot', broken);
    await page.waitForSelector('[id="broken/syntax.dot"]', { state: 'attached' });
    let from = page.logs.length;
    await click('broken/syntax.dot');
    const { dot, error } = await failureAfter(from);
    assert.equal(dot, broken);
    assert.match(error, /syntax error/);
    const params = await frameParameters(page);
    assert.equal(params.title, 'broken/syntax');
    assert.equal(params.svg, null);
    const frame = await (await page.$('#overlay iframe')).contentFrame();
    assert.equal(await frame.waitForSelector('#dot-source').then((e) => e.textContent()), broken);
    await closeOverlay();
    await page.evaluate(() => { document.getElementById('collapsible-/broken/').checked = true; });
    assert.deepEqual(await page.evaluate(() => {
      const entry = document.getElementById('broken/syntax.dot');
      return { picture: getComputedStyle(entry.querySelector('img')).display, note: getComputedStyle(entry, '::after').content };
    }), { picture: 'none', note: '"This graph cannot be laid out: click to see its DOT text"' });
    // Graphviz's verdict stands: the next click shows the text at once.
    from = page.logs.length;
    await click('broken/syntax.dot');
    await frameParameters(page);
    assert.equal(page.logs.slice(from).filter((m) => failure.test(m.text)).length, 0);
    await closeOverlay();

    // A layout that could not run (here: its worker's script could not be
    // loaded) opens nothing; the next click lays out.
    await page.close();
    const failing = { worker: true };
    page = await openGallery(env.browser.context, env.server, '', {
      prepare: (p) => p.route('**/dist/layout-worker.js', (route) => (failing.worker
        ? route.fulfill({ status: 503, contentType: 'text/plain', body: 'unavailable' })
        : route.continue())),
    });
    const content = tinyDot('flaky');
    env.server.publish('broken/flaky.dot', content);
    await page.waitForSelector('[id="broken/flaky.dot"]', { state: 'attached' });
    from = page.logs.length;
    await click('broken/flaky.dot');
    assert.equal((await failureAfter(from)).dot, content);
    await waitForNoOverlay(page);
    failing.worker = false;
    await click('broken/flaky.dot');
    const src = await page.waitForFunction(() => document.getElementById('broken/flaky.dot').querySelector('img').getAttribute('src'))
      .then((h) => h.jsonValue());
    assert.match(src, /^blob:/);
    assert.deepEqual(await frameParameters(page), { path: '/overlay.html', svg: src, title: 'broken/flaky' });
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('names that need encoding', () => {
  const cases = [
    ['with space.dot', 'with space'],
    ['a+b.dot', 'a+b'],
    ['x&y=z.dot', 'x&y=z'],
    ['hash#tag.dot', 'hash#tag'],
    ['100%25 done%.dot', '100%25 done%'],
    ['we ird+/sub&dir/#1 %20.dot', 'we ird+/sub&dir/#1 %20'],
  ];

  test('reach the address, the overlay page and back unchanged', async () => {
    for (const [name] of cases) env.server.publish(name, tinyDot('n'));
    const page = await openGallery(env.browser.context, env.server);
    await page.waitForFunction((n) => document.querySelectorAll('.pipelineDiv').length >= n, cases.length);
    for (const [name, title] of cases) {
      // Open every folder so that the entry can be clicked.
      await page.evaluate(() => document.querySelectorAll('input.toggle').forEach((t) => { t.checked = true; }));
      await page.evaluate((id) => document.getElementById(id).click(), name);
      await waitForOverlayFrame(page);
      await page.waitForFunction((id) => new URLSearchParams(window.location.search).get('pipeline') === id, name);
      assert.equal((await frameParameters(page)).title, title, `title of ${name}`);
      const address = page.url();

      await page.click('#overlay a.closebtn');
      await waitForNoOverlay(page);

      // The recorded address opens the same entry in a fresh page.
      const fresh = await openGallery(env.browser.context, env.server, address.slice(env.server.url.length + 1));
      await waitForOverlayFrame(fresh);
      assert.equal((await frameParameters(fresh)).title, title, `title of ${name} from its address`);
      await fresh.close();
    }
    await page.close();
  });
});
