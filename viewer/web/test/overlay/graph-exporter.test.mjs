// "Save PNG", "Save DOT" and the full label texts in a saved SVG, on a real
// dump of tav-assay-1.0 with an element name too long to show whole.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { dumpOf, dumpPipeline } from '../support/assay.mjs';
import { openDump, startViewer } from '../support/dumps.mjs';
import { pngSize, samplePng } from '../support/pixels.mjs';

const LONG_NAME = `sink_${'with_a_name_long_enough_'.repeat(4)}to_be_shortened`;
let env;
let shown;
before(async () => {
  env = await startViewer();
  const names = await dumpPipeline(`videotestsrc num-buffers=5 ! tee name=t ! queue ! fakesink sync=true name=${LONG_NAME} t. ! queue ! fakesink sync=true`, env.server.dotdir);
  shown = dumpOf(names, 'PAUSED_PLAYING');
});
after(async () => { await env?.close(); });

async function download(page, frame, button) {
  const [file] = await Promise.all([page.waitForEvent('download'), frame.click(button)]);
  return { name: file.suggestedFilename(), bytes: fs.readFileSync(await file.path()) };
}

test('the DOT text as received, the SVG with full texts, the PNG at twice the pixel ratio on the shown background', async () => {
  const { page, frame } = await openDump(env, { pipeline: shown });
  const title = shown.replace('.dot', '');

  const dot = await download(page, frame, '#save-dot');
  assert.equal(dot.name, `${title}.dot`);
  assert.equal(dot.bytes.toString('utf8'), fs.readFileSync(path.join(env.server.dotdir, shown), 'utf8'));

  const svg = await download(page, frame, '#save-svg');
  const markup = svg.bytes.toString('utf8');
  assert.equal(svg.name, `${title}.svg`);
  assert.ok(LONG_NAME.length > 80);
  assert.ok(markup.includes(`>${LONG_NAME.slice(0, 77)}...<`), 'the label is shortened as shown');
  assert.ok(markup.includes(`<title>${LONG_NAME}</title>`), 'its full text is kept in a title');

  const natural = await frame.evaluate(() => {
    const gv = $('#graph').data('graphviz.svg');
    return { width: parseFloat(gv.zoom.width) * 4 / 3, height: parseFloat(gv.zoom.height) * 4 / 3, ratio: devicePixelRatio };
  });
  const png = await download(page, frame, '#save-png');
  assert.equal(png.name, `${title}.png`);
  const size = pngSize(png.bytes);
  assert.ok(Math.abs(size.width - natural.width * 2 * natural.ratio) <= 1, JSON.stringify({ size, natural }));
  assert.ok(Math.abs(size.height - natural.height * 2 * natural.ratio) <= 1, JSON.stringify({ size, natural }));
  assert.deepEqual(await samplePng(env.browser.context, png.bytes, [[1, 1]]), [[255, 255, 255, 255]]);

  // Shown dark, saved dark.
  await frame.focus('#save-svg');
  await page.keyboard.press('d');
  await frame.waitForFunction(() => document.body.classList.contains('dark-graph'));
  const dark = (await download(page, frame, '#save-png')).bytes;
  assert.deepEqual(await samplePng(env.browser.context, dark, [[1, 1]]), [[0, 0, 0, 255]]);
  await page.close();
});
