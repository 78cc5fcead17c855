// How previews come in without stalling the page: each picture is ready
// (parsed) before its preview shows it, no two previews take theirs in the
// same frame, and the previews that the page scrolls quickly past wait.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { ViewerServer, sleep } from '../support/server.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { pipelineDot, tinyDot } from './fixtures/pipelines.mjs';
import { openGallery, waitForEntries, writeInPlace, TIMEOUT } from './helpers.mjs';

const cleanups = [];
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
});

async function start({ viewport } = {}) {
  const browser = await launchBrowser(viewport ? { viewport } : {});
  const server = await ViewerServer.start();
  cleanups.push(() => browser.close(), () => server.stop());
  return { browser, server };
}

// Records in window.shown each preview that takes a picture: in which frame
// (counted by animation frames) and whether the picture was loaded by then.
// While window.flying is set, window.startedFlying collects the entries whose
// preview started a layout or took a picture.
function recordPreviews() {
  window.frame = 0;
  const tick = () => {
    window.frame += 1;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  window.shown = [];
  window.flying = false;
  window.startedFlying = [];
  new MutationObserver((records) => {
    for (const { target, attributeName } of records) {
      const entry = target.closest?.('.pipelineDiv');
      if (!entry) continue;
      if (attributeName === 'src' && target.getAttribute('src')) {
        window.shown.push({ id: entry.id, frame: window.frame, complete: target.complete });
      }
      const started = attributeName === 'src' ? target.getAttribute('src') : target.getAttribute('data-layout') === 'running';
      if (window.flying && started) window.startedFlying.push(entry.id);
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['src', 'data-layout'] });
}

test('previews take their pictures one per frame, each loaded before it shows', async () => {
  // Narrow and tall: several previews are near the viewport at once.
  const { browser, server } = await start({ viewport: { width: 500, height: 2000 } });
  const COUNT = 8;
  for (let i = 0; i < COUNT; i += 1) writeInPlace(server, `paced/p${i}.dot`, pipelineDot({ name: `p${i}`, seed: i }));
  const page = await openGallery(browser.context, server, '', { prepare: (p) => p.addInitScript(recordPreviews) });
  await waitForEntries(page, COUNT);

  // First laid out one by one, then, on a reload, all at once from the kept layouts.
  for (const when of ['first opening', 'reload']) {
    if (when === 'reload') {
      await page.reload();
      await waitForEntries(page, COUNT);
    }
    await page.waitForFunction(() => window.shown.length >= 4
      && !Array.from(document.querySelectorAll('img.preview')).some((img) => img.creating_svg), null, { timeout: TIMEOUT * 3 });
    const shown = await page.evaluate(() => window.shown);
    assert.deepEqual(shown.filter((s) => !s.complete), [], `${when}: every picture is loaded before its preview shows it`);
    const frames = shown.map((s) => s.frame);
    assert.equal(new Set(frames).size, frames.length, `${when}: one picture a frame (${frames})`);
  }
  await page.close();
});

test('previews that the page scrolls quickly past wait; those where it stops render', async () => {
  const { browser, server } = await start();
  const COUNT = 300;
  for (let i = 0; i < COUNT; i += 1) writeInPlace(server, `fast/p${String(i).padStart(3, '0')}.dot`, tinyDot(`p${i}`));
  const page = await openGallery(browser.context, server, '', { prepare: (p) => p.addInitScript(recordPreviews) });
  await waitForEntries(page, COUNT);
  await page.waitForFunction(() => document.querySelector('img.preview[src]')
    && !Array.from(document.querySelectorAll('img.preview')).some((img) => img.creating_svg), null, { timeout: TIMEOUT * 3 });
  await sleep(500);

  // A fast wheel: six thousand pixels a second, whatever the frame rate,
  // over more than a hundred entries.
  await page.evaluate(() => new Promise((resolve) => {
    window.flying = true;
    const start = performance.now();
    let last = start;
    const step = (time) => {
      window.scrollBy(0, ((time - last) * 6000) / 1000);
      last = time;
      if (time - start < 2000) {
        requestAnimationFrame(step);
      } else {
        window.flying = false;
        resolve();
      }
    };
    requestAnimationFrame(step);
  }));
  // Where the page stopped, the previews render.
  const stoppedAt = await page.evaluate(() => Array.from(document.querySelectorAll('.pipelineDiv'))
    .find((entry) => entry.getBoundingClientRect().top >= 0 && entry.getClientRects().length > 0).id);
  await page.waitForFunction((id) => document.getElementById(id).querySelector('img').getAttribute('src'), stoppedAt, { timeout: TIMEOUT });
  assert.deepEqual(await page.evaluate(() => window.startedFlying), []);
  await page.close();
});
