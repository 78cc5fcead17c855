// Comparing two dumps: from the overlay (the previous dump of the same
// pipeline) and from the gallery (any two entries), with the marks, the
// side panel and the address, on real dumps of tav-assay-1.0.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { PIPELINES, dumpOf, dumpPipeline } from '../support/assay.mjs';
import { openDump, startViewer } from '../support/dumps.mjs';
import { sleep } from '../support/server.mjs';
import { openGallery, waitForEntries } from '../gallery/helpers.mjs';
import { waitForOverlayFrame } from './harness.mjs';

let env;
let chain;
let branches;
let series;
before(async () => {
  env = await startViewer();
  chain = (await dumpPipeline(PIPELINES.chain, path.join(env.server.dotdir, 'a'))).map((name) => `a/${name}`);
  branches = (await dumpPipeline(PIPELINES.twoBranches, path.join(env.server.dotdir, 'b'))).map((name) => `b/${name}`);
  // Two runs of one pipeline name into one folder, as two developers' runs
  // or two rounds of "Dump Pipelines" give: the same name after the time.
  series = ['c/0.00.00.100000000-tav-assay.PAUSED_PLAYING.dot', 'c/0.00.01.200000000-tav-assay.PAUSED_PLAYING.dot'];
  fs.mkdirSync(path.join(env.server.dotdir, 'c'));
  await sleep(150);
  env.server.publish(series[0], fs.readFileSync(path.join(env.server.dotdir, dumpOf(chain, 'PAUSED_PLAYING')), 'utf8'));
  await sleep(20);
  env.server.publish(series[1], fs.readFileSync(path.join(env.server.dotdir, dumpOf(branches, 'PAUSED_PLAYING')), 'utf8'));
});
after(async () => { await env?.close(); });

// What tells the two pipelines apart, whatever the moment of their dumps.
const STRUCTURAL_CHANGES = [
  'added element t (TavTee) added',
  'added element queue1 (TavQueue) added',
  'added element fakesink1 (TavFakeSink) added',
  'changed property capsfilter0 caps: "video/x-raw, width=(int)320" → "video/x-raw, width=(int)640"',
  'added link link capsfilter0:src->t:sink added',
  'removed link link capsfilter0:src->queue0:sink removed',
];

const panel = (frame) => frame.evaluate(() => ({
  shown: $('#compare-panel').length === 1,
  comparing: document.body.classList.contains('comparing'),
  items: $('#compare-list li').get().map((li) => `${li.dataset.kind} ${li.dataset.what} ${li.textContent}`),
}));
const address = (page) => Object.fromEntries(new URL(page.url()).searchParams);

test('"c" compares with the previous dump of the pipeline; Back and Forward follow', async () => {
  const [earlier, later] = series;
  const { page, frame } = await openDump(env, { pipeline: later });
  await frame.focus('#save-svg');
  await page.keyboard.press('c');
  await frame.waitForSelector('#compare-panel li');
  assert.deepEqual(address(page), { pipeline: later, compare: earlier });
  const { items } = await panel(frame);
  for (const item of STRUCTURAL_CHANGES) {
    assert.ok(items.includes(item), `${item} not in\n${items.join('\n')}`);
  }
  // Added elements and the changed caps filter are marked on the shown graph, the removed link on the earlier one.
  const marked = await frame.evaluate(() => ({
    added: $('#graph g.cluster.diff-added').get().map((g) => g.querySelector('text:nth-of-type(2)').textContent).sort(),
    changed: $('#graph g.cluster.diff-changed').get().map((g) => g.querySelector('text:nth-of-type(2)').textContent),
    removed: $('#compare-graph g.edge.diff-removed').length,
  }));
  assert.deepEqual(marked.added, ['fakesink1', 'queue1', 't']);
  assert.ok(marked.changed.includes('capsfilter0'), JSON.stringify(marked));
  assert.equal(marked.removed, 1);

  // A listed change jumps to its mark, in view.
  await frame.locator('#compare-list li', { hasText: 't (TavTee) added' }).click();
  const focus = await frame.evaluate(() => {
    const group = document.querySelector('#graph .diff-focus');
    const area = document.getElementById('graph').getBoundingClientRect();
    const box = group.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    return { cluster: group.classList.contains('cluster'), inView: x > area.left && x < area.right && y > area.top && y < Math.min(area.bottom, innerHeight) };
  });
  assert.deepEqual(focus, { cluster: true, inView: true });

  await page.goBack();
  await frame.waitForFunction(() => !document.getElementById('compare-panel'));
  assert.deepEqual(address(page), { pipeline: later });
  assert.equal((await panel(frame)).comparing, false);
  assert.equal(await frame.evaluate(() => $('#graph .diff-added, #graph .diff-changed').length), 0);
  await page.goForward();
  await frame.waitForSelector('#compare-panel li');
  assert.deepEqual((await panel(frame)).items, items);

  // "c" again stops comparing.
  await frame.focus('#save-svg');
  await page.keyboard.press('c');
  await frame.waitForFunction(() => !document.getElementById('compare-panel'));
  assert.deepEqual(address(page), { pipeline: later });
  await page.close();

  // The dumps of one run are a series too; its first dump has nothing before it.
  const nullReady = dumpOf(chain, 'NULL_READY');
  const first = await openDump(env, { pipeline: nullReady });
  await first.frame.focus('#save-svg');
  await first.page.keyboard.press('c');
  await first.frame.waitForSelector('#compare-note');
  assert.equal(await first.frame.textContent('#compare-note'), 'No earlier dump of this pipeline');
  assert.deepEqual(address(first.page), { pipeline: nullReady });
  await first.page.close();
  const readyPaused = dumpOf(chain, 'READY_PAUSED');
  const next = await openDump(env, { pipeline: readyPaused });
  await next.frame.focus('#save-svg');
  await next.page.keyboard.press('c');
  await next.frame.waitForSelector('#compare-panel');
  assert.deepEqual(address(next.page), { pipeline: readyPaused, compare: nullReady });
  await next.page.close();
});

test('two entries picked in the gallery are compared, and the address shares the comparison', async () => {
  const earlier = dumpOf(chain, 'PAUSED_PLAYING');
  const later = dumpOf(branches, 'PAUSED_PLAYING');
  const page = await openGallery(env.browser.context, env.server);
  await waitForEntries(page, chain.length + branches.length + series.length);
  for (const folder of ['/a/', '/b/']) {
    if (!(await page.isChecked(`[id="collapsible-${folder}"]`))) await page.click(`label[for="collapsible-${folder}"]`);
  }
  await page.click('#compare-button');
  // Picked in the other order: the later one is shown, the earlier one compared with.
  await page.click(`[id="${later}"] h2`);
  await page.click(`[id="${earlier}"] h2`);
  const frame = await waitForOverlayFrame(page);
  await frame.waitForSelector('#compare-panel li');
  assert.deepEqual(address(page), { pipeline: later, compare: earlier });

  const { items } = await panel(frame);
  for (const item of STRUCTURAL_CHANGES) {
    assert.ok(items.includes(item), `${item} not in\n${items.join('\n')}`);
  }
  // A removed link is shown on the earlier dump.
  await frame.locator('#compare-list li', { hasText: 'capsfilter0:src->queue0:sink removed' }).click();
  assert.equal(await frame.evaluate(() => $('#compare-graph g.edge.diff-focus').length), 1);

  // The same address in a fresh page shows the same comparison.
  const shared = await openDump(env, { pipeline: later, compare: earlier });
  await shared.frame.waitForSelector('#compare-panel li');
  assert.deepEqual((await panel(shared.frame)).items, items);
  await shared.page.close();
  await page.close();
});

test('a dump read ahead for "c" gives way to its replacement', async () => {
  const earlier = 'e/0.00.00.100000000-tav-assay.PAUSED_PLAYING.dot';
  const later = 'e/0.00.01.200000000-tav-assay.PAUSED_PLAYING.dot';
  const laterText = fs.readFileSync(path.join(env.server.dotdir, dumpOf(branches, 'PAUSED_PLAYING')), 'utf8');
  fs.mkdirSync(path.join(env.server.dotdir, 'e'));
  await sleep(150);
  env.server.publish(earlier, fs.readFileSync(path.join(env.server.dotdir, dumpOf(chain, 'PAUSED_PLAYING')), 'utf8'));
  await sleep(20);
  env.server.publish(later, laterText);
  // Both laid out in the gallery, then the later one opened.
  const page = await openGallery(env.browser.context, env.server);
  await waitForEntries(page, chain.length + branches.length + series.length + 2);
  if (!(await page.isChecked('[id="collapsible-/e/"]'))) await page.click('label[for="collapsible-/e/"]');
  for (const name of [earlier, later]) {
    await page.waitForFunction((id) => document.getElementById(id).querySelector('img').getAttribute('src'), name, { timeout: 60000 });
  }
  await page.click(`[id="${later}"] h2`);
  const frame = await waitForOverlayFrame(page);
  await frame.waitForSelector('#graph.graphviz-svg svg');

  // A view of its own, to know when it has read ahead.
  const readAhead = () => frame.evaluate(async (name) => {
    const gallery = GalleryDumps.ofParent();
    const svgUrl = new URLSearchParams(location.search).get('svg');
    window.testView = new CompareView($('#graph').data('graphviz.svg'), gallery, () => gallery.shownEntry(svgUrl));
    await window.testView.prepare();
    return window.testView.prepared?.name === name && !!window.testView.prepared.svg;
  }, earlier);
  const compare = () => frame.evaluate(async (name) => {
    await window.testView.enter(name);
    const result = {
      items: $('#compare-list li').get().map((li) => `${li.dataset.kind} ${li.dataset.what} ${li.textContent}`),
      earlierHasTee: $('#compare-graph svg text').get().some((text) => text.textContent === 'TavTee'),
    };
    window.testView.leave();
    return result;
  }, earlier);

  assert.equal(await readAhead(), true, 'the previous dump is read ahead');
  const first = await compare();
  for (const item of STRUCTURAL_CHANGES) {
    assert.ok(first.items.includes(item), `${item} not in\n${first.items.join('\n')}`);
  }
  assert.equal(first.earlierHasTee, false);

  // Replaced after it was read ahead: the comparison takes the new text.
  assert.equal(await readAhead(), true);
  env.server.publish(earlier, laterText);
  await frame.waitForFunction(({ name, text }) => GalleryDumps.ofParent().entry(name)?.record?.content === text, { name: earlier, text: laterText });
  const second = await compare();
  assert.deepEqual(second.items, ['No differences'].map((text) => `undefined undefined ${text}`));
  assert.equal(second.earlierHasTee, true, 'the earlier graph is the replacement');
  await page.close();
});
