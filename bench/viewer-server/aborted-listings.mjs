// Resident memory of the viewer after pages leave in the middle of a large
// listing: 50 pages connect at once to a directory of about 52 MB of dumps
// and each closes its connection halfway through it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { median, openViewer, rssKiB, sleep, startViewer } from './common.mjs';

const PAGES = Number(process.env.PAGES ?? 50);
const FILES = Number(process.env.FILES ?? 520);
const SIZE = Number(process.env.SIZE ?? 100 * 1024);
const RUNS = Number(process.env.RUNS ?? 3);
// Pages leave halfway through the listing.
const LEAVE_AFTER = Number(process.env.LEAVE_AFTER ?? Math.floor(FILES / 2));

function fillDotdir(dotdir) {
  const line = '  "element_with_a_long_name" -> "another_element" [label="x"];\n';
  const content = `digraph big {\n${line.repeat(Math.ceil(SIZE / line.length))}}\n`.slice(0, SIZE - 2) + '}\n';
  for (let i = 0; i < FILES; i += 1) {
    const folder = path.join(dotdir, `app${i % 10}`);
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, `dump-${i}.dot`), content);
  }
}

async function run() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavdots-bench-'));
  const dotdir = path.join(root, 'dots');
  fillDotdir(dotdir);
  const viewer = await startViewer(dotdir, { root });
  await sleep(300);
  const idle = rssKiB(viewer.pid);
  let peak = idle;
  const left = [];
  for (let i = 0; i < PAGES; i += 1) {
    left.push(new Promise((resolve, reject) => {
      let received = 0;
      openViewer(viewer.port, function onMessage() {
        received += 1;
        if (received === LEAVE_AFTER) {
          this.terminate();
          resolve();
        }
      }).catch(reject);
    }));
  }
  const sampler = setInterval(() => { peak = Math.max(peak, rssKiB(viewer.pid)); }, 20);
  await Promise.all(left);
  await sleep(2000);
  clearInterval(sampler);
  const after = rssKiB(viewer.pid);
  await viewer.stop();
  fs.rmSync(root, { recursive: true, force: true });
  return { idle, peak, after };
}

const mb = (kib) => (kib / 1024).toFixed(1);
const results = [];
for (let r = 0; r < RUNS; r += 1) {
  const result = await run();
  results.push(result);
  console.log(`run ${r + 1}: ${mb(result.idle)} MB idle, ${mb(result.peak)} MB at the peak, ${mb(result.after)} MB 2 s after ${PAGES} pages left`);
}
console.log(`median over ${RUNS} runs: ${mb(median(results.map((x) => x.after)))} MB resident after the pages left (idle ${mb(median(results.map((x) => x.idle)))} MB, peak ${mb(median(results.map((x) => x.peak)))} MB; ${FILES} files of ${SIZE} bytes; load average ${os.loadavg()[0].toFixed(1)})`);
