// Request latency of the viewer while a client holds IDLE idle TCP
// connections to it (20,000 by default, opened by HOLDERS child processes
// so that no process needs more descriptors than `ulimit -n` gives), beside
// the same requests without them. Each request is GET /index.html on a new
// connection, REQUESTS of them one after another.
import { spawn } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import fs from 'node:fs';
import path from 'node:path';
import { median, quantile, sleep, startViewer } from './common.mjs';

if (process.argv[2] === '--hold') {
  // A holder: opens COUNT connections, reports how many stay open, and
  // keeps them until it is killed.
  const [port, count] = process.argv.slice(3).map(Number);
  const sockets = [];
  let closed = 0;
  const open = () => new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.on('error', () => {});
    s.on('close', () => { closed += 1; });
    s.once('connect', () => resolve(s));
    s.once('error', () => resolve(null));
  });
  for (let i = 0; i < count; i += 500) {
    const batch = await Promise.all(Array.from({ length: Math.min(500, count - i) }, open));
    sockets.push(...batch.filter(Boolean));
  }
  await sleep(1000);
  process.stdout.write(`${JSON.stringify({ opened: sockets.length, closedByServer: closed })}\n`);
  setInterval(() => {}, 1 << 30);
} else {
  const IDLE = Number(process.env.IDLE ?? 20000);
  const HOLDERS = Number(process.env.HOLDERS ?? 2);
  const REQUESTS = Number(process.env.REQUESTS ?? 200);

  const request = (port) => new Promise((resolve) => {
    const started = process.hrtime.bigint();
    const req = http.get({ host: '127.0.0.1', port, path: '/index.html', agent: false, timeout: 5000 }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode === 200 ? Number(process.hrtime.bigint() - started) / 1e6 : null));
    });
    req.on('timeout', () => { req.destroy(); resolve(null); });
    req.on('error', () => resolve(null));
  });
  const measure = async (port) => {
    const times = [];
    let failed = 0;
    for (let i = 0; i < REQUESTS; i += 1) {
      const t = await request(port);
      if (t === null) failed += 1; else times.push(t);
    }
    times.sort((a, b) => a - b);
    return { median: median(times), p99: quantile(times, 0.99), failed };
  };

  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavdots-bench-'));
  const dotdir = path.join(root, 'dots');
  fs.mkdirSync(dotdir);
  const viewer = await startViewer(dotdir, { root });
  const quiet = await measure(viewer.port);

  const holders = [];
  const reports = [];
  for (let h = 0; h < HOLDERS; h += 1) {
    const child = spawn(process.execPath, [import.meta.filename, '--hold', String(viewer.port), String(Math.ceil(IDLE / HOLDERS))], { stdio: ['ignore', 'pipe', 'inherit'] });
    holders.push(child);
    reports.push(new Promise((resolve) => child.stdout.once('data', (d) => resolve(JSON.parse(d)))));
  }
  const held = await Promise.all(reports);
  const serverFds = fs.readdirSync(`/proc/${viewer.pid}/fd`).length;
  const loaded = await measure(viewer.port);
  for (const child of holders) child.kill();
  await viewer.stop();
  fs.rmSync(root, { recursive: true, force: true });

  const ms = (x) => (x === undefined ? 'n/a' : `${x.toFixed(2)} ms`);
  const opened = held.reduce((n, r) => n + r.opened, 0);
  const closed = held.reduce((n, r) => n + r.closedByServer, 0);
  console.log(`ulimit -n: ${fs.readFileSync('/proc/self/limits', 'utf8').match(/Max open files\s+(\d+)/)[1]}; load average ${os.loadavg()[0].toFixed(1)}`);
  console.log(`without idle connections: median ${ms(quiet.median)}, p99 ${ms(quiet.p99)}, ${quiet.failed} of ${REQUESTS} failed`);
  console.log(`with ${opened} idle connections opened (${closed} closed by the server, ${serverFds} descriptors open in the server): median ${ms(loaded.median)}, p99 ${ms(loaded.p99)}, ${loaded.failed} of ${REQUESTS} failed`);
  if (loaded.median !== undefined && quiet.median) console.log(`ratio of medians: ${(loaded.median / quiet.median).toFixed(2)}`);
}
