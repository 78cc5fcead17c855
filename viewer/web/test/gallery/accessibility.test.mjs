// axe-core in the browser finds no serious or critical fault on the gallery,
// the overlay and the comparison, in the light theme and the dark one.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { makePipelineDot } from '../../../../bench/overlay/make-pipeline-dot.mjs';
import { openGallery, waitForEntries, writeInPlace, useBrowserAndServer } from './helpers.mjs';
import { waitForGraph } from '../overlay/harness.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

// Two dumps of one pipeline (their names differ in the time prefix only), so that "c" compares them.
const EARLIER = 'series/0.00.01.000000001-pipeline0.dot';
const LATER = 'series/0.00.02.000000001-pipeline0.dot';

const env = useBrowserAndServer({
  prepare: (server) => {
    writeInPlace(server, EARLIER, makePipelineDot(6, 8));
    writeInPlace(server, LATER, makePipelineDot(6, 8).replace('\\nqueue1\\n', '\\nqueue9\\n'));
    writeInPlace(server, 'other.dot', 'digraph { a -> b; }');
  },
});

/** The serious and critical violations axe finds in the document of `target` (a page or a frame). */
async function seriousFaults(target) {
  await target.addScriptTag({ path: AXE });
  const { violations } = await target.evaluate(() => window.axe.run(document, { iframes: false, resultTypes: ['violations'] }));
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
}

for (const colorScheme of ['light', 'dark']) {
  test(`no serious fault on the gallery, the overlay and the comparison (${colorScheme})`, async () => {
    const page = await openGallery(env.browser.context, env.server, '', { prepare: (p) => p.emulateMedia({ colorScheme }) });
    await waitForEntries(page, 3);
    await page.evaluate(() => {
      for (const toggle of document.querySelectorAll('input.toggle')) if (!toggle.checked) toggle.click();
    });
    await page.waitForFunction(() => document.querySelector('img.preview[src]'), null, { timeout: 30000 });
    assert.deepEqual(await seriousFaults(page), [], 'gallery');

    await page.click(`[id="${LATER}"] h2`);
    const frame = await (await page.waitForSelector('#overlay iframe.internalframe')).contentFrame();
    await waitForGraph(frame);
    assert.deepEqual(await seriousFaults(page), [], 'gallery under the overlay');
    assert.deepEqual(await seriousFaults(frame), [], 'overlay');

    await frame.focus('#graph');
    await page.keyboard.press('c');
    await frame.waitForSelector('#compare-panel li', { timeout: 30000 });
    assert.deepEqual(await seriousFaults(frame), [], 'comparison');
    await page.close();
  });
}
