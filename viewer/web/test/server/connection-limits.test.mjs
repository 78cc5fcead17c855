// Connections that send nothing, or trickle, cannot hold the server: request
// heads have a deadline, and the HTTP connections that have not become
// WebSocket sessions are bounded, the longest-waiting one closed to make room.
import assert from 'node:assert/strict';
import net from 'node:net';
import { test } from 'node:test';
import { ViewerServer, httpRequest, sleep } from '../support/server.mjs';

/** A raw connection that records when the server closed it. */
function rawConnection(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const conn = { socket, closedAt: null, data: '' };
    conn.closed = new Promise((done) => socket.on('close', () => { conn.closedAt = Date.now(); done(); }));
    socket.on('data', (d) => { conn.data += d; });
    socket.on('error', () => {});
    socket.once('connect', () => resolve(conn));
    socket.once('error', reject);
  });
}

test('request heads have a deadline; idle keep-alive connections are closed; pages stay', async () => {
  const server = await ViewerServer.start({ args: ['--header-timeout', '1'] });
  try {
    const page = await server.open('/ws/');
    const start = Date.now();
    const idle = await rawConnection(server.port);
    const trickle = await rawConnection(server.port);
    trickle.socket.write('GET / HTTP/1.1\r\nHost: a\r\n');
    const ticker = setInterval(() => trickle.socket.write('X-Slow: 1\r\n'), 200);
    const kept = await rawConnection(server.port);
    kept.socket.write('GET /index.html HTTP/1.1\r\nHost: a\r\n\r\n');
    await Promise.race([Promise.all([idle.closed, trickle.closed, kept.closed]), sleep(5000)]);
    clearInterval(ticker);
    for (const [what, conn] of [['idle', idle], ['trickling', trickle], ['keep-alive', kept]]) {
      assert.ok(conn.closedAt !== null, `${what} connection still open after 5 s`);
      assert.ok(conn.closedAt - start >= 700, `${what} connection closed after ${conn.closedAt - start} ms`);
    }
    assert.match(kept.data, /^HTTP\/1\.1 200 OK/);
    // A page is a WebSocket session by now: the deadline is not its.
    server.publish('still.dot', 'digraph still {}');
    await page.waitUntil((m) => m.includes('"name":"still.dot"'));
    await page.close();
  } finally {
    await server.stop();
  }
});

test('idle connections beyond the bound are closed to serve new ones; pages do not count', async () => {
  const server = await ViewerServer.start({ args: ['--max-http-connections', '20'] });
  try {
    const idle = [];
    for (let i = 0; i < 60; i += 1) idle.push(await rawConnection(server.port));
    const started = Date.now();
    const res = await httpRequest(server.port, { path: '/index.html' });
    assert.equal(res.status, 200);
    assert.ok(Date.now() - started < 2000, `answered after ${Date.now() - started} ms`);
    await sleep(200);
    const open = idle.filter((c) => c.closedAt === null);
    // The oldest went first: the ones still open are the newest.
    assert.ok(open.length <= 20, `${open.length} idle connections still open`);
    assert.deepEqual(open, idle.slice(idle.length - open.length));

    const pages = [];
    for (let i = 0; i < 40; i += 1) pages.push(await server.open('/ws/'));
    server.publish('all.dot', 'digraph all {}');
    await Promise.all(pages.map((p) => p.waitUntil((m) => m.includes('"name":"all.dot"'))));
    assert.equal(pages.filter((p) => p.socket.readyState !== p.socket.OPEN).length, 0);
    for (const c of idle) c.socket.destroy();
    await Promise.all(pages.map((p) => p.close()));
  } finally {
    await server.stop();
  }
});
