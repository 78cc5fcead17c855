// Where the time of one click → interactive overlay goes: a CPU profile of
// the gallery page and its overlay frame (one renderer, one JavaScript heap)
// from the click to the end of the overlay's set-up, with the moments the
// pages note on the way.
//
//   node bench/overlay/profile.mjs [--mode cold|warm] [--elements N] [--links N] [--top N]
//
// Prints a timeline of the moments, then the functions with the most time of
// their own, and the time of the heaviest call trees below the tasks. Same
// server, browser and graph as run.mjs.
import { parseArgs } from 'node:util';
import { launchBrowser } from '../../viewer/web/test/support/browser.mjs';
import { ViewerServer } from '../../viewer/web/test/support/server.mjs';
import { makePipelineDot } from './make-pipeline-dot.mjs';

const { values } = parseArgs({
  options: {
    mode: { type: 'string', default: 'cold' },
    elements: { type: 'string', default: '300' },
    links: { type: 'string', default: '600' },
    through: { type: 'string', default: 'dashed' },
    top: { type: 'string', default: '30' },
    interval: { type: 'string', default: '200' },
    // Also record a trace of the renderer's main thread and list its longest events.
    trace: { type: 'boolean', default: false },
  },
});
const TIMEOUT = 600000;

// Moments in the overlay frame, on the shared wall clock.
function watchOverlay() {
  if (location.pathname !== '/overlay.html') return;
  const now = () => performance.timeOrigin + performance.now();
  window.moments = { start: performance.timeOrigin };
  document.addEventListener('DOMContentLoaded', () => {
    window.moments.domContentLoaded = now();
    const graph = document.getElementById('graph');
    new MutationObserver(() => {
      if (!window.moments.svgInserted && graph.querySelector('svg')) window.moments.svgInserted = now();
      if (!window.moments.ready && graph.classList.contains('graphviz-svg')) window.moments.ready = now();
    }).observe(graph, { attributes: true, attributeFilter: ['class'], childList: true });
  });
}

async function main() {
  const dot = makePipelineDot(Number(values.elements), Number(values.links), values.through);
  const server = await ViewerServer.start({ env: { TAV_DOTS_LOG: 'warn' } });
  const { context, close } = await launchBrowser();
  await context.addInitScript(watchOverlay);
  const name = 'bench/pipeline.dot';
  server.publish(name, dot);
  try {
    const page = await context.newPage();
    await page.goto(`${server.url}/`);
    const entry = page.locator(`[id="${name}"]`);
    await entry.waitFor({ timeout: TIMEOUT });
    await page.waitForFunction((id) => document.getElementById(id).querySelector('img').getAttribute('src'),
      name, { timeout: TIMEOUT });
    await page.evaluate(({ id, cold }) => {
      const img = document.getElementById(id).querySelector('img');
      if (cold) img.removeAttribute('src');
      window.moments = {};
      const now = () => performance.timeOrigin + performance.now();
      new MutationObserver(() => {
        if (img.getAttribute('src') && !window.moments.previewRendered) window.moments.previewRendered = now();
      }).observe(img, { attributes: true, attributeFilter: ['src'] });
      new MutationObserver(() => {
        if (document.querySelector('iframe.internalframe') && !window.moments.frameAdded) window.moments.frameAdded = now();
      }).observe(document.body, { childList: true, subtree: true });
      document.addEventListener('click', () => { window.moments.click = now(); }, { capture: true, once: true });
    }, { id: name, cold: values.mode === 'cold' });

    const cdp = await context.newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: Number(values.interval) });
    await cdp.send('Profiler.start');
    const traceEvents = [];
    if (values.trace) {
      cdp.on('Tracing.dataCollected', ({ value }) => traceEvents.push(...value));
      await cdp.send('Tracing.start', {
        categories: 'devtools.timeline,blink,loading,v8.execute',
        transferMode: 'ReportEvents',
      });
    }
    await entry.locator('h2').click();
    let frame;
    while (!(frame = page.frames().find((f) => f.url().includes('/overlay.html?')))) await page.waitForTimeout(10);
    await frame.waitForFunction(() => window.moments && window.moments.ready, null, { timeout: TIMEOUT, polling: 50 });
    const { profile } = await cdp.send('Profiler.stop');
    if (values.trace) {
      const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
      await cdp.send('Tracing.end');
      await done;
    }

    const outer = await page.evaluate(() => window.moments);
    const inner = await frame.evaluate(() => {
      const m = { ...window.moments };
      const nav = performance.getEntriesByType('navigation')[0];
      m.responseEnd = performance.timeOrigin + nav.responseEnd;
      for (const r of performance.getEntriesByType('resource')) {
        const file = new URL(r.name).pathname.split('/').pop() || r.name;
        m[`loaded ${file}`] = performance.timeOrigin + r.responseEnd;
      }
      return m;
    });
    const moments = { ...outer, ...inner };
    const t0 = moments.click;
    console.log(`${values.mode}: ${values.elements} elements, ${values.links} links`);
    for (const [label, at] of Object.entries(moments).sort((a, b) => a[1] - b[1])) {
      console.log(`  ${(at - t0).toFixed(0).padStart(7)} ms  ${label}`);
    }
    report(profile, Number(values.top));
    if (values.trace) reportTrace(traceEvents, t0);
  } finally {
    await close();
    await server.stop();
  }
}

// The renderer main thread's complete events, the longest first, on the
// clock of the moments (trace time stamps are monotonic microseconds).
function reportTrace(events, t0) {
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const on = events.filter((e) => e.ph === 'X' && main && e.pid === main.pid && e.tid === main.tid && e.dur > 20000);
  const first = Math.min(...on.map((e) => e.ts));
  console.log('\nmain thread events over 20 ms (start relative to the first, duration)');
  on.sort((a, b) => a.ts - b.ts).forEach((e) => {
    const detail = e.args?.data?.url ?? e.args?.data?.functionName ?? e.args?.data?.type ?? '';
    console.log(`  ${((e.ts - first) / 1000).toFixed(0).padStart(7)} ms  ${(e.dur / 1000).toFixed(1).padStart(8)} ms  ${e.name} ${detail}`.slice(0, 160));
  });
}

function frameName(node) {
  const f = node.callFrame;
  const file = f.url ? f.url.split('/').pop().split('?')[0] : '';
  return `${f.functionName || '(anonymous)'} ${file}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
}

function report(profile, top) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const selfTime = new Map();
  const totalTime = new Map();
  const deltas = profile.timeDeltas;
  let all = 0;
  for (let i = 0; i < profile.samples.length; i += 1) {
    const dt = (deltas[i + 1] ?? 0) / 1000;
    all += dt;
    const leaf = byId.get(profile.samples[i]);
    const self = frameName(leaf);
    selfTime.set(self, (selfTime.get(self) ?? 0) + dt);
    // Inclusive time, each function once per sample.
    const seen = new Set();
    for (let id = leaf.id; id !== undefined; id = parent.get(id)) {
      const key = frameName(byId.get(id));
      if (seen.has(key)) continue;
      seen.add(key);
      totalTime.set(key, (totalTime.get(key) ?? 0) + dt);
    }
  }
  const print = (title, map) => {
    console.log(`\n${title}`);
    [...map.entries()].sort((a, b) => b[1] - a[1]).slice(0, top)
      .forEach(([k, v]) => console.log(`  ${v.toFixed(1).padStart(8)} ms  ${k}`));
  };
  console.log(`\nprofiled ${all.toFixed(0)} ms`);
  print('self time', selfTime);
  print('total time', totalTime);

  // The call tree, heaviest branches first, down to `min` milliseconds.
  const inclusive = new Map();
  for (let i = 0; i < profile.samples.length; i += 1) {
    const dt = (deltas[i + 1] ?? 0) / 1000;
    for (let id = profile.samples[i]; id !== undefined; id = parent.get(id)) {
      inclusive.set(id, (inclusive.get(id) ?? 0) + dt);
    }
  }
  const min = all / 200;
  console.log('\ncall tree');
  const walk = (id, depth) => {
    const t = inclusive.get(id) ?? 0;
    if (t < min || depth > 40) return;
    console.log(`  ${t.toFixed(1).padStart(8)} ms ${'  '.repeat(depth)}${frameName(byId.get(id))}`);
    const children = [...(byId.get(id).children ?? [])].sort((a, b) => (inclusive.get(b) ?? 0) - (inclusive.get(a) ?? 0));
    for (const c of children) walk(c, depth + 1);
  };
  walk(profile.nodes[0].id, 0);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
