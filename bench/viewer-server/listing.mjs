// A new page's listing of 5,000 dot files of 20 KB each (in 50 folders):
// time from opening the WebSocket to the last NewDot, beside `cat` of the
// same files. The page cache is warm for both.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { cpuMs, median, openCountingViewer, startViewer } from './common.mjs';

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

console.log(`${list.length} files of ${SIZE} bytes`);
timeCat();
await timeListing();
const cats = [];
const listings = [];
const cpus = [];
for (let r = 0; r < RUNS; r += 1) {
  const cat = timeCat();
  const { elapsed, bytes, cpu, client } = await timeListing();
  cats.push(cat);
  listings.push(elapsed);
  cpus.push(cpu);
  console.log(`run ${r + 1}: listing ${elapsed.toFixed(1)} ms (${(bytes / 1e6).toFixed(1)} MB; server CPU ${cpu} ms, client CPU ${client} ms), cat ${cat.toFixed(1)} ms`);
}
const listing = median(listings);
const cat = median(cats);
console.log(`median over ${RUNS} runs: listing ${listing.toFixed(1)} ms (server CPU ${median(cpus)} ms), cat ${cat.toFixed(1)} ms, ratio ${(listing / cat).toFixed(2)} (target <= 3)`);
await viewer.stop();
fs.rmSync(root, { recursive: true, force: true });
