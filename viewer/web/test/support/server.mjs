// Starts the real tav-dots-viewer binary on a free loopback port with its own
// dot directory, cache and lock directory, and talks to it over HTTP and
// WebSocket the way pages and framework processes do.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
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

/**
 * An environment that isolates a viewer process: its own home, cache and
 * lock directory below `root`, so that tests never share an instance lock.
 */
export function isolatedEnv(root, extra = {}) {
  const home = path.join(root, 'home');
  const runtimeDir = path.join(root, 'run');
  fs.mkdirSync(home, { recursive: true });
  fs.mkdirSync(runtimeDir, { recursive: true, mode: 0o700 });
  return {
    ...process.env,
    HOME: home,
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: runtimeDir,
    TAV_DOTS_LOG: 'warn,tav_dots_viewer=trace',
    ...extra,
  };
}

/** Runs the binary to its end and returns { code, signal, stdout, stderr }. */
export function runViewer(args, { env = {}, cwd, timeoutMs = 15000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(VIEWER, args, { env: { ...process.env, ...env }, cwd });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`viewer did not end: ${stdout}${stderr}`)); }, timeoutMs);
    child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, stdout, stderr }); });
  });
}

/**
 * Writes an executable that stands in for the web browser: it appends the
 * number of its arguments and the first one ("1 http://...") as a line to
 * `record`. Point BROWSER at the returned path.
 */
export function fakeBrowser(dir) {
  const script = path.join(dir, 'browser.sh');
  const record = path.join(dir, 'browser.log');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s %s\\n' "$#" "$1" >> '${record}'\n`, { mode: 0o755 });
  return { script, record, lines: () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').filter(Boolean) : []) };
}

/** Polls `check` until it returns a truthy value. */
export async function waitFor(check, what, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

/** Creation time in whole milliseconds as the server reports it (statx birth time, truncated). */
export function birthMs(file) {
  return Number(fs.statSync(file, { bigint: true }).birthtimeNs / 1000000n);
}

/** The exact text of a NewDot message: compact, members in byte order. */
export function newDotText(name, content, creationTime) {
  return `{"content":${JSON.stringify(content)},"creation_time":${creationTime},"name":${JSON.stringify(name)},"type":"NewDot"}`;
}

/** The exact text of a DotRemoved message. */
export function dotRemovedText(name, creationTime = 0) {
  return `{"creation_time":${creationTime},"name":${JSON.stringify(name)},"type":"DotRemoved"}`;
}

/** One HTTP request on its own connection; resolves with { status, reason, headers, body }. */
export function httpRequest(port, { method = 'GET', path: target = '/', headers = {}, body, host = '127.0.0.1' } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host, port, method, path: target, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({
        status: res.statusCode, reason: res.statusMessage, headers: res.headers, body: Buffer.concat(chunks),
      }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve({ status: res.statusCode, reason: res.statusMessage, headers: res.headers, body: Buffer.alloc(0) });
    });
    req.end(body);
  });
}

/**
 * Sends `lines` (the request head, without the final blank line) on a fresh
 * connection and resolves with the status line and headers of the answer.
 * Used for WebSocket handshakes, whose failures are told apart by the reason
 * phrase alone.
 */
export function rawHead(port, lines, host = '127.0.0.1', timeoutMs = 5000) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, host);
    let data = Buffer.alloc(0);
    const timer = setTimeout(() => { socket.destroy(); reject(new Error(`no answer to ${lines[0]}: ${data}`)); }, timeoutMs);
    socket.on('connect', () => socket.write(`${lines.join('\r\n')}\r\n\r\n`));
    const finish = () => {
      const end = data.indexOf('\r\n\r\n');
      if (end < 0) return false;
      const [statusLine, ...headerLines] = data.subarray(0, end).toString('latin1').split('\r\n');
      const match = /^HTTP\/1\.1 (\d{3}) ?(.*)$/.exec(statusLine);
      if (!match) { reject(new Error(`bad status line ${statusLine}`)); return true; }
      const headers = {};
      for (const line of headerLines) {
        const colon = line.indexOf(':');
        headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
      }
      clearTimeout(timer);
      socket.destroy();
      resolve({ status: Number(match[1]), reason: match[2], headers });
      return true;
    };
    socket.on('data', (d) => { data = Buffer.concat([data, d]); finish(); });
    socket.on('error', (e) => { clearTimeout(timer); reject(e); });
    socket.on('close', () => { if (!finish()) { clearTimeout(timer); reject(new Error(`connection closed without an answer to ${lines[0]}: ${data}`)); } });
  });
}

/** A complete, valid WebSocket opening handshake for `route`, to be varied by tests. */
export function handshakeLines(route, port, extra = []) {
  return [
    `GET ${route} HTTP/1.1`,
    `Host: 127.0.0.1:${port}`,
    'Upgrade: websocket',
    'Connection: Upgrade',
    'Sec-WebSocket-Version: 13',
    'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==',
    ...extra,
  ];
}

/**
 * A running server. `dotdir` is its watched directory; `log` the output so far;
 * `exited` resolves with { code, signal } when the process ends.
 */
export class ViewerServer {
  /**
   * `dotdir: null` leaves out -d, so that the server picks its default; an
   * `env` value of undefined removes that variable.
   */
  static async start({ args = [], env = {}, dotdir, root, port, address = '127.0.0.1', cwd, waitListening = true } = {}) {
    const server = new ViewerServer();
    server.root = root ?? tempDir();
    server.ownsRoot = root === undefined;
    server.env = isolatedEnv(server.root, env);
    server.home = server.env.HOME;
    server.runtimeDir = server.env.XDG_RUNTIME_DIR;
    server.dotdir = dotdir === undefined ? path.join(server.root, 'dots') : dotdir;
    server.port = port ?? await freePort();
    server.address = address;
    server.args = ['-a', server.address, '-p', String(server.port), ...(server.dotdir ? ['-d', server.dotdir] : []), ...args];
    server.log = '';
    server.stderr = '';
    server.child = spawn(VIEWER, server.args, { env: server.env, cwd });
    server.child.stdout.on('data', (d) => { server.log += d; });
    server.child.stderr.on('data', (d) => { server.log += d; server.stderr += d; });
    server.exited = new Promise((resolve) => {
      server.child.on('exit', (code, signal) => resolve({ code, signal }));
    });
    if (waitListening) await server.waitUntilListening();
    return server;
  }

  get url() { return `http://${this.address}:${this.port}`; }

  async waitUntilListening(timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      if (this.child.exitCode !== null || this.child.signalCode !== null) throw new Error(`viewer ended early:\n${this.log}`);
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

  /** Resolves once the log holds `text` (a string or a RegExp), looking only past offset `from`. */
  async waitForLog(text, timeoutMs = 5000, from = 0) {
    const deadline = Date.now() + timeoutMs;
    const found = () => {
      const log = this.log.slice(from);
      return typeof text === 'string' ? log.includes(text) : text.test(log);
    };
    while (!found()) {
      if (Date.now() > deadline) throw new Error(`log never showed ${text}:\n${this.log}`);
      await sleep(20);
    }
  }

  /** Log lines that contain `text`. */
  logLines(text) {
    return this.log.split('\n').filter((line) => line.includes(text));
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
      const timer = setTimeout(() => reject(new Error(`got ${client.messages.length} of ${count} messages: ${client.messages.join('\n').slice(0, 2000)}`)), timeoutMs);
      client.waiters.push(() => { if (check()) { clearTimeout(timer); return true; } return false; });
    });
    /** Resolves with every message up to and including the first one that `match` accepts. */
    client.waitUntil = (match, timeoutMs = 5000) => new Promise((resolve, reject) => {
      const check = () => {
        const index = client.messages.findIndex(match);
        if (index >= 0) { resolve(client.messages.slice(0, index + 1)); return true; }
        return false;
      };
      if (check()) return;
      const timer = setTimeout(() => reject(new Error(`no matching message among ${client.messages.length}: ${client.messages.join('\n').slice(0, 2000)}`)), timeoutMs);
      client.waiters.push(() => { if (check()) { clearTimeout(timer); return true; } return false; });
    });
    client.send = (text) => new Promise((resolve, reject) => socket.send(text, (e) => (e ? reject(e) : resolve())));
    client.close = () => new Promise((resolve) => {
      if (socket.readyState === WebSocket.CLOSED) { resolve(); return; }
      socket.once('close', resolve);
      socket.terminate();
    });
    return client;
  }

  /** Connects and waits for the handshake to succeed. */
  async open(route = '/ws/', options = {}) {
    const client = this.connect(route, options);
    await client.opened;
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
    if (this.ownsRoot) fs.rmSync(this.root, { recursive: true, force: true });
  }
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
