// Starts the real tav-dots-viewer binary on a free loopback port with its own
// dot directory, cache and lock directory, and talks to it over HTTP and
// WebSocket the way pages and framework processes do.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';

export const VIEWER = process.env.TAV_DOTS_VIEWER
  ?? path.resolve(import.meta.dirname, '../../../../build/viewer/tav-dots-viewer');

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

export function tempDir(prefix = 'tavdots-test-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

/** Runs the binary to its end and returns { code, stdout, stderr }. */
export function runViewer(args, { env = {}, timeoutMs = 15000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(VIEWER, args, { env: { ...process.env, ...env } });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`viewer did not end: ${stdout}${stderr}`)); }, timeoutMs);
    child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, stdout, stderr }); });
  });
}

/**
 * A running server. `dotdir` is its watched directory; `log` the output so far;
 * `exited` resolves with { code, signal } when the process ends.
 */
export class ViewerServer {
  static async start({ args = [], env = {}, dotdir, home } = {}) {
    const root = tempDir();
    const server = new ViewerServer();
    server.root = root;
    server.home = home ?? path.join(root, 'home');
    server.runtimeDir = path.join(root, 'run');
    fs.mkdirSync(server.home, { recursive: true });
    fs.mkdirSync(server.runtimeDir, { recursive: true, mode: 0o700 });
    server.dotdir = dotdir ?? path.join(root, 'dots');
    server.port = await freePort();
    server.address = '127.0.0.1';
    server.env = {
      ...process.env,
      HOME: server.home,
      XDG_CACHE_HOME: path.join(server.home, '.cache'),
      XDG_RUNTIME_DIR: server.runtimeDir,
      TAV_DOTS_LOG: 'warn,tav_dots_viewer=trace',
      ...env,
    };
    server.args = ['-a', server.address, '-p', String(server.port), '-d', server.dotdir, ...args];
    server.log = '';
    server.child = spawn(VIEWER, server.args, { env: server.env });
    server.child.stdout.on('data', (d) => { server.log += d; });
    server.child.stderr.on('data', (d) => { server.log += d; });
    server.exited = new Promise((resolve) => {
      server.child.on('exit', (code, signal) => resolve({ code, signal }));
    });
    await server.waitUntilListening();
    return server;
  }

  get url() { return `http://${this.address}:${this.port}`; }

  async waitUntilListening(timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      if (this.child.exitCode !== null) throw new Error(`viewer ended early:\n${this.log}`);
      const ok = await new Promise((resolve) => {
        const socket = net.connect(this.port, this.address);
        socket.once('connect', () => { socket.destroy(); resolve(true); });
        socket.once('error', () => resolve(false));
      });
      if (ok) return;
      if (Date.now() > deadline) throw new Error(`viewer did not listen:\n${this.log}`);
      await sleep(50);
    }
  }

  /** Resolves once the log holds `text` (a string or a RegExp). */
  async waitForLog(text, timeoutMs = 5000) {
    const deadline = Date.now() + timeoutMs;
    const found = () => (typeof text === 'string' ? this.log.includes(text) : text.test(this.log));
    while (!found()) {
      if (Date.now() > deadline) throw new Error(`log never showed ${text}:\n${this.log}`);
      await sleep(20);
    }
  }

  /** Opens a WebSocket on `route` ('/ws/' or '/snapshot/') and collects what it receives. */
  connect(route = '/ws/', options = {}) {
    const socket = new WebSocket(`ws://${this.address}:${this.port}${route}`, options);
    const client = { socket, messages: [], waiters: [] };
    socket.on('message', (data, isBinary) => {
      const text = isBinary ? data : data.toString('utf8');
      client.messages.push(text);
      client.waiters = client.waiters.filter((w) => !w());
    });
    client.opened = new Promise((resolve, reject) => {
      socket.once('open', () => resolve(client));
      socket.once('error', reject);
      socket.once('unexpected-response', (req, res) => reject(new Error(`handshake answered ${res.statusCode}`)));
    });
    client.waitForMessages = (count, timeoutMs = 5000) => new Promise((resolve, reject) => {
      const check = () => {
        if (client.messages.length >= count) { resolve(client.messages.slice(0, count)); return true; }
        return false;
      };
      if (check()) return;
      const timer = setTimeout(() => reject(new Error(`got ${client.messages.length} of ${count} messages`)), timeoutMs);
      client.waiters.push(() => { if (check()) { clearTimeout(timer); return true; } return false; });
    });
    client.close = () => new Promise((resolve) => {
      if (socket.readyState === WebSocket.CLOSED) { resolve(); return; }
      socket.once('close', resolve);
      socket.terminate();
    });
    return client;
  }

  /** Writes `content` to `name` below the dot directory under a temporary name, then renames it into place. */
  publish(name, content) {
    const target = path.join(this.dotdir, name);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    const temporary = `${target}.tmp-${process.pid}`;
    fs.writeFileSync(temporary, content);
    fs.renameSync(temporary, target);
    return target;
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGINT');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 3000);
      await this.exited;
      clearTimeout(timer);
    }
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
