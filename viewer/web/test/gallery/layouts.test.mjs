// Where graphs are laid out: in the gallery's worker, once per DOT text (the
// layout is kept in the browser for reloads, other pages and the overlay),
// and only while someone waits for it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pipelineDot, tinyDot } from './fixtures/pipelines.mjs';
import { makePipelineDot } from '../../../../bench/overlay/make-pipeline-dot.mjs';
import { openGallery, waitForEntries, TIMEOUT, useBrowserAndServer } from './helpers.mjs';

const env = useBrowserAndServer();

// Counts what the page asks of its layout workers.
function countLayouts(page) {
  return page.addInitScript(() => {
    window.layouts = { started: 0, stopped: 0 };
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (...args) { window.layouts.started += 1; return post.apply(this, args); };
    const terminate = Worker.prototype.terminate;
    Worker.prototype.terminate = function () { window.layouts.stopped += 1; return terminate.call(this); };
  });
}

const open = (query = '') => openGallery(env.browser.context, env.server, query, { prepare: countLayouts });
const layouts = (page) => page.evaluate(() => window.layouts);
const previewShown = (page, id) => page.waitForFunction((entry) => document.getElementById(entry)?.querySelector('img').getAttribute('src'),
  id, { timeout: TIMEOUT * 3 });

test('a dump is laid out once: a reload, a second page and the overlay take the kept layout', async () => {
  env.server.publish('kept/one.dot', pipelineDot({ name: 'one', seed: 1 }));
  const page = await open();
  await waitForEntries(page, 1);
  await previewShown(page, 'kept/one.dot');
  assert.equal((await layouts(page)).started, 1);
  const svg = await page.evaluate(() => fetch(document.getElementById('kept/one.dot').querySelector('img').src).then((r) => r.text()));
  assert.match(svg, /^<svg/);

  for (const [what, other] of [['a second page', await open()], ['a reload', page]]) {
    if (other === page) {
      await page.reload();
      await page.waitForSelector('[id="kept/one.dot"]', { state: 'attached' });
    }
    await previewShown(other, 'kept/one.dot');
    const shown = await other.evaluate(() => fetch(document.getElementById('kept/one.dot').querySelector('img').src).then((r) => r.text()));
    assert.equal(shown, svg, what);
    assert.equal((await layouts(other)).started, 0, `${what} lays nothing out`);
    // Left open, the second page would lay out the new content below and
    // could keep it for this one first.
    if (other !== page) await other.close();
  }
  await page.click('[id="kept/one.dot"] h2');
  await page.waitForSelector('#overlay iframe.internalframe');
  assert.equal((await layouts(page)).started, 0, 'the overlay lays nothing out');

  // New content is laid out anew, once, for the overlay and the preview.
  const shownBefore = await page.evaluate(() => document.getElementById('kept/one.dot').querySelector('img').getAttribute('src'));
  env.server.publish('kept/one.dot', pipelineDot({ name: 'one', seed: 2 }));
  await page.waitForFunction((before) => {
    const src = document.getElementById('kept/one.dot').querySelector('img').getAttribute('src');
    return src && src !== before;
  }, shownBefore, { timeout: TIMEOUT * 3 });
  assert.equal((await layouts(page)).started, 1, 'the new content is laid out once');
  await page.close();
});

test('the kept layouts stay within their bound, the oldest going first', async () => {
  const page = await open();
  const kept = await page.evaluate(async () => {
    const { layoutCache, contentKey } = await import('/js/layout-cache.js');
    layoutCache.limit = 2500;
    const keys = ['a', 'b', 'c'].map((name) => contentKey(`digraph ${name} {}`));
    for (const key of keys) await layoutCache.put(key, 'x'.repeat(1000));
    // Another text of the same length has another key.
    const distinct = contentKey('digraph a {}') !== contentKey('digraph b {}');
    return { distinct, present: await Promise.all(keys.map(async (key) => (await layoutCache.get(key)) !== undefined)) };
  });
  assert.deepEqual(kept, { distinct: true, present: [false, true, true] });
  await page.close();
});

test('a layout that nobody waits for any more is stopped; one at a time, the overlay first', async () => {
  // Big enough to keep the worker busy for a while.
  env.server.publish('slow/big.dot', makePipelineDot(150, 300));
  const page = await open();
  await page.waitForSelector('[id="slow/big.dot"]', { state: 'attached' });
  await page.evaluate(() => { for (const t of document.querySelectorAll('input.toggle')) if (t.checked) t.click(); });
  await page.click('label[for="collapsible-/slow/"]');
  await page.waitForSelector('[id="slow/big.dot"][data-layout="running"]', { timeout: TIMEOUT });
  // Counted from here: the folder that opened by itself may have started it.
  const start = await layouts(page);

  // Closing the folder takes the preview out of sight: its layout stops.
  await page.click('label[for="collapsible-/slow/"]');
  await page.waitForFunction((stopped) => window.layouts.stopped === stopped + 1 && !document.querySelector('[data-layout]'), start.stopped);
  assert.equal(await page.evaluate(() => document.getElementById('slow/big.dot').querySelector('img').getAttribute('src')), null);

  // Opened again, the preview starts over; a click on a small dump meanwhile
  // interrupts it, and the big one starts over after it.
  await page.click('label[for="collapsible-/slow/"]');
  await page.waitForSelector('[id="slow/big.dot"][data-layout="running"]', { timeout: TIMEOUT });
  env.server.publish('slow/small.dot', tinyDot('small'));
  await page.waitForSelector('[id="slow/small.dot"]', { state: 'attached' });
  await page.evaluate(() => document.getElementById('slow/small.dot').click());
  await page.waitForSelector('#overlay iframe.internalframe', { timeout: TIMEOUT * 3 });
  assert.equal(await page.evaluate(() => document.getElementById('slow/big.dot').querySelector('img').getAttribute('src')), null,
    'the small dump did not wait for the big one');
  const interrupted = await layouts(page);
  assert.ok(interrupted.stopped >= start.stopped + 2, JSON.stringify({ start, interrupted }));
  // The overlay covers the gallery, whose previews wait; closed, the big one is laid out.
  await page.click('#overlay a.closebtn');
  await previewShown(page, 'slow/big.dot');
  await page.close();
});

test('a big graph\'s preview is a picture painted in the worker; the overlay and a reload take its SVG and picture', async () => {
  env.server.publish('pictures/big.dot', pipelineDot({ name: 'big', seed: 7, targetBytes: 40000 }));
  env.server.publish('pictures/small.dot', pipelineDot({ name: 'small', seed: 8 }));
  const page = await open();
  await page.waitForSelector('[id="pictures/big.dot"]', { state: 'attached' });
  await page.evaluate(() => { for (const t of document.querySelectorAll('input.toggle')) if (t.checked) t.click(); });
  await page.click('label[for="collapsible-/pictures/"]');
  await previewShown(page, 'pictures/big.dot');
  await previewShown(page, 'pictures/small.dot');
  const shown = (p) => p.evaluate(async () => {
    const read = async (id) => {
      const img = document.getElementById(id).querySelector('img');
      await img.decode();
      const blob = await (await fetch(img.src)).blob();
      return { type: blob.type, head: (await blob.text()).slice(0, 4), width: img.naturalWidth, height: img.naturalHeight };
    };
    return { big: await read('pictures/big.dot'), small: await read('pictures/small.dot') };
  });
  const first = await shown(page);
  assert.equal(first.big.type, 'image/png');
  assert.ok(first.big.width > 100 && first.big.height > 10, JSON.stringify(first.big));
  assert.deepEqual([first.small.type, first.small.head], ['image/svg+xml', '<svg'], 'an ordinary graph keeps its SVG');
  // The picture shows the graph, not an empty canvas: it has dark and light pixels.
  const tones = await page.evaluate(async () => {
    const img = document.getElementById('pictures/big.dot').querySelector('img');
    const canvas = new OffscreenCanvas(img.naturalWidth, img.naturalHeight);
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    let dark = 0;
    let light = 0;
    for (let i = 0; i < data.length; i += 4) {
      const value = data[i] + data[i + 1] + data[i + 2];
      if (data[i + 3] > 128 && value < 200) dark += 1;
      if (data[i + 3] > 128 && value > 600) light += 1;
    }
    return { dark, light };
  });
  assert.ok(tones.dark > 100 && tones.light > 100, JSON.stringify(tones));

  // The overlay shows the SVG of the big graph.
  await page.click('[id="pictures/big.dot"] h2');
  await page.waitForSelector('#overlay iframe.internalframe');
  const svgParam = await page.evaluate(() => new URL(document.querySelector('#overlay iframe').src).searchParams.get('svg'));
  assert.match(await page.evaluate((url) => fetch(url).then((r) => r.text()), svgParam), /^<svg/);
  const frame = page.frameLocator('#overlay iframe.internalframe');
  await frame.locator('#graph svg g.node').first().waitFor({ timeout: TIMEOUT * 3 });

  // Another page takes the kept picture and lays nothing out.
  const other = await open();
  await other.waitForSelector('[id="pictures/big.dot"]', { state: 'attached' });
  await other.evaluate(() => { for (const t of document.querySelectorAll('input.toggle')) if (t.checked) t.click(); });
  await other.click('label[for="collapsible-/pictures/"]');
  // Previews take their pictures one at a time: both are read.
  await previewShown(other, 'pictures/big.dot');
  await previewShown(other, 'pictures/small.dot');
  assert.deepEqual((await shown(other)).big, first.big);
  assert.equal((await layouts(other)).started, 0);
  await other.close();
  await page.close();
});
