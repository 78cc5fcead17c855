// The WebSocket opening handshake on /ws/ and /snapshot/: failures with their
// reason phrases, the Origin check, and the control frames of a running session.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';
import { ViewerServer, handshakeLines, rawHead, sleep } from '../support/server.mjs';

const ROUTES = ['/ws/', '/snapshot/'];

describe('WebSocket handshake', () => {
  let server;
  before(async () => { server = await ViewerServer.start(); });
  after(() => server.stop());

  // Each case removes or replaces headers of a valid handshake.
  const without = (lines, name) => lines.filter((l) => !l.toLowerCase().startsWith(`${name.toLowerCase()}:`));
  const replace = (lines, name, value) => [...without(lines, name), `${name}: ${value}`];
  const failures = [
    ['no Upgrade header', (l) => without(l, 'Upgrade'), 'No WebSocket Upgrade header found'],
    ['Upgrade other than websocket', (l) => replace(l, 'Upgrade', 'h2c'), 'No WebSocket Upgrade header found'],
    ['no Connection header', (l) => without(l, 'Connection'), 'No Connection upgrade'],
    ['Connection without upgrade', (l) => replace(l, 'Connection', 'keep-alive'), 'No Connection upgrade'],
    ['no version', (l) => without(l, 'Sec-WebSocket-Version'), 'WebSocket version header is required'],
    ['version 8', (l) => replace(l, 'Sec-WebSocket-Version', '8'), 'Unsupported WebSocket version'],
    ['no key', (l) => without(l, 'Sec-WebSocket-Key'), 'Handshake error'],
    ['no key and no version', (l) => without(without(l, 'Sec-WebSocket-Key'), 'Sec-WebSocket-Version'), 'WebSocket version header is required'],
  ];

  for (const route of ROUTES) {
    test(`${route}: invalid handshakes answer 400 with the reason of the first failing check`, async () => {
      for (const [what, vary, reason] of failures) {
        const res = await rawHead(server.port, vary(handshakeLines(route, server.port)));
        assert.equal(res.status, 400, `${what}`);
        assert.equal(res.reason, reason, `${what}`);
      }
      const plain = await rawHead(server.port, [`GET ${route}?x=1 HTTP/1.1`, `Host: 127.0.0.1:${server.port}`]);
      assert.deepEqual([plain.status, plain.reason], [400, 'No WebSocket Upgrade header found']);
    });

    test(`${route}: header values are compared without regard to case; no subprotocol is chosen`, async () => {
      const lines = replace(replace(handshakeLines(route, server.port), 'Upgrade', 'WebSocket'), 'Connection', 'keep-alive, UPGRADE');
      const res = await rawHead(server.port, [...lines, 'Sec-WebSocket-Protocol: chat']);
      assert.equal(res.status, 101);
      assert.equal(res.headers['sec-websocket-accept'], 's3pPLMBiTxaQ9kYGzzhZRbK+xOo=');
      assert.equal(res.headers['sec-websocket-protocol'], undefined);
    });

    test(`${route}: an Origin naming another host or port is refused with 403`, async () => {
      const cases = [
        // [Origin, expected status]
        [`http://127.0.0.1:${server.port}`, 101],
        [null, 101],
        [`http://evil.example:${server.port}`, 403],
        [`http://127.0.0.1:${server.port + 1}`, 403],
        [`http://localhost:${server.port}`, 403],
        ['http://127.0.0.1', 403],
      ];
      for (const [origin, status] of cases) {
        const extra = origin ? [`Origin: ${origin}`] : [];
        const res = await rawHead(server.port, [...handshakeLines(route, server.port), ...extra]);
        assert.equal(res.status, status, `Origin ${origin}`);
      }
    });
  }

  test('routes match the path exactly, ignoring the query string', async () => {
    const cases = [
      // [request target, status]
      ['/ws/?token=1', 101],
      ['/snapshot/?x', 101],
      ['/ws', 404],
      ['/snapshot', 404],
      ['/ws/x', 404],
      ['//ws/', 404],
    ];
    for (const [target, status] of cases) {
      const res = await rawHead(server.port, handshakeLines(target, server.port));
      assert.equal(res.status, status, target);
    }
  });

  test('a session answers ping with pong and a close frame with the closing handshake', async () => {
    for (const route of ROUTES) {
      const client = await server.open(route);
      const pong = new Promise((resolve) => client.socket.once('pong', (data) => resolve(data.toString())));
      client.socket.ping('are-you-there');
      assert.equal(await pong, 'are-you-there', route);
      const closed = new Promise((resolve) => client.socket.once('close', (code) => resolve(code)));
      client.socket.close(1000, 'bye');
      // ws reports the code of the server's close frame; without one it waits
      // 30 s and reports 1006.
      const code = await Promise.race([closed, sleep(3000).then(() => 'no close frame within 3 s')]);
      assert.equal(code, 1000, route);
    }
  });

  test('binary frames are dropped and the session goes on', async () => {
    const producer = await server.open('/snapshot/');
    producer.socket.send(Buffer.from('binary-frame-payload'), { binary: true });
    await producer.send('{"type":"Snapshot"}');
    // Frames of one session are handled in order: once the relay is back,
    // the binary frame has been seen and must have left no trace.
    assert.deepEqual(await producer.waitForMessages(1), ['{"type":"Snapshot"}']);
    assert.ok(!server.log.includes('binary-frame-payload'), server.log);
    await producer.close();
  });
});

test('a browser-like client from the page itself is accepted', async () => {
  const server = await ViewerServer.start();
  try {
    const socket = new WebSocket(`ws://127.0.0.1:${server.port}/ws/`, { origin: server.url });
    await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
    socket.terminate();
  } finally {
    await server.stop();
  }
});
