// The overlay's tools on large dumps, in headless chromium against the real
// tav-dots-viewer, each beside a peer measured in the same run:
//
// - highlight across elements (the whole stream through a pad) on 300- and
//   1,000-element dumps, against the one-hop highlight as the plug-in's
//   search finds it (every edge scanned for every node reached);
// - find, per keystroke, on the 1,000-element dump;
// - comparison of two 300-element dumps, from the request to the marked
//   graph and the filled panel, both dumps already laid out;
// - PNG export of the 300-element dump.
//
//   node bench/overlay/features.mjs [--runs N]
//
// Needs the built server (TAV_DOTS_VIEWER, else build/viewer/tav-dots-viewer)
// and /usr/bin/chromium. Prints medians; see README.md.
import os from 'node:os';
import { parseArgs } from 'node:util';
import { launchBrowser } from '../../viewer/web/test/support/browser.mjs';
import { ViewerServer } from '../../viewer/web/test/support/server.mjs';
import { makePipelineDot } from './make-pipeline-dot.mjs';

const { values } = parseArgs({ options: { runs: { type: 'string', default: '9' } } });
const RUNS = Number(values.runs);
const TIMEOUT = 600000;
const fmt = (ms) => `${ms.toFixed(1)} ms`;
const EARLIER = 'features/0.00.01.000000000-p300.dot';
const LATER = 'features/0.00.02.000000000-p300.dot';

/**
 * A later dump of the same pipeline: some elements change state, some
 * properties and caps change, a few links go and one element is renamed
 * (removed and added). Deterministic.
 */
export function laterDump(dot) {
  let n = 0;
  return dot.split('\n').map((line) => {
    n += 1;
    if (/label="Tav/.test(line) && n % 7 === 0) return line.replace('\\n[>]', '\\n[=] -> [>]');
    if (/label="Tav/.test(line) && n % 11 === 0) return line.replace('parent=(TavPipeline)', 'parent=(TavBin)');
    if (/->.*label="video\/x-raw/.test(line) && n % 5 === 0) return line.replace('1920', '1280');
    if (/^\s+\S+ -> \S+ \[label/.test(line) && n % 17 === 0) return '';
    if (/label="TavQueue\\nqueue(\d+)\\n/.test(line) && n % 3 === 0) return line.replace(/\\nqueue(\d+)\\n/, '\\nrenamed$1\\n');
    return line;
  }).join('\n');
}

async function openOverlay(context, server, name) {
  const page = await context.newPage();
  await page.goto(`${server.url}/?pipeline=${encodeURIComponent(name)}`);
  let frame = null;
  const deadline = Date.now() + TIMEOUT;
  while (!frame) {
    frame = page.frames().find((f) => f.url().includes('/overlay.html?'));
    if (!frame && Date.now() > deadline) throw new Error('no overlay');
    if (!frame) await page.waitForTimeout(50);
  }
  await frame.waitForFunction(() => document.querySelector('#graph.graphviz-svg svg'), null, { timeout: TIMEOUT, polling: 100 });
  return { page, frame };
}

// Times the whole-stream highlight (first click of a fresh highlighter,
// which reads the source and indexes the links, then later clicks) and the
// one-hop highlight of the plug-in's search on pads across the graph.
function measureHighlight(frame, runs) {
  return frame.evaluate(async (runs) => {
    const gv = $('#graph').data('graphviz.svg');
    const svgUrl = new URLSearchParams(location.search).get('svg');
    const source = () => GalleryDumps.ofParent().shownEntry(svgUrl).record.content;
    const nodes = gv.nodes().get();
    const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
    const first = [];
    const stream = [];
    const streamSize = [];
    const oneHop = [];
    for (let i = 0; i < runs; i += 1) {
      const node = nodes[Math.floor((i + 0.5) * nodes.length / runs)];
      const name = node.getAttribute('data-name');
      await nextFrame();
      // The overlay's own highlighter read the text already: read it anew.
      PipelineDump.kept.delete(source());
      let start = performance.now();
      const fresh = new StreamHighlighter(gv, source);
      fresh.select([name], true);
      first.push(performance.now() - start);
      gv.highlight();
      await nextFrame();
      start = performance.now();
      streamSize.push(fresh.select([name], true).length);
      stream.push(performance.now() - start);
      gv.highlight();
      await nextFrame();
      start = performance.now();
      const $set = $([...new Set([node, ...gv.linkedFrom(node, true).get(), ...gv.linkedTo(node, true).get()])]);
      gv.highlight($set, true);
      gv.bringToFront($set);
      oneHop.push(performance.now() - start);
      gv.highlight();
    }
    return {
      groups: gv.nodes().length + gv.edges().length,
      first: median(first),
      stream: median(stream),
      streamSize: median(streamSize),
      oneHop: median(oneHop),
    };
  }, runs);
}

// Types `query` into the find box one key at a time and times each search.
function measureFind(frame, query, runs) {
  return frame.evaluate(async ({ query, runs }) => {
    const gv = $('#graph').data('graphviz.svg');
    const finder = new GraphFinder(gv);
    finder.build();
    finder.open();
    const times = [];
    let matches = 0;
    for (let run = 0; run < runs; run += 1) {
      finder.$input.val('');
      finder.search('');
      for (let i = 1; i <= query.length; i += 1) {
        const start = performance.now();
        finder.$input.val(query.slice(0, i)).trigger('input');
        times.push(performance.now() - start);
        matches = finder.matches.length;
      }
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    finder.close();
    finder.$box.remove();
    const s = [...times].sort((a, b) => a - b);
    return { median: s[Math.floor(s.length / 2)], worst: s[s.length - 1], matches, first: times[0] };
  }, { query, runs });
}

// Times the comparison with the previous dump as "c" starts it: once the
// overlay has read that dump ahead while idle, and without (its graph read
// from its laid-out preview and its text parsed on the request; the shown
// dump's text is read by then, for the highlight).
function measureComparison(frame, earlier, runs) {
  return frame.evaluate(async ({ earlier, runs }) => {
    const gv = $('#graph').data('graphviz.svg');
    const gallery = GalleryDumps.ofParent();
    const svgUrl = new URLSearchParams(location.search).get('svg');
    const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
    const ahead = [];
    const cold = [];
    const untilDrawn = [];
    let changes = 0;
    for (let i = 0; i < runs; i += 1) {
      for (const readAhead of [true, false]) {
        const view = new CompareView(gv, gallery, () => gallery.shownEntry(svgUrl));
        if (readAhead) {
          await view.prepare();
          if (!view.prepared || !view.prepared.svg) throw new Error('nothing read ahead');
        } else {
          PipelineDump.kept.delete(gallery.entry(earlier).record.content);
        }
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        const start = performance.now();
        await view.enter(earlier);
        (readAhead ? ahead : cold).push(performance.now() - start);
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        if (readAhead) untilDrawn.push(performance.now() - start);
        changes = view.comparison.changes.length;
        view.leave();
      }
    }
    return { median: median(ahead), cold: median(cold), drawn: median(untilDrawn), changes };
  }, { earlier, runs });
}

function measurePng(frame, runs) {
  return frame.evaluate(async (runs) => {
    const gv = $('#graph').data('graphviz.svg');
    const exporter = new GraphExporter(gv, { isDark: () => document.body.classList.contains('dark-graph') });
    const times = [];
    const layouts = [];
    let bytes = 0;
    for (let i = 0; i < runs; i += 1) {
      let start = performance.now();
      bytes = (await exporter.renderPng()).size;
      times.push(performance.now() - start);
      // The peer: the same page serializing the graph for "Save SVG".
      start = performance.now();
      GraphExporter.svgMarkup(gv.$svg[0]);
      layouts.push(performance.now() - start);
    }
    const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
    return { median: median(times), svg: median(layouts), bytes };
  }, runs);
}

// The peer of the comparison: laying out one of the two dumps with Viz.js.
function measureLayout(page, name) {
  return page.evaluate(async (id) => {
    const content = document.getElementById(id).querySelector('img').dot_info.content;
    const renderer = await window.instance();
    const start = performance.now();
    renderer.renderSVGElement(content);
    return performance.now() - start;
  }, name);
}

async function main() {
  const server = await ViewerServer.start({ env: { TAV_DOTS_LOG: 'warn' } });
  const { context, close } = await launchBrowser();
  const load = [];
  const dot300 = makePipelineDot(300, 600, 'invis');
  const dot1000 = makePipelineDot(1000, 2000, 'invis');
  // Two dumps of one pipeline, the later one shown.
  server.publish(EARLIER, dot300);
  server.publish(LATER, laterDump(dot300));
  server.publish('features/p1000.dot', dot1000);
  try {
    const results = {};
    for (const [label, name] of [['300', LATER], ['1000', 'features/p1000.dot']]) {
      load.push(os.loadavg()[0]);
      const { page, frame } = await openOverlay(context, server, name);
      results[label] = { highlight: await measureHighlight(frame, RUNS) };
      if (label === '1000') {
        results[label].find = await measureFind(frame, 'videoconvert', RUNS);
      } else {
        // The earlier dump is laid out too: its preview, as the gallery renders it.
        await page.evaluate(async (id) => {
          const img = document.getElementById(id).querySelector('img');
          const renderer = await window.instance();
          const svg = renderer.renderSVGElement(img.dot_info.content);
          img.src = URL.createObjectURL(new Blob([new XMLSerializer().serializeToString(svg)], { type: 'image/svg+xml' }));
        }, EARLIER);
        results[label].compare = await measureComparison(frame, EARLIER, RUNS);
        results[label].layout = await measureLayout(page, EARLIER);
        results[label].png = await measurePng(frame, Math.min(RUNS, 5));
      }
      await page.close();
      load.push(os.loadavg()[0]);
    }

    console.log(`${RUNS} runs; load average (1 min) ${Math.min(...load).toFixed(1)} to ${Math.max(...load).toFixed(1)}`);
    for (const label of ['300', '1000']) {
      const h = results[label].highlight;
      console.log(`${label} elements (${h.groups} node and edge groups):`);
      console.log(`  highlight across elements, click handler        median ${fmt(h.stream)} (set of ${h.streamSize} groups; target < 100 ms)`);
      console.log(`    first click of the graph (reads the source, indexes the links) median ${fmt(h.first)}`);
      console.log(`  peer: one-hop highlight by the plug-in's search   median ${fmt(h.oneHop)}  ratio ${(h.stream / h.oneHop).toFixed(2)}`);
    }
    const f = results['1000'].find;
    console.log(`find on 1000 elements, per keystroke of "videoconvert": median ${fmt(f.median)}, worst ${fmt(f.worst)} (first keystroke, which reads the texts: ${fmt(f.first)}); ${f.matches} matches; target < 50 ms`);
    const c = results['300'].compare;
    console.log(`comparison of two 300-element dumps, both laid out, read ahead: median ${fmt(c.median)} (${c.changes} changes; target < 300 ms)`);
    console.log(`  until the next frame is drawn                   median ${fmt(c.drawn)}`);
    console.log(`  not read ahead                                  median ${fmt(c.cold)}`);
    console.log(`  peer: Viz.js layout of one of them              ${fmt(results['300'].layout)}  ratio ${(c.median / results['300'].layout).toFixed(2)}`);
    const p = results['300'].png;
    console.log(`PNG export of 300 elements: median ${fmt(p.median)} (${p.bytes} bytes; target < 1000 ms)`);
    console.log(`  peer: serializing the SVG for Save SVG          median ${fmt(p.svg)}  ratio ${(p.median / p.svg).toFixed(1)}`);
  } finally {
    await close();
    await server.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
