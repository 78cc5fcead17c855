// Gallery listing benchmark: a real tav-dots-viewer serving 2,000 dumps of
// about 20 KB in 20 folders to headless chromium. For each page load it
// measures the time from the start of navigation to the moment the last entry
// is in the document, how many previews were rendered, and the JS heap once
// the listing is in. The peer is the same page with the incremental placement
// switched off, so that every message re-sorts the whole gallery.
//
//   node bench/gallery/run.mjs [--runs 5] [--peer-runs 1] [--dumps 2000] [--folders 20]
//
// The peer is quadratic and takes minutes at 2,000 dumps, hence its own count.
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
  },
});
const RUNS = Number(values.runs);
const PEER_RUNS = Number(values['peer-runs']);
const DUMPS = Number(values.dumps);
const FOLDERS = Number(values.folders);

// How each variant changes the page's script.
const VARIANTS = {
  incremental: [],
  // The peer: the page as it would be with a full pass after every message.
  literal: [['orderedFor !== null && orderedFor === searchBox().value', 'false']],
  // The floor: the browser only receives the messages and counts them.
  'receive-only': [['function handleMessage(text) {',
    'function handleMessage(text) { window.__received = (window.__received ?? 0) + 1; '
    + 'if (window.__received === window.__listing.target) window.__listing.doneAt = performance.now(); return;']],
};

async function measure(browser, server, variant) {
  const page = await browser.newPage();
  if (VARIANTS[variant].length > 0) {
    await page.rewriteResponse('/js/tavdots.js', (text) => {
      let body = text;
      for (const [from, to] of VARIANTS[variant]) {
        if (!body.includes(from)) throw new Error(`the page no longer has ${from}`);
        body = body.replaceAll(from, to);
      }
      return body;
    });
  }
  await page.addInitScript(watchListing, DUMPS);
  await page.goto(server.url);
  await page.waitFor('window.__listing && window.__listing.doneAt !== null');
  const toLastEntry = await page.evaluate('window.__listing.doneAt');
  // Let the previews near the viewport finish, then count every rendering started.
  await sleep(3000);
  const renders = await page.evaluate(`Array.from(document.querySelectorAll('img.preview'))
    .filter((img) => img.getAttribute('src') || img.creating_svg).length`);
  // Scrolling: 200 px per frame through the gallery for two seconds (as a
  // fast wheel does), and the longest gap between two frames meanwhile.
  const scrollGap = await page.evaluate(`new Promise((resolve) => {
    let last = null;
    let gap = 0;
    const end = performance.now() + 2000;
    const step = (time) => {
      if (last !== null) gap = Math.max(gap, time - last);
      last = time;
      window.scrollBy(0, 200);
      if (time < end) requestAnimationFrame(step); else resolve(gap);
    };
    requestAnimationFrame(step);
  })`);
  await page.send('HeapProfiler.collectGarbage');
  const { usedSize } = await page.send('Runtime.getHeapUsage');
  await page.close();
  return { toLastEntry, renders, scrollGap, heapMiB: usedSize / 1048576 };
}

const server = await ViewerServer.start({ env: { TAV_DOTS_LOG: 'warn' } });
let browser;
try {
  let bytes = 0;
  for (let i = 0; i < DUMPS; i += 1) {
    const folder = `app${String(i % FOLDERS).padStart(2, '0')}`;
    const content = pipelineDot({ name: `pipeline${i}`, seed: i, targetBytes: 18000 });
    bytes += content.length;
    const target = path.join(server.dotdir, folder, `0.00.${String(i).padStart(5, '0')}-tav-launch.PAUSED_PLAYING.dot`);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(target, content);
  }
  console.log(`${DUMPS} dumps in ${FOLDERS} folders, ${(bytes / DUMPS / 1024).toFixed(1)} KiB each on average`);

  browser = await launchBareBrowser();
  // The browser keeps busy with its own start-up for a few seconds after the
  // launch; a first load, not counted, lets that pass.
  await measure(browser, server, 'incremental');
  const results = { incremental: [], literal: [], 'receive-only': [] };
  const runsOf = { incremental: RUNS, literal: PEER_RUNS, 'receive-only': RUNS };
  for (let run = 0; run < Math.max(RUNS, PEER_RUNS); run += 1) {
    // Alternate so that the machine's noise falls on all alike.
    const order = run % 2 ? ['literal', 'receive-only', 'incremental'] : ['incremental', 'receive-only', 'literal'];
    for (const variant of order.filter((v) => run < runsOf[v])) {
      const result = await measure(browser, server, variant);
      results[variant].push(result);
      console.log(`run ${run + 1} ${variant.padEnd(12)} last entry ${result.toLastEntry.toFixed(0)} ms, ${result.renders} previews rendered, `
        + `longest frame gap scrolling ${result.scrollGap.toFixed(0)} ms, heap ${result.heapMiB.toFixed(1)} MiB`);
    }
  }
  console.log(`\nmedians (${RUNS} runs, peer ${PEER_RUNS}; load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')})`);
  for (const [variant, list] of Object.entries(results).filter(([, list]) => list.length > 0)) {
    console.log(`${variant.padEnd(12)} last entry ${median(list.map((r) => r.toLastEntry)).toFixed(0)} ms, `
      + `${median(list.map((r) => r.renders))} previews rendered, longest frame gap scrolling ${median(list.map((r) => r.scrollGap)).toFixed(0)} ms, `
      + `heap ${median(list.map((r) => r.heapMiB)).toFixed(1)} MiB`);
  }
  if (PEER_RUNS > 0 && RUNS > 0) {
    const ratio = median(results.literal.map((r) => r.toLastEntry)) / median(results.incremental.map((r) => r.toLastEntry));
    console.log(`full re-sort per message / incremental placement: ${ratio.toFixed(2)}x the time to the last entry`);
  }
} finally {
  await browser?.close();
  await server.stop();
}
