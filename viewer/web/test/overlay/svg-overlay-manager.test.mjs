// The overlay page in a frame of a page of the server's origin, loaded the
// way the gallery loads it: a blob address of the rendered SVG and a title.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { openOverlay, startEnvironment } from './harness.mjs';

let env;
before(async () => { env = await startEnvironment(); });
after(async () => { await env?.close(); });

const CHAIN = 'digraph G { a -> b -> c; d; }';
const zoomOf = (frame) => frame.evaluate(() => {
  const gv = $('#graph').data('graphviz.svg');
  return { percentage: gv.zoom.percentage, width: gv.$svg.attr('width'), height: gv.$svg.attr('height') };
});
// Waits until the zoom is `expected` (keys and wheel events arrive on
// their own time) and returns what it is then.
async function zoomBecomes(frame, expected) {
  await frame.waitForFunction((p) => $('#graph').data('graphviz.svg').zoom.percentage === p, expected, { timeout: 5000 })
    .catch(() => {});
  return (await zoomOf(frame)).percentage;
}

describe('heading and title', () => {
  test('the title names the heading and the document', async () => {
    for (const title of ['1/pipeline0', 'a & b #1 + 50% <i>x</i>']) {
      const { page, frame } = await openOverlay(env, CHAIN, { title });
      assert.equal(await frame.textContent('#title'), title);
      assert.equal(await frame.title(), `Dots viewer: ${title}`);
      await page.close();
    }
  });

  test('without a title the placeholder stays and the document has none', async () => {
    const { page, frame } = await openOverlay(env, CHAIN);
    assert.equal(await frame.textContent('#title'), ' {{ TITLE }}');
    assert.equal(await frame.title(), '');
    const lines = async (selector) => (await frame.innerText(selector)).split('\n').map((l) => l.trim()).filter(Boolean);
    assert.equal(await frame.getAttribute('#instructions', 'class'), 'floating-rectangle');
    assert.deepEqual(await lines('#instructions'), [
      'Click node to highlight', 'Shift-Ctrl-scroll or w/s to zoom',
      'Esc to unhighlight', 'Double-click ellipsized text to copy',
    ]);
    assert.deepEqual(await lines('#more-keys'), [
      'Shift-click to highlight one hop only', 'Ctrl-F or f to find, Enter/Shift-Enter for next/previous',
      'c to compare with the previous dump', '0 to fit the whole graph', 'd for a dark or light graph',
    ]);
    assert.deepEqual(await frame.$$eval('#actions button', (buttons) => buttons.map((b) => b.textContent)),
      ['Save SVG', 'Save PNG', 'Save DOT']);
    await page.close();
  });

  test('the page is laid out in quirks mode so the graph area fills the frame', async () => {
    const { page, frame } = await openOverlay(env, CHAIN, { title: 't' });
    const layout = await frame.evaluate(() => ({
      mode: document.compatMode,
      graph: document.getElementById('graph').clientHeight + document.getElementById('graph').offsetHeight * 0,
      viewport: window.innerHeight,
    }));
    assert.equal(layout.mode, 'BackCompat');
    assert.ok(layout.graph > layout.viewport * 0.8, JSON.stringify(layout));
    await page.close();
  });
});

describe('zoom', () => {
  test('w and s step by 100 down to the fit, s halves below it to an eighth; other keys do nothing', async () => {
    const { page, frame } = await openOverlay(env, CHAIN, { title: 'zoom' });
    assert.deepEqual(await zoomOf(frame), { percentage: 100, width: '100%', height: '100%' });
    await page.mouse.move(400, 400);
    await frame.focus('#save-svg');
    const steps = [['w', 200], ['w', 300], ['s', 200], ['s', 100], ['s', 50], ['s', 25], ['s', 12.5], ['s', 12.5],
      ['w', 112.5], ['s', 100], ['W', 100], ['Shift+W', 100], ['S', 100]];
    for (const [key, expected] of steps) {
      await page.keyboard.press(key);
      assert.equal(await zoomBecomes(frame, expected), expected, key);
    }
    // A late zoom by one of the keys that must do nothing would show now.
    await page.waitForTimeout(300);
    assert.deepEqual(await zoomOf(frame), { percentage: 100, width: '100%', height: '100%' });
    await page.close();
  });

  test('Ctrl and the wheel zoom around the pointer, down to an eighth; the plain wheel scrolls', async () => {
    const { page, frame } = await openOverlay(env, CHAIN, { title: 'wheel' });
    const graph = frame.locator('#graph');
    const box = await graph.boundingBox();
    const pointer = { x: box.x + box.width * 0.7, y: box.y + box.height * 0.6 };
    await page.mouse.move(pointer.x, pointer.y);
    const fraction = () => frame.evaluate(({ x, y }) => {
      const r = document.querySelector('#graph svg').getBoundingClientRect();
      return { fx: (x - r.left) / r.width, fy: (y - r.top) / r.height, width: r.width, height: r.height };
    }, pointer);

    const start = await fraction();
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -50);
    const zoomed = await zoomBecomes(frame, 150);
    await page.keyboard.up('Control');
    assert.equal(zoomed, 150);
    const anchored = await fraction();
    assert.ok(Math.abs(anchored.width - start.width * 1.5) < 2, JSON.stringify({ start, anchored }));
    assert.ok(Math.abs(anchored.fx - start.fx) * anchored.width < 2, JSON.stringify({ start, anchored }));
    assert.ok(Math.abs(anchored.fy - start.fy) * anchored.height < 2, JSON.stringify({ start, anchored }));

    // After a wheel zoom to 150, s gives 100 and w 250.
    await frame.focus('#save-svg');
    await page.keyboard.press('s');
    assert.equal(await zoomBecomes(frame, 100), 100);
    // The wheel normalisation remembers its smallest step for 200 ms.
    await page.waitForTimeout(250);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -50);
    await page.keyboard.up('Control');
    assert.equal(await zoomBecomes(frame, 150), 150);
    await page.keyboard.press('w');
    assert.equal(await zoomBecomes(frame, 250), 250);

    // Down as far as it goes: the floor is an eighth of the fitted size.
    await page.waitForTimeout(250);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, 1000);
    await page.keyboard.up('Control');
    assert.equal(await zoomBecomes(frame, 12.5), 12.5);
    await page.keyboard.press('0');
    assert.equal(await zoomBecomes(frame, 100), 100);

    // Without Ctrl the area scrolls and the zoom stays.
    await frame.focus('#save-svg');
    await page.keyboard.press('w');
    await zoomBecomes(frame, 200);
    const scrollBefore = await graph.evaluate((g) => g.scrollTop);
    await page.mouse.wheel(0, 100);
    await frame.waitForFunction((top) => document.getElementById('graph').scrollTop !== top, scrollBefore);
    assert.equal((await zoomOf(frame)).percentage, 200);
    await page.close();
  });

  test('before the pointer has moved, w zooms around the centre of the visible area', async () => {
    const { page, frame } = await openOverlay(env, CHAIN, { title: 'centre' });
    await frame.focus('#save-svg');
    const centre = () => frame.evaluate(() => {
      const graph = document.getElementById('graph');
      const g = graph.getBoundingClientRect();
      const r = graph.querySelector('svg').getBoundingClientRect();
      const x = (Math.max(g.left, 0) + Math.min(g.left + graph.clientWidth, innerWidth)) / 2;
      const y = (Math.max(g.top, 0) + Math.min(g.top + graph.clientHeight, innerHeight)) / 2;
      return { fx: (x - r.left) / r.width, fy: (y - r.top) / r.height, width: r.width, height: r.height };
    });
    const before = await centre();
    await page.keyboard.press('w');
    assert.equal(await zoomBecomes(frame, 200), 200);
    const after = await centre();
    assert.ok(Math.abs(after.fx - before.fx) * after.width < 2, JSON.stringify({ before, after }));
    assert.ok(Math.abs(after.fy - before.fy) * after.height < 2, JSON.stringify({ before, after }));
    await page.close();
  });
});

describe('highlighting', () => {
  const strokes = (frame) => frame.evaluate(() => {
    const result = {};
    $('#graph g.node, #graph g.edge').each((i, g) => {
      result[g.getAttribute('data-name')] = $(g).find('ellipse, path').attr('stroke');
    });
    return result;
  });

  test('a node click highlights it with everything up- and downstream; Escape restores', async () => {
    const { page, frame } = await openOverlay(env, 'digraph { a -> b -> c; x -> y; d; }', { title: 'h' });
    const loaded = await strokes(frame);
    await frame.locator('#graph g.node[data-name="b"]').click();
    const dimmed = await strokes(frame);
    for (const name of ['a', 'b', 'c', 'a->b', 'b->c']) assert.equal(dimmed[name], 'black', name);
    for (const name of ['x', 'y', 'd', 'x->y']) assert.equal(dimmed[name], 'rgb(229,229,229)', name);
    const lastFive = await frame.evaluate(() => $('#graph g.graph').children().slice(-5)
      .map((i, e) => e.getAttribute('data-name')).get().sort());
    assert.deepEqual(lastFive, ['a', 'a->b', 'b', 'b->c', 'c'], 'the set is drawn last');

    // Another node replaces the set.
    await frame.locator('#graph g.node[data-name="y"]').click();
    const replaced = await strokes(frame);
    assert.equal(replaced.y, 'black');
    assert.equal(replaced.x, 'black');
    assert.equal(replaced.b, 'rgb(229,229,229)');

    for (let i = 0; i < 2; i += 1) {
      await page.keyboard.press('Escape');
      await frame.waitForFunction(() => $('#graph ellipse[stroke="black"]').length === $('#graph ellipse').length);
      assert.deepEqual(await strokes(frame), loaded);
    }
    await page.close();
  });
});

describe('panning and selecting', () => {
  test('a press on label text selects it; elsewhere the area pans', async () => {
    const dot = 'digraph { node [shape=box]; a [label="a label to select"]; a -> b -> c -> d; }';
    const { page, frame } = await openOverlay(env, dot, { title: 'drag' });
    await frame.focus('#save-svg');
    await page.keyboard.press('w');
    await page.keyboard.press('w');
    await zoomBecomes(frame, 300);
    const graph = frame.locator('#graph');
    const scroll = () => graph.evaluate((g) => [g.scrollLeft, g.scrollTop]);
    const text = frame.locator('#graph g.node text').first();
    await text.evaluate((e) => e.scrollIntoView({ block: 'center', inline: 'center' }));
    const start = await scroll();

    const label = await text.boundingBox();
    const y = label.y + label.height / 2;
    await page.mouse.move(label.x + label.width * 0.05, y);
    await page.mouse.down();
    await page.mouse.move(label.x + label.width * 0.95, y, { steps: 5 });
    await page.mouse.up();
    assert.deepEqual(await scroll(), start);
    const selected = await frame.evaluate(() => String(window.getSelection()));
    assert.ok(selected.includes('label'), selected);

    const box = await graph.boundingBox();
    const viewport = page.viewportSize();
    // Above the overview that takes the bottom right corner.
    const empty = { x: box.x + box.width - 60, y: Math.min(box.y + box.height, viewport.height) - 220 };
    // The frame covers the page from its top left corner.
    const target = await frame.evaluate(({ x, y }) => document.elementFromPoint(x, y).nodeName, empty);
    assert.ok(!['text', 'tspan'].includes(target), target);
    await page.mouse.move(empty.x, empty.y);
    await page.mouse.down();
    await page.mouse.move(empty.x - 50, empty.y - 40, { steps: 5 });
    await page.mouse.up();
    assert.deepEqual(await scroll(), [start[0] + 50, start[1] + 40]);
    await page.close();
  });
});

describe('save', () => {
  test('downloads the SVG as shown, named after the heading', async () => {
    const { page, frame } = await openOverlay(env, CHAIN, { title: ' pipeline0 ' });
    await frame.locator('#graph g.node[data-name="a"]').click();
    await frame.focus('#save-svg');
    await page.keyboard.press('w');
    await zoomBecomes(frame, 200);
    const shown = await frame.evaluate(() => new XMLSerializer().serializeToString(document.querySelector('#graph svg')));
    const [download] = await Promise.all([page.waitForEvent('download'), frame.click('#save-svg')]);
    assert.equal(download.suggestedFilename(), 'pipeline0.svg');
    const saved = fs.readFileSync(await download.path(), 'utf8');
    assert.equal(saved, shown);
    assert.match(saved, /width="200%"/);
    assert.match(saved, /rgb\(229,229,229\)/);
    assert.doesNotMatch(saved, /<title>/);
    await page.close();
  });

  test('the file name is the heading as text, trimmed; the link and its address do not outlive the click', async () => {
    const cases = [
      // [title, the name our link asks for]
      [' pipeline0 ', 'pipeline0.svg'],
      [undefined, '{{ TITLE }}.svg'],
      ['1/pipeline0', '1/pipeline0.svg'], // what the browser does with the slash is its own affair
      ['a & b <i>x</i>', 'a & b <i>x</i>.svg'],
    ];
    for (const [title, expected] of cases) {
      const { page, frame } = await openOverlay(env, CHAIN, { title });
      const saved = await frame.evaluate(async () => {
        const clicks = [];
        const click = HTMLAnchorElement.prototype.click;
        HTMLAnchorElement.prototype.click = function () {
          clicks.push({ name: this.download, href: this.href, attached: document.body.contains(this) });
        };
        $('#save-svg').trigger('click');
        HTMLAnchorElement.prototype.click = click;
        const left = document.querySelectorAll('a[download]').length;
        const read = (url) => fetch(url).then(() => 'readable', () => 'revoked');
        // A live blob address of the page reads: the check below can tell the two apart.
        const control = await read(URL.createObjectURL(new Blob(['x'])));
        const fetched = await read(clicks[0].href);
        return { clicks: clicks.length, name: clicks[0].name, attached: clicks[0].attached, left, control, fetched };
      });
      assert.deepEqual(saved, { clicks: 1, name: expected, attached: true, left: 0, control: 'readable', fetched: 'revoked' }, String(title));
      await page.close();
    }
  });
});

describe('without a graph', () => {
  test('an address that yields no SVG leaves the page unwired', async () => {
    const page = await env.browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(`${env.baseUrl}/overlay.html?svg=${encodeURIComponent('/no-such.svg')}&title=t`);
    await page.waitForTimeout(500);
    assert.equal(await page.evaluate(() => document.getElementById('graph').children.length), 0);
    assert.equal(await page.evaluate(() => $('#graph').hasClass('graphviz-svg')), false);
    page.on('download', () => errors.push(new Error('a download started')));
    await page.click('#save-svg');
    await page.keyboard.press('w');
    await page.waitForTimeout(300);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('with no svg parameter keys and Save do nothing and raise nothing', async () => {
    const page = await env.browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    page.on('download', () => errors.push(new Error('a download started')));
    await page.goto(`${env.baseUrl}/overlay.html`);
    await page.waitForFunction(() => $('#graph').hasClass('graphviz-svg'));
    for (const key of ['w', 's', 'Escape']) await page.keyboard.press(key);
    await page.click('#save-svg');
    await page.waitForTimeout(300);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
