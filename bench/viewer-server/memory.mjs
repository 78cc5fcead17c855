// Resident memory of the viewer with 1,000 idle pages connected (an empty
// dot directory, so the sessions hold only their connections).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { median, openViewer, rssKiB, sleep, startViewer } from './common.mjs';

const SESSIONS = Number(process.env.SESSIONS ?? 1000);
const RUNS = Number(process.env.RUNS ?? 3);

async function run() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavdots-bench-'));
  const dotdir = path.join(root, 'dots');
  fs.mkdirSync(dotdir);
  const viewer = await startViewer(dotdir, { root });
  await sleep(200);
  const idle = rssKiB(viewer.pid);
  const sockets = [];
  for (let i = 0; i < SESSIONS; i += 1) sockets.push(await openViewer(viewer.port));
  await sleep(500);
  const loaded = rssKiB(viewer.pid);
  for (const s of sockets) s.terminate();
  await viewer.stop();
  fs.rmSync(root, { recursive: true, force: true });
  return { idle, loaded };
}

const results = [];
for (let r = 0; r < RUNS; r += 1) {
  const result = await run();
  results.push(result);
  console.log(`run ${r + 1}: ${(result.idle / 1024).toFixed(1)} MB without pages, ${(result.loaded / 1024).toFixed(1)} MB with ${SESSIONS}`);
}
console.log(`median over ${RUNS} runs: ${(median(results.map((x) => x.loaded)) / 1024).toFixed(1)} MB resident with ${SESSIONS} idle pages (${(median(results.map((x) => x.idle)) / 1024).toFixed(1)} MB without; target < 50 MB)`);
