// Headless chromium driven over a bare DevTools connection that enables no
// domain it does not need. Playwright turns on network reporting for every
// page, and with it chromium copies the text of every WebSocket message into
// a DevTools event: for a listing of 48 MB that is more work than the page's
// own. A page measured here runs as it would in a user's browser.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { CHROMIUM } from '../../viewer/web/test/support/browser.mjs';

// The web client's packages hold the WebSocket client.
const WebSocket = createRequire(new URL('../../viewer/web/package.json', import.meta.url))('ws');

const FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/** One DevTools connection to the browser, with its target sessions (flat mode). */
class Connection {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Map();
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString());
      if (message.id !== undefined) {
        const { resolve, reject } = this.pending.get(message.id);
        this.pending.delete(message.id);
        if (message.error) reject(new Error(`${message.error.message} (${message.error.code})`));
        else resolve(message.result);
      } else {
        for (const listener of this.listeners.get(message.method) ?? []) listener(message.params, message.sessionId);
      }
    });
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    this.socket.send(JSON.stringify({ id, method, params, sessionId }));
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
  }

  on(method, listener) {
    if (!this.listeners.has(method)) this.listeners.set(method, []);
    this.listeners.get(method).push(listener);
  }
}

/** A page of the bare browser. */
class BarePage {
  constructor(connection, targetId, sessionId) {
    this.connection = connection;
    this.targetId = targetId;
    this.sessionId = sessionId;
    this.rewrites = [];
  }

  send(method, params = {}) {
    return this.connection.send(method, params, this.sessionId);
  }

  /** Runs `fn(arg)` in every document of this page before its own scripts. */
  async addInitScript(fn, arg) {
    await this.send('Page.addScriptToEvaluateOnNewDocument', { source: `(${fn})(${JSON.stringify(arg)})` });
  }

  /** Serves the URLs that end with `suffix` with `rewrite(original text)`. */
  async rewriteResponse(suffix, rewrite) {
    this.rewrites.push({ suffix, rewrite });
    await this.send('Fetch.enable', { patterns: this.rewrites.map((r) => ({ urlPattern: `*${r.suffix}`, requestStage: 'Response' })) });
  }

  async onPaused({ requestId, request, responseStatusCode, responseHeaders }) {
    const rule = this.rewrites.find((r) => request.url.endsWith(r.suffix));
    const { body, base64Encoded } = await this.send('Fetch.getResponseBody', { requestId });
    const text = base64Encoded ? Buffer.from(body, 'base64').toString('utf8') : body;
    await this.send('Fetch.fulfillRequest', {
      requestId,
      responseCode: responseStatusCode,
      responseHeaders: responseHeaders.filter((h) => !/^(content-length|etag)$/i.test(h.name)),
      body: Buffer.from(rule.rewrite(text)).toString('base64'),
    });
  }

  async goto(url) {
    await this.send('Page.navigate', { url });
  }

  /** The value of an expression evaluated in the page (promises awaited). */
  async evaluate(expression) {
    const { result, exceptionDetails } = await this.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
    return result.value;
  }

  /** Polls `expression` every `interval` ms until it is truthy. */
  async waitFor(expression, { timeout = 600000, interval = 100 } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await this.evaluate(expression);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${expression}`);
      await new Promise((resolve) => setTimeout(resolve, interval));
    }
  }

  async close() {
    await this.connection.send('Target.closeTarget', { targetId: this.targetId });
  }
}

/** Starts chromium with a fresh profile and a DevTools connection on a free port. */
export async function launchBareBrowser({ width = 1280, height = 800 } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tavdots-bare-chromium-'));
  const child = spawn(CHROMIUM, [...FLAGS, `--user-data-dir=${profile}`, '--remote-debugging-port=0',
    `--window-size=${width},${height}`, 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe'] });
  const endpoint = await new Promise((resolve, reject) => {
    let text = '';
    child.stderr.on('data', (chunk) => {
      text += chunk;
      const match = text.match(/DevTools listening on (ws:\/\/\S+)/);
      if (match) resolve(match[1]);
    });
    child.on('exit', (code) => reject(new Error(`chromium exited with ${code}: ${text}`)));
  });
  child.stderr.resume();
  const socket = new WebSocket(endpoint, { perMessageDeflate: false, maxPayload: 1 << 30 });
  await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
  const connection = new Connection(socket);
  const pages = new Map();
  connection.on('Fetch.requestPaused', (params, sessionId) => {
    pages.get(sessionId)?.onPaused(params).catch((error) => console.error(error));
  });

  return {
    async newPage() {
      const { targetId } = await connection.send('Target.createTarget', { url: 'about:blank' });
      const { sessionId } = await connection.send('Target.attachToTarget', { targetId, flatten: true });
      const page = new BarePage(connection, targetId, sessionId);
      pages.set(sessionId, page);
      await page.send('Page.enable');
      await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
      return page;
    },
    async close() {
      await connection.send('Browser.close').catch(() => {});
      await new Promise((resolve) => { if (child.exitCode !== null) resolve(); else child.once('exit', resolve); });
      socket.terminate();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}
