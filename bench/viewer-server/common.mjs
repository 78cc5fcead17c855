// Shared pieces of the viewer benchmarks: start the real binary on a loopback
// port with its own directories, open bare WebSocket clients, and summarise.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { VIEWER, freePort, sleep } from '../../viewer/web/test/support/server.mjs';

const require = createRequire(path.resolve(import.meta.dirname, '../../viewer/web/package.json'));
export const WebSocket = require('ws');

export { VIEWER, freePort, sleep };

/** Starts the viewer on 127.0.0.1 with `dotdir`; resolves once it accepts connections. */
export async function startViewer(dotdir, { root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavdots-bench-')) } = {}) {
  const port = await freePort();
  const runtime = path.join(root, 'run');
  fs.mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const child = spawn(VIEWER, ['-a', '127.0.0.1', '-p', String(port), '-d', dotdir], {
    env: { ...process.env, XDG_RUNTIME_DIR: runtime, TAV_DOTS_LOG: 'warn' },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  for (let i = 0; i < 200; i += 1) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1');
      s.once('connect', () => { s.destroy(); resolve(true); });
      s.once('error', () => resolve(false));
    });
    if (ok) break;
    await sleep(25);
  }
  return {
    port,
    pid: child.pid,
    url: `http://127.0.0.1:${port}`,
    async stop() {
      if (child.exitCode !== null) return;
      const done = new Promise((r) => child.once('exit', r));
      child.kill('SIGINT');
      await done;
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

/** Opens a viewer page's WebSocket; `onMessage(data)` sees every frame. */
export function openViewer(port, onMessage = () => {}) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(`ws://127.0.0.1:${port}/ws/`, { perMessageDeflate: false, skipUTF8Validation: true });
    socket.on('message', onMessage);
    socket.once('open', () => resolve(socket));
    socket.once('error', reject);
  });
}

export function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

export function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

export function rssKiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]);
}

/** CPU time (user + system) that process `pid` has used so far, in milliseconds. */
export function cpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  // utime and stime are fields 14 and 15 of the whole line, in clock ticks (100 per second).
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

/**
 * A bare viewer page that only counts the messages it receives, parsing no
 * more than the frame headers, so that the client costs little beside the
 * server. Calls `onMessage(count, payloadBytes)` at the last frame of each
 * message (a message may come in several frames).
 */
export function openCountingViewer(port, onMessage) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let buffer = Buffer.alloc(0);
    let upgraded = false;
    let skip = 0;
    let count = 0;
    let bytes = 0;
    socket.on('connect', () => socket.write([
      'GET /ws/ HTTP/1.1', `Host: 127.0.0.1:${port}`, 'Upgrade: websocket', 'Connection: Upgrade',
      'Sec-WebSocket-Version: 13', 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==', '', ''].join('\r\n')));
    socket.on('error', reject);
    socket.on('data', (chunk) => {
      if (skip >= chunk.length) { skip -= chunk.length; return; }
      buffer = buffer.length ? Buffer.concat([buffer, chunk.subarray(skip)]) : chunk.subarray(skip);
      skip = 0;
      if (!upgraded) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        if (!buffer.subarray(0, 12).toString().startsWith('HTTP/1.1 101')) { reject(new Error(buffer.toString())); return; }
        upgraded = true;
        buffer = buffer.subarray(end + 4);
        resolve(socket);
      }
      for (;;) {
        if (buffer.length < 2) return;
        let length = buffer[1] & 0x7f;
        let header = 2;
        if (length === 126) { if (buffer.length < 4) return; length = buffer.readUInt16BE(2); header = 4; }
        else if (length === 127) { if (buffer.length < 10) return; length = Number(buffer.readBigUInt64BE(2)); header = 10; }
        bytes += length;
        if (buffer[0] & 0x80) {
          count += 1;
          onMessage(count, bytes);
          bytes = 0;
        }
        const total = header + length;
        if (total > buffer.length) { skip = total - buffer.length; buffer = Buffer.alloc(0); return; }
        buffer = buffer.subarray(total);
      }
    });
  });
}
