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

// The share of the PNG's pixels that clearly differ from the browser's own
// drawing of the shown graph at the PNG's size, on the same background. A
// picture loads no fonts of the page: the faces the page draws labels with
// go into the SVG drawn for comparison.
function differenceFromShown(frame, png, dark) {
  return frame.evaluate(async ({ base64, dark }) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const saved = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const { width, height } = saved;
    const svg = $('#graph svg')[0].cloneNode(true);
    svg.setAttribute('width', width);
    svg.setAttribute('height', height);
    const faces = await Promise.all(Object.values(GraphFonts.SERVED).map(async (face) => {
      const file = await (await fetch(`/dist/fonts/${face.toLowerCase()}-latin-400-normal.woff2`)).arrayBuffer();
      const data = btoa(String.fromCharCode(...new Uint8Array(file)));
      return `@font-face { font-family: ${face}; src: url(data:font/woff2;base64,${data}); }`;
    }));
    const rules = await (await fetch('/css/graph-fonts.css')).text();
    const style = document.createElementNS('http://www.w3.org/2000/svg', 'style');
    style.textContent = `${faces.join('\n')}\n${rules}`;
    svg.prepend(style);
    const image = new Image();
    image.src = URL.createObjectURL(new Blob([new XMLSerializer().serializeToString(svg)], { type: 'image/svg+xml' }));
    await image.decode();
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.fillStyle = dark ? '#000000' : '#ffffff';
    context.fillRect(0, 0, width, height);
    context.filter = dark ? 'invert(1) hue-rotate(180deg)' : 'none';
    context.drawImage(image, 0, 0, width, height);
    const expected = context.getImageData(0, 0, width, height).data;
    context.filter = 'none';
    context.drawImage(saved, 0, 0);
    const actual = context.getImageData(0, 0, width, height).data;
    let differing = 0;
    for (let i = 0; i < actual.length; i += 4) {
      const d = Math.abs(actual[i] - expected[i]) + Math.abs(actual[i + 1] - expected[i + 1]) + Math.abs(actual[i + 2] - expected[i + 2]);
      if (d > 150) differing += 1;
    }
    return differing / (width * height);
  }, { base64: png.toString('base64'), dark });
}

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
  const light = await differenceFromShown(frame, png.bytes, false);
  assert.ok(light < 0.02, `the PNG shows the graph as drawn (${light} of the pixels differ)`);

  // Shown dark, saved dark.
  await frame.focus('#save-svg');
  await page.keyboard.press('d');
  await frame.waitForFunction(() => document.body.classList.contains('dark-graph'));
  const dark = (await download(page, frame, '#save-png')).bytes;
  assert.deepEqual(await samplePng(env.browser.context, dark, [[1, 1]]), [[0, 0, 0, 255]]);
  const darkDifference = await differenceFromShown(frame, dark, true);
  assert.ok(darkDifference < 0.02, `the dark PNG shows the graph as drawn (${darkDifference} of the pixels differ)`);
  await page.close();
});
