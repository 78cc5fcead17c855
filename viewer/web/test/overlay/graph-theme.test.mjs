// Dark graphs: following the system's scheme, toggled with "d" in the
// overlay or the gallery's button, kept in local storage, followed by the
// previews and the gallery page, and drawn with element and pad colours still apart.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { PIPELINES, dumpOf, dumpPipeline } from '../support/assay.mjs';
import { openDump, readShownDump, startViewer } from '../support/dumps.mjs';
import { samplePng } from '../support/pixels.mjs';

let env;
let shown;
before(async () => {
  env = await startViewer();
  shown = dumpOf(await dumpPipeline(PIPELINES.teeBinCaps, env.server.dotdir), 'PAUSED_PLAYING');
});
after(async () => { await env?.close(); });

const themes = async (page, frame) => ({
  gallery: await page.evaluate(() => document.body.classList.contains('dark-graph')),
  // The page takes the theme of its previews, so that they never glare on it.
  page: await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
  button: await page.textContent('#theme-button'),
  preview: await page.evaluate(() => getComputedStyle(document.querySelector('img.preview')).filter),
  overlay: await frame.evaluate(() => document.body.classList.contains('dark-graph')),
  stored: await page.evaluate(() => localStorage.getItem('tavdots-graph-theme')),
});

/** The colour drawn at the centre of a group of the graph, from a screenshot. */
async function colourAt(page, frame, selector) {
  const box = await frame.locator(selector).first().boundingBox();
  const [pixel] = await samplePng(env.browser.context, await page.screenshot(), [[Math.round(box.x + 4), Math.round(box.y + box.height / 2)]]);
  return pixel.slice(0, 3);
}

test('dark follows the system, the toggle wins and is kept, and colours stay apart', async () => {
  const prepare = (page) => page.emulateMedia({ colorScheme: 'dark' });
  let { page, frame } = await openDump(env, { pipeline: shown }, { prepare });
  assert.deepEqual(await themes(page, frame), {
    gallery: true, page: 'rgb(26, 26, 26)', button: 'Light graphs', preview: 'invert(1) hue-rotate(180deg)', overlay: true, stored: null,
  });

  // Sink pads, source pads and elements keep colours apart, all dark.
  await readShownDump(frame);
  const ids = await frame.evaluate(() => {
    const dump = window.shownDump();
    return { sink: dump.padsByKey.get('queue0:sink').node, src: dump.padsByKey.get('queue0:src').node };
  });
  const sink = await colourAt(page, frame, `#graph g.node[data-name="${ids.sink}"]`);
  const src = await colourAt(page, frame, `#graph g.node[data-name="${ids.src}"]`);
  const lightness = ([r, g, b]) => (Math.max(r, g, b) + Math.min(r, g, b)) / 2;
  assert.ok(lightness(sink) < 128 && lightness(src) < 128, JSON.stringify({ sink, src }));
  assert.ok(sink[2] > sink[0] + 30 && src[0] > src[2] + 30, `sink pads stay blue, source pads red: ${JSON.stringify({ sink, src })}`);

  // "d" in the overlay: light, kept, and the gallery follows.
  await frame.focus('#save-svg');
  await page.keyboard.press('d');
  await page.waitForFunction(() => !document.body.classList.contains('dark-graph'));
  assert.deepEqual(await themes(page, frame), {
    gallery: false, page: 'rgb(242, 243, 245)', button: 'Dark graphs', preview: 'none', overlay: false, stored: 'light',
  });
  await page.close();

  // A new page keeps the choice over the system's scheme; the gallery's button turns it back.
  ({ page, frame } = await openDump(env, { pipeline: shown }, { prepare }));
  assert.equal((await themes(page, frame)).overlay, false);
  await page.evaluate(() => document.getElementById('overlay').remove());
  await page.click('#theme-button');
  assert.deepEqual(await page.evaluate(() => [document.body.classList.contains('dark-graph'), localStorage.getItem('tavdots-graph-theme')]), [true, 'dark']);
  await page.close();
});
