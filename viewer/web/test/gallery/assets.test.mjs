// What the gallery loads besides its own page: the script bundle with its
// globals, the style sheet and licence notices next to it, and the pictures,
// all fetched from the real server.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { useBrowserAndServer } from './helpers.mjs';

const env = useBrowserAndServer();

async function fetchAsset(path) {
  const response = await fetch(`${env.server.url}/${path}`);
  assert.equal(response.status, 200, path);
  return { type: response.headers.get('content-type'), bytes: Buffer.from(await response.arrayBuffer()) };
}

/** Width and height from a PNG's header chunk. */
function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  assert.equal(bytes.subarray(12, 16).toString('latin1'), 'IHDR');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

/** Width and height from a JPEG's start-of-frame segment. */
function jpegSize(bytes) {
  let offset = 2;
  while (offset < bytes.length) {
    const marker = bytes[offset + 1];
    const length = bytes.readUInt16BE(offset + 2);
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return [bytes.readUInt16BE(offset + 7), bytes.readUInt16BE(offset + 5)];
    }
    offset += 2 + length;
  }
  throw new Error('no frame header');
}

describe('script bundle', () => {
  test('publishes jQuery with its plug-ins, the renderer and Fuse, on the gallery', async () => {
    const page = await env.browser.context.newPage();
    await page.goto(env.server.url);
    const globals = await page.evaluate(async () => {
      const renderer = await window.instance();
      const svg = renderer.renderSVGElement('digraph { a -> b }');
      let failure = null;
      try {
        renderer.renderSVGElement('digraph { a -> ');
      } catch (error) {
        failure = error.message;
      }
      return {
        same: window.$ === window.jQuery,
        jquery: jQuery.fn.jquery,
        color: typeof jQuery.Color,
        mousewheel: typeof jQuery.fn.mousewheel,
        tooltip: jQuery.fn.tooltip?.Constructor?.VERSION,
        graphviz: viz.graphvizVersion,
        engines: viz.engines.includes('dot'),
        instance: window.instance === viz.instance,
        svg: svg.tagName,
        failure,
        fuse: Fuse.version,
        search: new Fuse([{ title: 'pipeline' }], { keys: ['title'] }).search('pipe').length,
      };
    });
    assert.deepEqual(globals, {
      same: true, jquery: '2.2.4', color: 'function', mousewheel: 'function', tooltip: '3.3.4',
      graphviz: '12.2.0', engines: true, instance: true, svg: 'svg', failure: globals.failure,
      fuse: '7.0.0', search: 1,
    });
    assert.match(globals.failure, /syntax error/);
    await page.close();
  });

  test('as a classic script it starts dragscroll on the page\'s .dragscroll elements', async () => {
    const page = await env.browser.context.newPage();
    await page.goto(`${env.server.url}/nothing-here`);
    await page.setContent(`<!DOCTYPE html><html><body style="margin:0">
      <div id="area" class="dragscroll" style="width:200px;height:200px;overflow:scroll">
        <div style="width:2000px;height:2000px"></div></div>
      <script src="${env.server.url}/dist/bundle.js"></script></body></html>`, { waitUntil: 'load' });
    await page.mouse.move(150, 150);
    await page.mouse.down();
    await page.mouse.move(50, 80, { steps: 5 });
    await page.mouse.up();
    assert.deepEqual(await page.evaluate(() => [area.scrollLeft, area.scrollTop]), [100, 70]);
    await page.close();
  });

  test('comes with Bootstrap\'s style sheet and the licence notice of every bundled library', async () => {
    const css = await fetchAsset('dist/bundle.css');
    assert.equal(css.type, 'text/css');
    assert.match(css.bytes.toString('utf8'), /^\/\*!\n \* Bootstrap v3\.3\.4/);
    const notices = await fetchAsset('dist/bundle.js.LICENSE.txt');
    assert.equal(notices.type, 'text/plain');
    const text = notices.bytes.toString('utf8');
    for (const library of ['@viz-js/viz 3.11.0', 'bootstrap 3.3.4', 'dragscroll 0.0.8', 'fuse.js 7.0.0',
      'jquery 2.2.4', 'jquery-color 2.2.0', 'jquery-mousewheel 3.2.2']) {
      assert.ok(text.includes(`\n${library}`), `notice of ${library}`);
    }
    assert.match(text, /Apache License/);
    assert.match(text, /Graphviz/);
  });
});

describe('pictures', () => {
  test('every icon has its size, favicon.png its 231 bytes, the screenshots theirs', async () => {
    for (const size of [16, 32, 57, 76, 96, 120, 128, 152, 180, 192, 196, 228]) {
      const icon = await fetchAsset(`images/favicon-${size}.png`);
      assert.equal(icon.type, 'image/png');
      assert.deepEqual(pngSize(icon.bytes), [size, size], `favicon-${size}.png`);
    }
    const favicon = await fetchAsset('images/favicon.png');
    assert.equal(favicon.bytes.length, 231);
    assert.deepEqual(pngSize(favicon.bytes), [16, 16]);
    for (const [name, size] of [['tav-dots-viewer.jpeg', [2662, 1660]], ['tav-dots-viewer-video.jpeg', [1280, 707]]]) {
      const picture = await fetchAsset(`images/${name}`);
      assert.equal(picture.type, 'image/jpeg');
      assert.deepEqual(jpegSize(picture.bytes), size, name);
    }
  });

  test('the gallery links eight icons that the browser can decode at their sizes', async () => {
    const page = await env.browser.context.newPage();
    await page.goto(env.server.url);
    const icons = await page.evaluate(() => Promise.all(Array.from(document.querySelectorAll('link[rel="icon"]'), async (link) => {
      const image = new Image();
      image.src = link.href;
      await image.decode();
      return [new URL(link.href).pathname, link.sizes.value, `${image.naturalWidth}x${image.naturalHeight}`];
    })));
    assert.deepEqual(icons, [16, 32, 57, 76, 96, 128, 192, 228].map((n) => [`/images/favicon-${n}.png`, `${n}x${n}`, `${n}x${n}`]));
    await page.close();
  });
});
