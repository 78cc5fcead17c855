// Time from the rename of a dump into the watched directory to its NewDot
// reaching every one of 50 connected pages. Sequential renames; the clock
// stops at the last page's receipt.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { median, openViewer, quantile, startViewer } from './common.mjs';

const VIEWERS = Number(process.env.VIEWERS ?? 50);
const RENAMES = Number(process.env.RENAMES ?? 400);
const RUNS = Number(process.env.RUNS ?? 5);
const content = `digraph pipeline {\n${'  "src" -> "sink" [label="x"];\n'.repeat(30)}}\n`;

async function run() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavdots-bench-'));
  const dotdir = path.join(root, 'dots');
  fs.mkdirSync(dotdir);
  const viewer = await startViewer(dotdir, { root });
  let pending = 0;
  let lastReceipt = 0;
  let wake = () => {};
  const sockets = [];
  for (let i = 0; i < VIEWERS; i += 1) {
    sockets.push(await openViewer(viewer.port, () => {
      lastReceipt = performance.now();
      pending -= 1;
      if (pending === 0) wake();
    }));
  }
  const latencies = [];
  for (let i = 0; i < RENAMES; i += 1) {
    const temporary = path.join(dotdir, `p${i}.dot.tmp`);
    fs.writeFileSync(temporary, content);
    pending = VIEWERS;
    const all = new Promise((resolve) => { wake = resolve; });
    const start = performance.now();
    fs.renameSync(temporary, path.join(dotdir, `p${i}.dot`));
    await all;
    latencies.push(lastReceipt - start);
  }
  for (const s of sockets) s.terminate();
  await viewer.stop();
  fs.rmSync(root, { recursive: true, force: true });
  latencies.sort((a, b) => a - b);
  return { p50: quantile(latencies, 0.5), p99: quantile(latencies, 0.99) };
}

const results = [];
for (let r = 0; r < RUNS; r += 1) {
  const result = await run();
  results.push(result);
  console.log(`run ${r + 1}: p50 ${result.p50.toFixed(3)} ms, p99 ${result.p99.toFixed(3)} ms`);
}
console.log(`median over ${RUNS} runs of ${RENAMES} renames to ${VIEWERS} pages: p50 ${median(results.map((x) => x.p50)).toFixed(3)} ms, p99 ${median(results.map((x) => x.p99)).toFixed(3)} ms (target p99 < 5 ms)`);
