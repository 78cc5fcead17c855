// Gallery listing benchmark: a real tav-dots-viewer serving pipeline dumps of
// about 24 KB, in one folder or in many, to headless chromium. For each page
// load it measures the time from the start of navigation to the moment the
// last entry is in the document, how many previews were rendered, the
// longest gap between frames while scrolling, the time a key typed into the
// search box takes, and the JS heap once the listing is in. Peers: the same page with the incremental placement
// switched off (every message re-sorts the whole gallery), the same page
// laying out every entry of a long folder (no window), and the floor, a page
// that only receives the messages.
//
//   node bench/gallery/run.mjs [--runs 5] [--peer-runs 1] [--dumps 2000] [--folders 20]
//   node bench/gallery/run.mjs --dumps 500,2000,10000 --folders 1,20 --runs 3 --peer-runs 0
//   node bench/gallery/run.mjs --dumps 500,2000 --folders 1 --runs 1 --peers 'whole folders'
//
// Lists of sizes and folder counts run every combination. The peers take
// minutes at 2,000 dumps and more, hence their own count.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { ViewerServer, sleep } from '../../viewer/web/test/support/server.mjs';
import { launchBareBrowser } from './bare-chromium.mjs';
import { watchListing } from './watch-listing.mjs';
import { median } from '../viewer-server/common.mjs';
import { pipelineDot } from '../../viewer/web/test/gallery/fixtures/pipelines.mjs';

const { values } = parseArgs({
  options: {
    runs: { type: 'string', default: '5' },
    'peer-runs': { type: 'string', default: '1' },
    dumps: { type: 'string', default: '2000' },
    folders: { type: 'string', default: '20' },
    peers: { type: 'string', default: 'literal,whole folders' },
  },
});
const RUNS = Number(values.runs);
const PEER_RUNS = Number(values['peer-runs']);
const SIZES = values.dumps.split(',').map(Number);
const FOLDER_COUNTS = values.folders.split(',').map(Number);
const PEERS = values.peers.split(',').filter(Boolean);

// How each variant changes the page's script.
const VARIANTS = {
  incremental: [],
  // The peer: the page as it would be with a full pass after every message.
  literal: [['/js/gallery-search.js', 'orderedFor !== null && orderedFor === searchBox().value', 'false']],
  // The peer of long folders: every entry of an open folder is laid out.
  'whole folders': [['/js/folder-windows.js', 'const MIN_ENTRIES = 100;', 'const MIN_ENTRIES = Infinity;']],
  // The floor: the browser only receives the messages and counts them.
  'receive-only': [['/js/gallery-connection.js', 'function handleMessage(text) {',
    'function handleMessage(text) { window.__received = (window.__received ?? 0) + 1; '
    + 'if (window.__received === window.__listing.target) window.__listing.doneAt = performance.now(); return;']],
};

async function measure(browser, server, variant, dumps) {
  const page = await browser.newPage();
  for (const [script, from, to] of VARIANTS[variant]) {
    await page.rewriteResponse(script, (text) => {
      if (!text.includes(from)) throw new Error(`${script} no longer has ${from}`);
      return text.replaceAll(from, to);
    });
  }
  await page.addInitScript(watchListing, dumps);
  await page.goto(server.url);
  await page.waitFor('window.__listing && window.__listing.doneAt !== null');
  const toLastEntry = await page.evaluate('window.__listing.doneAt');
  // Let the previews near the viewport finish, then count every rendering started.
  await sleep(3000);
  const renders = await page.evaluate(`Array.from(document.querySelectorAll('img.preview'))
    .filter((img) => img.getAttribute('src') || img.creating_svg).length`);
  // Scrolling: 200 px per frame through the gallery for two seconds (as a
  // fast wheel does), and the longest gap between two frames meanwhile; then
  // as someone reading does, a viewport height a second for three seconds,
  // while the previews it passes render.
  const scrollGap = await page.evaluate(scrolling('() => 200', 2000));
  const slowScrollGap = await page.evaluate(scrolling('(dt) => (dt * window.innerHeight) / 1000', 3000));
  const search = variant === 'incremental' ? await searching(page) : null;
  await page.send('HeapProfiler.collectGarbage');
  const { usedSize } = await page.send('Runtime.getHeapUsage');
  await page.close();
  return { toLastEntry, renders, scrollGap, slowScrollGap, heapMiB: usedSize / 1048576, search };
}

// Typed into the search box a key at a time: two words, the second narrowing
// the first (names carry the number and the state), then a word that only
// the dumps' contents hold (an element type).
const SEARCHES = ['00042 playing', 'audioresample'];

/**
 * Types each search, a key at a time, as the input events of the box; for
 * each key, the time from the event to the end of the next frame (the
 * page's work and the browser's drawing of the new gallery), and the main
 * thread's busy time over all keys (DevTools' TaskDuration). Resolves with
 * { perKey: median ms, cpuPerKey: ms, keys }.
 */
async function searching(page) {
  await page.send('Performance.enable');
  const busy = async () => (await page.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const before = await busy();
  const times = [];
  for (const text of SEARCHES) {
    for (let i = 1; i <= text.length; i += 1) {
      times.push(await page.evaluate(`new Promise((resolve) => {
        const box = document.getElementById('search');
        const start = performance.now();
        box.value = ${JSON.stringify(text.slice(0, i))};
        box.dispatchEvent(new Event('input'));
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
      })`));
    }
    await page.evaluate(`(() => { const box = document.getElementById('search'); box.value = ''; box.dispatchEvent(new Event('input')); })()`);
  }
  const cpu = ((await busy()) - before) * 1000;
  return { perKey: median(times), worstKey: Math.max(...times), cpuPerKey: cpu / times.length, keys: times.length };
}

/** A script that scrolls by `step(ms since the last frame)` each frame for `ms` and gives the longest frame gap. */
function scrolling(step, ms) {
  return `new Promise((resolve) => {
    const by = ${step};
    let last = null;
    let gap = 0;
    const end = performance.now() + ${ms};
    const frame = (time) => {
      if (last !== null) gap = Math.max(gap, time - last);
      window.scrollBy(0, by(last === null ? 16 : time - last));
      last = time;
      if (time < end) requestAnimationFrame(frame); else resolve(gap);
    };
    requestAnimationFrame(frame);
  })`;
}

const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');

/** Runs every variant on `dumps` dumps in `folders` folders; returns the medians by variant. */
async function benchmark(dumps, folders) {
  const server = await ViewerServer.start({ env: { TAV_DOTS_LOG: 'warn' } });
  let browser;
  try {
    let bytes = 0;
    for (let i = 0; i < dumps; i += 1) {
      const folder = `app${String(i % folders).padStart(2, '0')}`;
      const content = pipelineDot({ name: `pipeline${i}`, seed: i, targetBytes: 18000 });
      bytes += content.length;
      const target = path.join(server.dotdir, folder, `0.00.${String(i).padStart(5, '0')}-tav-launch.PAUSED_PLAYING.dot`);
      fs.mkdirSync(path.dirname(target), { recursive: true });
      fs.writeFileSync(target, content);
    }
    console.log(`\n${dumps} dumps in ${folders} folders, ${(bytes / dumps / 1024).toFixed(1)} KiB each on average; load ${load()}`);

    browser = await launchBareBrowser();
    // The browser keeps busy with its own start-up for a few seconds after the
    // launch; a first load, not counted, lets that pass.
    await measure(browser, server, 'incremental', dumps);
    // The window only matters in folders long enough to have one.
    const peers = PEERS.filter((v) => v !== 'whole folders' || dumps / folders > 100);
    const results = Object.fromEntries(['incremental', 'receive-only', ...peers].map((v) => [v, []]));
    const runsOf = (variant) => (PEERS.includes(variant) ? PEER_RUNS : RUNS);
    for (let run = 0; run < Math.max(RUNS, PEER_RUNS); run += 1) {
      // Alternate so that the machine's noise falls on all alike.
      const order = Object.keys(results);
      if (run % 2) order.reverse();
      for (const variant of order.filter((v) => run < runsOf(v))) {
        const result = await measure(browser, server, variant, dumps);
        results[variant].push(result);
        console.log(`run ${run + 1} ${variant.padEnd(13)} last entry ${result.toLastEntry.toFixed(0)} ms, ${result.renders} previews rendered, `
          + `longest frame gap scrolling ${result.scrollGap.toFixed(0)} ms (slowly ${result.slowScrollGap.toFixed(0)} ms), heap ${result.heapMiB.toFixed(1)} MiB`
          + (result.search ? `, search ${result.search.perKey.toFixed(0)} ms a key (worst ${result.search.worstKey.toFixed(0)}, main thread ${result.search.cpuPerKey.toFixed(0)} ms a key)` : ''));
      }
    }
    const medians = {};
    console.log(`medians (${RUNS} runs, peers ${PEER_RUNS}; load average ${load()})`);
    for (const [variant, list] of Object.entries(results).filter(([, l]) => l.length > 0)) {
      medians[variant] = {
        toLastEntry: median(list.map((r) => r.toLastEntry)),
        renders: median(list.map((r) => r.renders)),
        scrollGap: median(list.map((r) => r.scrollGap)),
        slowScrollGap: median(list.map((r) => r.slowScrollGap)),
        heapMiB: median(list.map((r) => r.heapMiB)),
        search: list[0].search && {
          perKey: median(list.map((r) => r.search.perKey)),
          worstKey: median(list.map((r) => r.search.worstKey)),
          cpuPerKey: median(list.map((r) => r.search.cpuPerKey)),
        },
      };
      const m = medians[variant];
      console.log(`${variant.padEnd(13)} last entry ${m.toLastEntry.toFixed(0)} ms, ${m.renders} previews rendered, `
        + `longest frame gap scrolling ${m.scrollGap.toFixed(0)} ms (slowly ${m.slowScrollGap.toFixed(0)} ms), heap ${m.heapMiB.toFixed(1)} MiB`
        + (m.search ? `, search ${m.search.perKey.toFixed(0)} ms a key (worst ${m.search.worstKey.toFixed(0)}, main thread ${m.search.cpuPerKey.toFixed(0)} ms a key)` : ''));
    }
    for (const peer of PEERS.filter((p) => medians[p] && medians.incremental)) {
      console.log(`${peer} / incremental: ${(medians[peer].toLastEntry / medians.incremental.toLastEntry).toFixed(2)}x the time to the last entry`);
    }
    return medians;
  } finally {
    await browser?.close();
    await server.stop();
  }
}

const table = [];
for (const dumps of SIZES) {
  for (const folders of FOLDER_COUNTS) {
    table.push({ dumps, folders, medians: await benchmark(dumps, folders) });
  }
}
if (table.length > 1) {
  console.log(`\nsummary (medians; load average ${load()}):`);
  console.log('| Dumps | Folders | last entry | receive-only (floor) | longest frame gap scrolling (fast, slowly) | previews rendered |');
  console.log('|---|---|---|---|---|---|');
  for (const { dumps, folders, medians } of table) {
    const m = medians.incremental;
    console.log(`| ${dumps} | ${folders} | ${m.toLastEntry.toFixed(0)} ms | ${medians['receive-only']?.toLastEntry.toFixed(0) ?? '-'} ms `
      + `| ${m.scrollGap.toFixed(0)} ms, ${m.slowScrollGap.toFixed(0)} ms | ${m.renders} |`);
  }
  // Linear growth: the time per dump at each size, one folder against many.
  for (const folders of FOLDER_COUNTS) {
    const rows = table.filter((r) => r.folders === folders);
    console.log(`${folders} folder(s): ${rows.map((r) => `${(r.medians.incremental.toLastEntry / r.dumps).toFixed(2)} ms per dump at ${r.dumps}`).join(', ')}`);
  }
}
