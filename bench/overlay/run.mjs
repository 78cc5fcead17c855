// Overlay benchmark: how long a click in the gallery takes to give an
// interactive overlay for a large pipeline dump, against Viz.js laying out
// the same graph alone, and how long one highlight takes.
//
//   node bench/overlay/run.mjs [--runs N] [--elements N] [--links N]
//
// Needs the built server (TAV_DOTS_VIEWER, else build/viewer/tav-dots-viewer)
// and /usr/bin/chromium. Prints medians and the ratios; see README.md.
import { parseArgs } from 'node:util';
import { launchBrowser } from '../../viewer/web/test/support/browser.mjs';
import { ViewerServer } from '../../viewer/web/test/support/server.mjs';
import { makePipelineDot } from './make-pipeline-dot.mjs';

const { values } = parseArgs({
  options: {
    runs: { type: 'string', default: '5' },
    elements: { type: 'string', default: '300' },
    links: { type: 'string', default: '600' },
    downstream: { type: 'string', default: '100' },
    // Drawn edges through elements, so that a highlight can reach far.
    through: { type: 'string', default: 'dashed' },
  },
});
const RUNS = Number(values.runs);
const TIMEOUT = 600000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (ms) => `${ms.toFixed(1)} ms`;

// In every overlay frame: note the moment the graph container is marked as
// set up. Setup, `ready` and the page's wiring run in one task, and mutation
// observers run right after it, so this is the moment the overlay is interactive.
function watchReady() {
  if (location.pathname !== '/overlay.html') return;
  document.addEventListener('DOMContentLoaded', () => {
    const graph = document.getElementById('graph');
    new MutationObserver(() => {
      if (!window.readyAt && graph.classList.contains('graphviz-svg')) {
        window.readyAt = performance.timeOrigin + performance.now();
      }
    }).observe(graph, { attributes: true, attributeFilter: ['class'] });
  });
}

async function main() {
  const dot = makePipelineDot(Number(values.elements), Number(values.links), values.through);
  const server = await ViewerServer.start({ env: { TAV_DOTS_LOG: 'warn' } });
  const { context, close } = await launchBrowser();
  await context.addInitScript(watchReady);
  const name = 'bench/pipeline.dot';
  server.publish(name, dot);

  const layout = [];
  const cold = [];
  const warm = [];
  const frameOnly = [];
  let highlight = null;
  try {
    for (let run = 0; run < RUNS; run += 1) {
      for (const mode of ['warm', 'cold']) {
        const page = await context.newPage();
        await page.goto(`${server.url}/`);
        const entry = page.locator(`[id="${name}"]`);
        await entry.waitFor({ timeout: TIMEOUT });
        // The only folder opens by itself and the preview renders in view.
        await page.waitForFunction((id) => document.getElementById(id).querySelector('img').getAttribute('src'),
          name, { timeout: TIMEOUT });

        if (mode === 'cold') {
          // Layout alone, on the same page and graph, with a renderer at hand.
          layout.push(await page.evaluate(async (id) => {
            const content = document.getElementById(id).querySelector('img').dot_info.content;
            const renderer = await window.instance();
            const start = performance.now();
            renderer.renderSVGElement(content);
            return performance.now() - start;
          }, name));
          // Forget the rendered preview so that the click renders it again.
          await page.evaluate((id) => document.getElementById(id).querySelector('img').removeAttribute('src'), name);
        }

        await page.evaluate(() => {
          document.addEventListener('click', () => {
            window.clickAt = performance.timeOrigin + performance.now();
          }, { capture: true, once: true });
        });
        await entry.locator('h2').click();
        const frame = await waitForFrame(page);
        await frame.waitForFunction(() => window.readyAt, null, { timeout: TIMEOUT, polling: 50 });
        const clickAt = await page.evaluate(() => window.clickAt);
        const { readyAt, startAt } = await frame.evaluate(() => ({ readyAt: window.readyAt, startAt: performance.timeOrigin }));
        (mode === 'cold' ? cold : warm).push(readyAt - clickAt);
        if (mode === 'warm') frameOnly.push(readyAt - startAt);

        if (!highlight && mode === 'warm') {
          highlight = await measureHighlight(frame, Number(values.downstream), RUNS * 2 + 1);
        }
        await page.close();
      }
      process.stderr.write(`run ${run + 1}/${RUNS}: layout ${fmt(layout.at(-1))}, cold ${fmt(cold.at(-1))}, warm ${fmt(warm.at(-1))}\n`);
    }
  } finally {
    await close();
    await server.stop();
  }

  const m = { layout: median(layout), cold: median(cold), warm: median(warm), frame: median(frameOnly) };
  console.log(`graph: ${values.elements} elements, ${values.links} links, edges through elements ${values.through}, ${dot.length} bytes of DOT; ${RUNS} runs`);
  console.log(`Viz.js layout alone (renderSVGElement)          median ${fmt(m.layout)}`);
  console.log(`click -> overlay ready, preview not yet rendered median ${fmt(m.cold)}  ratio ${(m.cold / m.layout).toFixed(2)} (target <= 1.5)`);
  console.log(`click -> overlay ready, preview already rendered median ${fmt(m.warm)}  ratio ${(m.warm / m.layout).toFixed(2)}`);
  console.log(`  of which overlay page load -> ready            median ${fmt(m.frame)}`);
  console.log(`highlight on a node with ${highlight.downstream} nodes downstream (${highlight.setSize} groups in the set, ${highlight.total} in the graph):`);
  console.log(`  click handler (search, dim, bring to front)    median ${fmt(highlight.handler)} (target < 100 ms)`);
  console.log(`    search ${fmt(highlight.search)}, dimming ${fmt(highlight.dim)}, bringing to front ${fmt(highlight.front)} (medians, timed apart)`);
  console.log(`  until the next frame is drawn                   median ${fmt(highlight.painted)}`);
  console.log(`  Escape (restore everything)                     median ${fmt(highlight.restore)}`);
}

async function waitForFrame(page) {
  for (;;) {
    const frame = page.frames().find((f) => f.url().includes('/overlay.html?'));
    if (frame) return frame;
    await page.waitForTimeout(10);
  }
}

// Picks the pad node whose downstream set is nearest `wanted` nodes and
// times the node-click highlight on it.
function measureHighlight(frame, wanted, runs) {
  return frame.evaluate(async ({ wanted, runs }) => {
    const gv = $('#graph').data('graphviz.svg');
    let best = null;
    gv.nodes().each(function () {
      const n = gv.linkedFrom(this, false).length;
      if (!best || Math.abs(n - wanted) < Math.abs(best.n - wanted)) best = { node: this, n };
    });
    const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const handler = [];
    const painted = [];
    const restore = [];
    for (let i = 0; i < runs; i += 1) {
      await nextFrame();
      const start = performance.now();
      $(best.node).trigger('click');
      handler.push(performance.now() - start);
      await nextFrame();
      painted.push(performance.now() - start);
      const escape = performance.now();
      document.dispatchEvent(new KeyboardEvent('keyup', { key: 'Escape', bubbles: true }));
      restore.push(performance.now() - escape);
    }
    // The parts of the handler, timed one by one.
    const parts = { search: [], dim: [], front: [] };
    for (let i = 0; i < runs; i += 1) {
      await nextFrame();
      let start = performance.now();
      const $set = $([...new Set([best.node, ...gv.linkedFrom(best.node, true).get(), ...gv.linkedTo(best.node, true).get()])]);
      parts.search.push(performance.now() - start);
      start = performance.now();
      gv.highlight($set, true);
      parts.dim.push(performance.now() - start);
      start = performance.now();
      gv.bringToFront($set);
      parts.front.push(performance.now() - start);
      await nextFrame();
      gv.highlight();
    }
    const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
    const set = $(best.node).add(gv.linkedFrom(best.node, true)).add(gv.linkedTo(best.node, true));
    return {
      downstream: best.n,
      setSize: set.length,
      total: gv.nodes().length + gv.edges().length,
      handler: median(handler),
      painted: median(painted),
      restore: median(restore),
      search: median(parts.search),
      dim: median(parts.dim),
      front: median(parts.front),
    };
  }, { wanted, runs });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
