// The overlay's keys after the presses that users make first: a click on a
// node's box (not its label), a drag on empty graph space, a drag that starts
// on a node. Each of them must leave the keyboard with the overlay, so that
// w and s zoom the graph and Escape clears the highlight instead of closing
// the gallery's overlay.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openGallery, waitForEntries, useBrowserAndServer } from './helpers.mjs';
import { waitForGraph } from '../overlay/harness.mjs';

// Wide boxes with short labels: the left end of a box is far from its text.
const DOT = `digraph keys {
  node [shape=box, style=filled, fillcolor="#aaaaff", width=4, height=1];
  a -> b;
  c;
}`;

const env = useBrowserAndServer({
  prepare: (server) => {
    server.publish('keys.dot', DOT);
  },
});

async function openOverlay() {
  const page = await openGallery(env.browser.context, env.server);
  await waitForEntries(page, 1);
  await page.click('[id="keys.dot"] h2');
  await page.waitForSelector('#overlay iframe.internalframe');
  const frame = await (await page.$('#overlay iframe')).contentFrame();
  await waitForGraph(frame);
  return { page, frame };
}

/** Page coordinates of a point near the left end of node `name`'s box. */
async function besideLabel(frame, name) {
  const box = await frame.locator(`#graph g.node[data-name="${name}"] polygon`).first().boundingBox();
  return { x: box.x + 6, y: box.y + box.height / 2 };
}

const zoom = (frame) => frame.evaluate(() => $('#graph').data('graphviz.svg').zoom.percentage);
// A node outside the clicked chain is dimmed while the chain is highlighted.
const dimmed = (frame) => frame.evaluate(() => {
  const polygon = document.querySelector('#graph g.node[data-name="c"] polygon');
  return polygon.getAttribute('fill') !== '#aaaaff';
});

const firstPresses = [
  ['a click on a node\'s box', async (page, frame) => {
    const at = await besideLabel(frame, 'a');
    await page.mouse.click(at.x, at.y);
  }],
  ['a drag on empty graph space', async (page, frame) => {
    // Near the top right corner of the area, beside the graph.
    const graph = await frame.locator('#graph').boundingBox();
    await page.mouse.move(graph.x + graph.width - 60, graph.y + 30);
    await page.mouse.down();
    await page.mouse.move(graph.x + graph.width - 120, graph.y + 70, { steps: 4 });
    await page.mouse.up();
  }],
  ['a drag that starts on a node\'s box', async (page, frame) => {
    const at = await besideLabel(frame, 'b');
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x + 40, at.y + 30, { steps: 4 });
    await page.mouse.up();
  }],
];

test('w, s and Escape act on the graph after the press that came first', async () => {
  const { page, frame } = await openOverlay();
  // Keys work as soon as the overlay opens, before any press.
  await page.keyboard.press('w');
  assert.equal(await zoom(frame), 200);
  await page.keyboard.press('s');
  assert.equal(await zoom(frame), 100);

  for (const [what, press] of firstPresses) {
    // Focus the gallery, where Escape would close the overlay.
    await page.evaluate(() => { window.focus(); document.getElementById('search').focus(); document.activeElement.blur(); });
    await press(page, frame);
    await page.keyboard.press('w');
    assert.equal(await zoom(frame), 200, `w after ${what}`);
    await page.keyboard.press('s');
    assert.equal(await zoom(frame), 100, `s after ${what}`);

    const at = await besideLabel(frame, 'a');
    await page.mouse.click(at.x, at.y);
    assert.equal(await dimmed(frame), true, `a click on a's box highlights its chain (${what})`);
    await page.keyboard.press('Escape');
    assert.equal(await dimmed(frame), false, `Escape clears the highlight (${what})`);
    assert.equal(await page.locator('#overlay').count(), 1, `Escape leaves the overlay open (${what})`);
  }
  await page.close();
});
