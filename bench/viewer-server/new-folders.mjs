// Dumps renamed into folders made a moment before: of TRIES tries (make a
// folder, write x.dot.tmp, rename it to x.dot), how many an open page never
// received, and how many it received twice. Run once on an idle machine and
// once with LOAD processes keeping the CPUs busy.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openViewer, sleep, startViewer } from './common.mjs';

const TRIES = Number(process.env.TRIES ?? 10000);
const LOAD = Number(process.env.LOAD ?? 0);

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavdots-bench-'));
const dotdir = path.join(root, 'dots');
fs.mkdirSync(dotdir);
const viewer = await startViewer(dotdir, { root });
const counts = new Map();
let markerSeen = null;
const marker = new Promise((resolve) => { markerSeen = resolve; });
const page = await openViewer(viewer.port, (data) => {
  const message = JSON.parse(data.toString());
  if (message.type !== 'NewDot') return;
  if (message.name === 'marker.dot') markerSeen();
  counts.set(message.name, (counts.get(message.name) ?? 0) + 1);
});

// Bounded CPU load: busy processes that end with the run.
const load = [];
for (let i = 0; i < LOAD; i += 1) load.push(spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
await sleep(LOAD ? 500 : 0);

const loadBefore = os.loadavg()[0];
const started = Date.now();
for (let i = 0; i < TRIES; i += 1) {
  const folder = path.join(dotdir, `f${i}`);
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'x.dot.tmp'), `digraph f${i} {}`);
  fs.renameSync(path.join(folder, 'x.dot.tmp'), path.join(folder, 'x.dot'));
}
const elapsed = Date.now() - started;
fs.writeFileSync(path.join(dotdir, 'marker.tmp'), 'digraph marker {}');
fs.renameSync(path.join(dotdir, 'marker.tmp'), path.join(dotdir, 'marker.dot'));
await Promise.race([marker, sleep(60000)]);
for (const p of load) p.kill();

let missed = 0;
let repeated = 0;
for (let i = 0; i < TRIES; i += 1) {
  const n = counts.get(`f${i}/x.dot`) ?? 0;
  if (n === 0) missed += 1;
  if (n > 1) repeated += 1;
}
page.terminate();
await viewer.stop();
fs.rmSync(root, { recursive: true, force: true });
console.log(`${TRIES} tries in ${elapsed} ms with ${LOAD} busy processes (load average ${loadBefore.toFixed(1)} → ${os.loadavg()[0].toFixed(1)}): ${missed} missed, ${repeated} announced more than once`);
