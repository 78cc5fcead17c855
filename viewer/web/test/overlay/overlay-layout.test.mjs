// The overlay as it lays itself out in the gallery's frame, on a wide and on
// a narrow window: the frame fits the window with one scrollbar at most, no
// control of the page covers the title or another control, the keys fold
// away (and stay folded), the overview shows whole in a corner at a useful
// size, "0" shows the whole graph and s zooms out further; Shift+click makes
// no text selection.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser } from '../support/browser.mjs';
import { ViewerServer } from '../support/server.mjs';
import { openGallery, waitForEntries } from '../gallery/helpers.mjs';
import { waitForOverlayFrame } from './harness.mjs';

// About 80 times wider than high at its natural size, laid out in a moment.
const WIDE = `digraph wide {
  rankdir=LR;
  node [shape=box];
  ${Array.from({ length: 120 }, (_, i) => `n${i}`).join(' -> ')};
}`;
const TITLE = 'wide/0.00.01.123456789-a-title-long-enough-to-wrap-on-a-narrow-window.PAUSED_PLAYING';

let server;
before(async () => {
  server = await ViewerServer.start();
  server.publish(`${TITLE}.dot`, WIDE);
});
after(async () => { await server?.stop(); });

async function openWide(browser) {
  const page = await openGallery(browser.context, server, `?pipeline=${encodeURIComponent(`${TITLE}.dot`)}`);
  const frame = await waitForOverlayFrame(page);
  return { page, frame };
}

/** Rectangles (client coordinates of the frame) of the page's own controls that are shown. */
const controls = (frame) => frame.evaluate(() => {
  const selectors = ['#title', '#help-toggle', '#help', '#save-svg', '#save-png', '#save-dot', '#find-box', '#minimap'];
  const shown = {};
  for (const selector of selectors) {
    const element = document.querySelector(selector);
    if (!element || element.offsetParent === null) continue;
    const r = element.getBoundingClientRect();
    shown[selector] = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  }
  return shown;
});

const overlaps = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5
  && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;

/** Elements of the frame's document that scroll vertically, by id or name (the document's own scrolling included). */
const verticalScrollers = (frame) => frame.evaluate(() => Array.from(document.querySelectorAll('*'))
  .filter((e) => e.scrollHeight > e.clientHeight + 1
    && /(auto|scroll)/.test(getComputedStyle(e).overflowY) || (e === document.scrollingElement && e.scrollHeight > window.innerHeight + 1))
  .map((e) => e.id || e.localName));

for (const viewport of [{ width: 1366, height: 800 }, { width: 480, height: 800 }]) {
  test(`the overlay fits a ${viewport.width}×${viewport.height} window and nothing covers the title or another control`, async () => {
    const browser = await launchBrowser({ viewport });
    try {
      let { page, frame } = await openWide(browser);
      const frameBox = await page.locator('#overlay iframe').boundingBox();
      assert.ok(Math.abs(frameBox.y + frameBox.height - viewport.height) < 1 && frameBox.width === viewport.width,
        JSON.stringify(frameBox));
      assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight <= window.innerHeight), true);

      // With the find box open too, no two controls overlap; none lies over the graph but the overview.
      await frame.focus('#graph');
      await page.keyboard.press('f');
      await frame.waitForSelector('#find-box', { state: 'visible' });
      await frame.waitForSelector('#minimap', { state: 'visible' });
      const shown = await controls(frame);
      const names = Object.keys(shown);
      for (const a of names) {
        for (const b of names) {
          if (a < b) assert.ok(!overlaps(shown[a], shown[b]), `${a} and ${b} overlap: ${JSON.stringify(shown)}`);
        }
      }
      const area = await frame.evaluate(() => {
        const r = document.getElementById('graph').getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      });
      for (const name of names.filter((n) => n !== '#minimap')) {
        assert.ok(!overlaps(shown[name], area), `${name} lies over the graph`);
      }
      assert.deepEqual(await verticalScrollers(frame), []);

      // The overview lies whole inside the graph's area, at a usable size for this very wide graph.
      const map = shown['#minimap'];
      assert.ok(map.left >= area.left && map.right <= area.right && map.top >= area.top && map.bottom <= area.bottom,
        JSON.stringify({ map, area }));
      assert.ok(map.bottom - map.top >= 40 && map.right - map.left >= 40, JSON.stringify(map));

      // Zoomed in, the graph alone scrolls.
      await frame.focus('#graph');
      await page.keyboard.press('w');
      await frame.waitForFunction(() => $('#graph').data('graphviz.svg').zoom.percentage === 200);
      assert.deepEqual(await verticalScrollers(frame), ['graph']);

      // The keys fold away to their control and stay folded in the next overlay; the instructions stay in the page.
      await frame.click('#help-toggle');
      assert.equal(await frame.isHidden('#help'), true);
      assert.equal(await frame.getAttribute('#help-toggle', 'aria-expanded'), 'false');
      assert.equal(await frame.getAttribute('#instructions', 'class'), 'floating-rectangle');
      await page.close();
      ({ page, frame } = await openWide(browser));
      assert.equal(await frame.isHidden('#help'), true);
      await frame.click('#help-toggle');
      assert.equal(await frame.isVisible('#instructions'), true);
      await page.close();
    } finally {
      await browser.close();
    }
  });
}

test('"0" shows the whole graph, s goes on below it, centred; Shift+click selects no text', async () => {
  const browser = await launchBrowser({ viewport: { width: 1000, height: 700 } });
  try {
    const { page, frame } = await openWide(browser);
    const drawing = () => frame.evaluate(() => {
      const area = document.getElementById('graph').getBoundingClientRect();
      const graph = document.querySelector('#graph svg > g').getBoundingClientRect();
      return {
        inside: graph.left >= area.left - 1 && graph.right <= area.right + 1 && graph.top >= area.top - 1 && graph.bottom <= area.bottom + 1,
        width: graph.width,
        centreOffset: Math.abs((graph.left + graph.right) / 2 - (area.left + area.right) / 2),
      };
    });
    await frame.focus('#graph');
    for (const key of ['w', 'w', '0']) await page.keyboard.press(key);
    await frame.waitForFunction(() => $('#graph').data('graphviz.svg').zoom.percentage === 100);
    const fitted = await drawing();
    assert.equal(fitted.inside, true, JSON.stringify(fitted));
    await page.keyboard.press('s');
    await frame.waitForFunction(() => $('#graph').data('graphviz.svg').zoom.percentage === 50);
    const smaller = await drawing();
    assert.ok(smaller.inside && Math.abs(smaller.width - fitted.width / 2) < 2 && smaller.centreOffset < 2, JSON.stringify(smaller));

    // Zoomed in so that labels are large, Shift+click two nodes: one-hop highlight, no selection.
    await page.keyboard.press('0');
    for (const key of ['w', 'w', 'w', 'w', 'w']) await page.keyboard.press(key);
    const label = (name) => frame.locator(`#graph g.node[data-name="${name}"] text`);
    await label('n3').scrollIntoViewIfNeeded();
    await label('n3').click({ modifiers: ['Shift'] });
    await label('n5').click({ modifiers: ['Shift'] });
    assert.equal(await frame.evaluate(() => window.getSelection().toString()), '');
    await page.close();
  } finally {
    await browser.close();
  }
});
