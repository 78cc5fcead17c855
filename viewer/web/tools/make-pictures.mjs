// Makes the pictures under viewer/static/images from their sources:
//   --icons        renders images/icon.svg to every favicon size, and
//                  favicon.png as a 16-pixel palette image of exactly 231 bytes;
//   --screenshots  takes the two gallery screenshots with headless chromium
//                  from the real tav-dots-viewer showing pipeline dumps
//                  (needs the built binary, see test/support/server.mjs).
// Without an option it does both. Needs rsvg-convert and ImageMagick's convert.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { parseArgs } from 'node:util';

const WEB = path.resolve(import.meta.dirname, '..');
const IMAGES = path.resolve(WEB, '../static/images');
const ICON_SOURCE = path.join(WEB, 'images/icon.svg');
const ICON_SIZES = [16, 32, 57, 76, 96, 120, 128, 152, 180, 192, 196, 228];
const FAVICON_BYTES = 231;
const PNG_SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);

function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(body) >>> 0);
  return Buffer.concat([length, body, crc]);
}

/** A PNG with a palette (and its transparency) from the pixels of `rgba`, 4 bytes each. */
function palettePng(rgba, size) {
  const palette = new Map();
  const indices = [];
  for (let offset = 0; offset < rgba.length; offset += 4) {
    const colour = rgba.readUInt32BE(offset);
    if (!palette.has(colour)) palette.set(colour, palette.size);
    indices.push(palette.get(colour));
  }
  if (palette.size > 16) throw new Error(`${palette.size} colours do not fit 4 bits`);
  const rowBytes = 1 + Math.ceil(size / 2);
  const rows = Buffer.alloc(rowBytes * size);
  indices.forEach((index, pixel) => {
    const y = Math.floor(pixel / size);
    const x = pixel % size;
    rows[y * rowBytes + 1 + (x >> 1)] |= x & 1 ? index : index << 4;
  });
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 4; // bits per index
  header[9] = 3; // palette
  const colours = [...palette.keys()];
  return [
    pngChunk('IHDR', header),
    pngChunk('PLTE', Buffer.from(colours.flatMap((c) => [c >>> 24, (c >>> 16) & 255, (c >>> 8) & 255]))),
    pngChunk('tRNS', Buffer.from(colours.map((c) => c & 255))),
    pngChunk('IDAT', zlib.deflateSync(rows, { level: 9 })),
  ];
}

/** Pads `chunks` to exactly `bytes` with one text chunk placed before the image data. */
function padToSize(chunks, bytes) {
  const iend = pngChunk('IEND', Buffer.alloc(0));
  const size = PNG_SIGNATURE.length + chunks.reduce((sum, c) => sum + c.length, 0) + iend.length;
  const room = bytes - size - 12 - 'Software'.length - 1;
  if (room < 0) return null;
  const text = 'tav-dots-viewer '.repeat(Math.ceil(room / 16) + 1).slice(0, room);
  const padding = pngChunk('tEXt', Buffer.from(`Software\0${text}`, 'latin1'));
  return Buffer.concat([PNG_SIGNATURE, ...chunks.slice(0, -1), padding, chunks.at(-1), iend]);
}

function renderIcon(size) {
  return execFileSync('rsvg-convert', ['-w', String(size), '-h', String(size), ICON_SOURCE]);
}

function makeIcons() {
  fs.mkdirSync(IMAGES, { recursive: true });
  for (const size of ICON_SIZES) {
    // Through ImageMagick to drop every chunk that is not the image itself.
    execFileSync('convert', ['png:-', '-strip', '-define', 'png:compression-level=9',
      `png32:${path.join(IMAGES, `favicon-${size}.png`)}`], { input: renderIcon(size) });
  }
  // favicon.png has to be 231 bytes: as many palette colours as fit, then padding.
  const small = renderIcon(16);
  for (let colours = 16; colours >= 2; colours -= 1) {
    const rgba = execFileSync('convert', ['png:-', '-dither', 'None', '-colors', String(colours), 'rgba:-'], { input: small });
    const png = padToSize(palettePng(rgba, 16), FAVICON_BYTES);
    if (png) {
      fs.writeFileSync(path.join(IMAGES, 'favicon.png'), png);
      console.log(`favicon.png: ${colours} colours, ${png.length} bytes`);
      return;
    }
  }
  throw new Error(`no palette fits ${FAVICON_BYTES} bytes`);
}

async function makeScreenshots() {
  const { ViewerServer, sleep } = await import('../test/support/server.mjs');
  const { launchBrowser } = await import('../test/support/browser.mjs');
  const { pipelineDot } = await import('../test/gallery/fixtures/pipelines.mjs');

  const server = await ViewerServer.start();
  const dumps = [
    ['playback/0.00.00.238129000-tav-launch.NULL_READY.dot', '/media/clips/big_buck_bunny_1080p.mp4'],
    ['playback/0.00.00.327533000-tav-launch.READY_PAUSED.dot', '/media/clips/big_buck_bunny_1080p.mp4'],
    ['playback/0.00.01.106853000-tav-launch.PAUSED_PLAYING.dot', '/media/clips/big_buck_bunny_1080p.mp4'],
    ['transcode/0.00.00.130517000-tav-assay-transcoding.NULL_READY.dot', '/media/clips/sintel_720p.mkv'],
    ['transcode/0.00.02.417001000-tav-assay-transcoding.error.dot', '/media/clips/sintel_720p.mkv'],
    ['0.00.00.512000000-tav-assay.PAUSED_PLAYING.dot', '/media/clips/tears_of_steel_4k.mov'],
  ];
  const shoot = async ({ width, height, scale }, file) => {
    const browser = await launchBrowser({ viewport: { width, height }, deviceScaleFactor: scale });
    try {
      const page = await browser.context.newPage();
      await page.goto(server.url);
      await page.waitForFunction((count) => document.querySelectorAll('.pipelineDiv').length === count, dumps.length);
      // Open the playback folder so that its newest dumps show.
      if (!await page.isChecked('input[id="collapsible-/playback/"]')) {
        await page.click('label[for="collapsible-/playback/"]');
      }
      await page.mouse.move(0, height - 1);
      await page.waitForFunction(() => {
        const first = document.querySelector('#content-\\/playback\\/ img.preview');
        return first && first.complete && first.naturalWidth > 0;
      });
      await sleep(600); // the folder's opening transition
      await page.screenshot({ path: file });
    } finally {
      await browser.close();
    }
  };
  try {
    dumps.forEach(([name, location], seed) => {
      server.publish(name, pipelineDot({ name: `pipeline${seed}`, seed, location }));
    });
    await sleep(200);
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tavdots-pictures-'));
    const big = path.join(work, 'gallery.png');
    const small = path.join(work, 'gallery-small.png');
    await shoot({ width: 1331, height: 830, scale: 2 }, big);
    await shoot({ width: 1280, height: 707, scale: 1 }, small);
    execFileSync('convert', [big, '-strip', '-quality', '88', path.join(IMAGES, 'tav-dots-viewer.jpeg')]);
    // The video still: a play button over the middle of the gallery.
    execFileSync('convert', [small,
      '-fill', 'rgba(0,0,0,0.65)', '-stroke', 'white', '-strokewidth', '4', '-draw', 'circle 640,353 712,353',
      '-stroke', 'none', '-fill', 'white', '-draw', 'polygon 615,315 615,391 681,353',
      '-strip', '-quality', '88', path.join(IMAGES, 'tav-dots-viewer-video.jpeg')]);
    fs.rmSync(work, { recursive: true, force: true });
  } finally {
    await server.stop();
  }
}

const { values } = parseArgs({ options: { icons: { type: 'boolean' }, screenshots: { type: 'boolean' } } });
const all = !values.icons && !values.screenshots;
if (all || values.icons) makeIcons();
if (all || values.screenshots) await makeScreenshots();
