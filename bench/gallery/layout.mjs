// Gallery layout benchmark: what laying graphs out costs the gallery's own
// thread, and what the kept layouts save when the gallery is opened again.
//
//   node bench/gallery/layout.mjs [--runs 3] [--elements 1000] [--links 2000] [--dumps 2000]
//                                 [--big-peers 'svg preview,main thread'] [--only big|reopen]
//
// 1. big graph: one dump of --elements elements and --links links in the
//    watched folder. From the start of its layout (its progress mark) to its
//    preview being shown, the longest task of the gallery's thread (Long
//    Tasks API) and the longest gap between two animation frames. Peers: the
//    same page showing the graph's SVG as its preview in place of the picture
//    that the worker paints ('svg preview'), and the page with the layout
//    done on its own thread, as the gallery did before ('main thread').
// 2. reopening: --dumps dumps in one folder, the gallery loaded once (the
//    previews near the viewport laid out and kept), then opened again: the
//    time until every preview in the viewport shows, the layouts started
//    (previews near the viewport that the first opening had not finished
//    count too) and how many of them were for a preview in the viewport.
//    Peer: the same reopening with the kept layouts ignored.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { ViewerServer } from '../../viewer/web/test/support/server.mjs';
import { launchBareBrowser } from './bare-chromium.mjs';
import { median } from '../viewer-server/common.mjs';
import { makePipelineDot } from '../overlay/make-pipeline-dot.mjs';
import { pipelineDot } from '../../viewer/web/test/gallery/fixtures/pipelines.mjs';

const { values } = parseArgs({
  options: {
    runs: { type: 'string', default: '3' },
    elements: { type: 'string', default: '1000' },
    links: { type: 'string', default: '2000' },
    dumps: { type: 'string', default: '2000' },
    // Which peers the big graph runs against; 'main thread' takes minutes.
    'big-peers': { type: 'string', default: 'svg preview,main thread' },
    // Only one of the two parts: 'big' or 'reopen'.
    only: { type: 'string', default: '' },
  },
});
const BIG_PEERS = values['big-peers'].split(',').filter(Boolean);
const RUNS = Number(values.runs);


// Installed before the page's scripts: long tasks, frame gaps and layouts.
function instrument() {
  window.__tasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__tasks.push([entry.startTime, entry.duration]);
  }).observe({ type: 'longtask', buffered: true });
  window.__frames = [];
  const frame = (time) => { window.__frames.push(time); requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  // The layout's span starts when the preview's progress mark appears.
  window.__layoutStart = null;
  new MutationObserver(() => {
    if (window.__layoutStart === null && document.querySelector('[data-layout="running"]')) window.__layoutStart = performance.now();
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-layout'] });
  window.__layouts = 0;
  window.__laidOut = new Set();
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (...args) {
    window.__layouts += 1;
    if (typeof args[0]?.dot === 'string') window.__laidOut.add(args[0].dot);
    return post.apply(this, args);
  };
}

// The peer of the big graph: the gallery's layout module as it was, with
// Viz.js on the page's thread.
const MAIN_THREAD_LAYOUT = `
export class LayoutError extends Error {
  constructor(message, graphviz) { super(message); this.graphviz = graphviz; }
}
export async function layOutGraph(dot, { onStart } = {}) {
  onStart?.();
  const renderer = await window.instance();
  try {
    return { svg: new XMLSerializer().serializeToString(renderer.renderSVGElement(dot)) };
  } catch (error) {
    throw new LayoutError(error.message, true);
  }
}
`;

// The peer of reopening: the layouts kept before are not found.
const FORGETFUL_CACHE = (text) => text.replace('async get(key) {', 'async get(key) { return undefined;');

async function clearKeptLayouts(page) {
  await page.evaluate(`new Promise((resolve) => { const r = indexedDB.deleteDatabase('tavdots-layouts'); r.onsuccess = r.onerror = r.onblocked = () => resolve(); })`);
}

// The peer of the picture: laid out in the worker, but shown as its SVG.
const SVG_PREVIEW = [
  'const src = preview ? URL.createObjectURL(preview) : svgUrl;',
  'const src = svgUrl;',
];

async function bigGraph(browser, server, variant) {
  const page = await browser.newPage();
  if (variant === 'main thread') await page.rewriteResponse('/js/graph-layout.js', () => MAIN_THREAD_LAYOUT);
  if (variant === 'svg preview') {
    await page.rewriteResponse('/js/gallery-previews.js', (text) => {
      if (!text.includes(SVG_PREVIEW[0])) throw new Error('gallery-previews.js no longer shows pictures as it did');
      return text.replace(...SVG_PREVIEW);
    });
  }
  await page.addInitScript(instrument);
  await page.goto(`${server.url}/overlay.html`);
  await page.waitFor('document.readyState === "complete"');
  await clearKeptLayouts(page);
  const start = Date.now();
  await page.goto(server.url);
  // Shown: loaded, decoded and two frames drawn after that, so that the
  // preview's painting counts too.
  await page.waitFor(`(() => { const img = document.querySelector('img.preview'); return img && img.getAttribute('src') && img.complete && img.naturalWidth > 0; })()`,
    { timeout: 1800000, interval: 200 });
  await page.evaluate('new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))');
  const wall = Date.now() - start;
  // From the progress mark to the shown preview: the layout's span.
  const result = await page.evaluate(`(() => {
    const start = window.__layoutStart ?? 0;
    const tasks = window.__tasks.filter(([s, d]) => s + d > start).map(([, d]) => d);
    const frames = window.__frames.filter((t) => t >= start);
    let gap = 0;
    for (let i = 1; i < frames.length; i++) gap = Math.max(gap, frames[i] - frames[i - 1]);
    return { longestTask: Math.max(0, ...tasks), longTasks: tasks.length, frameGap: gap, layouts: window.__layouts };
  })()`);
  await clearKeptLayouts(page);
  await page.close();
  return { ...result, wall };
}

// Previews of open folders that the viewport shows, and how many show a picture.
const VISIBLE = `(() => {
  const shown = Array.from(document.querySelectorAll('.toggle:checked ~ .collapsible-content img.preview')).filter((img) => {
    const r = img.getBoundingClientRect();
    return r.bottom > 0 && r.top < innerHeight;
  });
  return {
    visible: shown.length,
    rendered: shown.filter((img) => img.getAttribute('src')).length,
    laidOut: shown.filter((img) => window.__laidOut?.has(img.dot_info?.content)).length,
  };
})()`;

// False while a layout runs, else the number of layouts kept.
const SETTLED = `(async () => {
  if (document.querySelector('[data-layout="running"]')) return false;
  const db = await new Promise((resolve, reject) => {
    const open = indexedDB.open('tavdots-layouts');
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  const kept = await new Promise((resolve) => {
    const count = db.transaction('layouts').objectStore('layouts').count();
    count.onsuccess = () => resolve(count.result);
    count.onerror = () => resolve(0);
  });
  db.close();
  return kept;
})()`;

// Waits until no layout runs and the number kept has stayed the same for a second.
async function settle(page) {
  let last = -1;
  for (let tries = 0; tries < 120; tries += 1) {
    const kept = await page.evaluate(SETTLED);
    if (kept !== false && kept === last) return;
    last = kept;
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
  throw new Error('the first opening did not settle');
}

async function reopen(browser, server, variant) {
  const page = await browser.newPage();
  if (variant === 'kept layouts ignored') await page.rewriteResponse('/js/layout-cache.js', FORGETFUL_CACHE);
  await page.addInitScript(instrument);
  const start = Date.now();
  await page.goto(server.url);
  await page.waitFor(`(() => { const v = ${VISIBLE}; return v.visible > 0 && v.visible === v.rendered; })()`,
    { timeout: 600000, interval: 50 });
  const toVisible = Date.now() - start;
  const { visible, laidOut } = await page.evaluate(VISIBLE);
  const layouts = await page.evaluate('window.__layouts');
  // The first opening stays open until no layout runs and what it laid out
  // is kept, as a reader's page would before it is opened again.
  if (variant === 'first') await settle(page);
  await page.close();
  return { toVisible, visible, layouts, laidOut };
}

const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');

// Part 1.
if (values.only !== 'reopen') {
  const server = await ViewerServer.start({ env: { TAV_DOTS_LOG: 'warn' } });
  let browser;
  try {
    const dot = makePipelineDot(Number(values.elements), Number(values.links));
    fs.writeFileSync(path.join(server.dotdir, 'big.dot'), dot);
    console.log(`big graph: ${values.elements} elements, ${values.links} links, ${(dot.length / 1024).toFixed(0)} KiB; load ${load()}`);
    browser = await launchBareBrowser();
    const results = Object.fromEntries(['worker', ...BIG_PEERS].map((v) => [v, []]));
    for (let run = 0; run < RUNS; run += 1) {
      const order = Object.keys(results);
      if (run % 2) order.reverse();
      for (const variant of order) {
        const r = await bigGraph(browser, server, variant);
        results[variant].push(r);
        console.log(`run ${run + 1} ${variant.padEnd(12)} longest task ${r.longestTask.toFixed(0)} ms (${r.longTasks} over 50 ms), `
          + `longest frame gap ${r.frameGap.toFixed(0)} ms, preview after ${r.wall} ms, worker layouts ${r.layouts}`);
      }
    }
    console.log(`medians of ${RUNS}, load ${load()}:`);
    for (const [variant, list] of Object.entries(results)) {
      console.log(`  ${variant.padEnd(12)} longest task ${median(list.map((r) => r.longestTask)).toFixed(0)} ms, `
        + `longest frame gap ${median(list.map((r) => r.frameGap)).toFixed(0)} ms, preview after ${median(list.map((r) => r.wall)).toFixed(0)} ms`);
    }
    for (const peer of BIG_PEERS) {
      const ratio = median(results[peer].map((r) => r.longestTask)) / median(results.worker.map((r) => r.longestTask));
      console.log(`  longest task, ${peer} / worker: ${ratio.toFixed(1)}x`);
    }
  } finally {
    await browser?.close();
    await server.stop();
  }
}

// Part 2.
if (values.only !== 'big') {
  const server = await ViewerServer.start({ env: { TAV_DOTS_LOG: 'warn' } });
  let browser;
  try {
    const dumps = Number(values.dumps);
    for (let i = 0; i < dumps; i += 1) {
      fs.writeFileSync(path.join(server.dotdir, `0.00.${String(i).padStart(5, '0')}-tav-launch.PAUSED_PLAYING.dot`),
        pipelineDot({ name: `pipeline${i}`, seed: i, targetBytes: 18000 }));
    }
    console.log(`\nreopening: ${dumps} dumps in one folder; load ${load()}`);
    browser = await launchBareBrowser();
    const first = await reopen(browser, server, 'first');
    console.log(`first opening: ${first.visible} previews in the viewport after ${first.toVisible} ms, ${first.layouts} layouts`);
    const results = { kept: [], 'kept layouts ignored': [] };
    for (let run = 0; run < RUNS; run += 1) {
      for (const variant of run % 2 ? ['kept layouts ignored', 'kept'] : ['kept', 'kept layouts ignored']) {
        const r = await reopen(browser, server, variant);
        results[variant].push(r);
        console.log(`run ${run + 1} ${variant.padEnd(20)} ${r.visible} previews in the viewport after ${r.toVisible} ms, `
          + `${r.layouts} layouts (${r.laidOut} of them for a preview in the viewport)`);
      }
    }
    console.log(`medians of ${RUNS}, load ${load()}:`);
    for (const [variant, list] of Object.entries(results)) {
      console.log(`  ${variant.padEnd(20)} previews shown after ${median(list.map((r) => r.toVisible)).toFixed(0)} ms, `
        + `${median(list.map((r) => r.layouts))} layouts, ${median(list.map((r) => r.laidOut))} of them in the viewport`);
    }
  } finally {
    await browser?.close();
    await server.stop();
  }
}
