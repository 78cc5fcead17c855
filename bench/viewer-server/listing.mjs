// A new page's listing of 5,000 dot files of 20 KB each (in 50 folders):
// time from opening the WebSocket to the last NewDot, beside `cat` of the
// same files, and the time until the gallery page in a real browser holds
// every entry (from the start of its navigation). The page cache is warm for
// all of them.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { cpuMs, median, openCountingViewer, startViewer } from './common.mjs';
import { launchBareBrowser } from '../gallery/bare-chromium.mjs';
import { watchListing } from '../gallery/watch-listing.mjs';

const FILES = Number(process.env.FILES ?? 5000);
const SIZE = Number(process.env.SIZE ?? 20 * 1024);
const RUNS = Number(process.env.RUNS ?? 5);

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavdots-bench-'));
const dotdir = path.join(root, 'dots');
const line = '  "element_with_a_long_name" -> "another_element" [label="caps \\"x\\""];\n';
const body = `digraph pipeline {\n${line.repeat(Math.ceil(SIZE / line.length))}`.slice(0, SIZE - 2) + '}\n';
for (let i = 0; i < FILES; i += 1) {
  const folder = path.join(dotdir, `app${i % 50}`);
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, `pipeline-${i}.dot`), body);
}
const list = execFileSync('find', [dotdir, '-name', '*.dot', '-type', 'f']).toString().trim().split('\n');

function timeCat() {
  const start = performance.now();
  execFileSync('sh', ['-c', `find '${dotdir}' -name '*.dot' -type f -print0 | xargs -0 cat > /dev/null`]);
  return performance.now() - start;
}

const viewer = await startViewer(dotdir, { root: path.join(root, 'viewer') });
async function timeListing() {
  let count = 0;
  let bytes = 0;
  let done;
  const finished = new Promise((resolve) => { done = resolve; });
  const cpuBefore = cpuMs(viewer.pid);
  const clientBefore = process.cpuUsage();
  const start = performance.now();
  const socket = await openCountingViewer(viewer.port, (n, length) => {
    count = n;
    bytes += length;
    if (count === FILES) done(performance.now() - start);
  });
  const elapsed = await finished;
  const cpu = cpuMs(viewer.pid) - cpuBefore;
  const used = process.cpuUsage(clientBefore);
  const client = Math.round((used.user + used.system) / 1000);
  socket.destroy();
  return { elapsed, bytes, cpu, client };
}

const browser = await launchBareBrowser();
async function timePage() {
  const page = await browser.newPage();
  await page.addInitScript(watchListing, FILES);
  await page.goto(`http://127.0.0.1:${viewer.port}/`);
  await page.waitFor('window.__listing && window.__listing.doneAt !== null', { interval: 20 });
  const elapsed = await page.evaluate('window.__listing.doneAt');
  await page.close();
  return elapsed;
}

console.log(`${list.length} files of ${SIZE} bytes; load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
timeCat();
await timeListing();
// The browser's own start-up work passes during a first load, not counted.
await timePage();
const cats = [];
const listings = [];
const pages = [];
const cpus = [];
for (let r = 0; r < RUNS; r += 1) {
  const cat = timeCat();
  const { elapsed, bytes, cpu, client } = await timeListing();
  const page = await timePage();
  cats.push(cat);
  listings.push(elapsed);
  pages.push(page);
  cpus.push(cpu);
  console.log(`run ${r + 1}: listing ${elapsed.toFixed(1)} ms (${(bytes / 1e6).toFixed(1)} MB; server CPU ${cpu} ms, client CPU ${client} ms), page ${page.toFixed(1)} ms, cat ${cat.toFixed(1)} ms`);
}
const listing = median(listings);
const page = median(pages);
const cat = median(cats);
console.log(`median over ${RUNS} runs (load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}): cat ${cat.toFixed(1)} ms; `
  + `bare client ${listing.toFixed(1)} ms (server CPU ${median(cpus)} ms), ratio ${(listing / cat).toFixed(2)}; `
  + `real page ${page.toFixed(1)} ms, ratio ${(page / cat).toFixed(2)} (target <= 3 for both)`);
await browser.close();
await viewer.stop();
fs.rmSync(root, { recursive: true, force: true });
