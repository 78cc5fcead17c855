// A WebSocket is accepted only when the request names this server: a page of
// another site that a rebound name points at us must not read the dumps.
import assert from 'node:assert/strict';
import os from 'node:os';
import { after, before, test } from 'node:test';
import { ViewerServer, handshakeLines, rawHead } from '../support/server.mjs';

let server;
before(async () => { server = await ViewerServer.start({ args: ['--allow-host', 'Viewer.Example', '--allow-host', 'second.example'] }); });
after(() => server.stop());

const handshake = (route, host, extra = []) => [
  ...handshakeLines(route, server.port).filter((l) => !l.startsWith('Host:')),
  ...(host === null ? [] : [`Host: ${host}`]),
  ...extra,
];

test('the Host of a WebSocket handshake must name this server', async () => {
  const p = server.port;
  const cases = [
    // [Host, Origin (null: none), status]
    [`evil.example:${p}`, `http://evil.example:${p}`, 403],
    [`evil.example:${p}`, null, 403],
    [`127.0.0.1.evil.example:${p}`, `http://127.0.0.1.evil.example:${p}`, 403],
    [`localhost.evil.example:${p}`, null, 403],
    [`127.0.0.1:${p}`, `http://127.0.0.1:${p}`, 101],
    [`10.1.2.3:${p}`, null, 101],
    [`[::1]:${p}`, `http://[::1]:${p}`, 101],
    [`localhost:${p}`, `http://localhost:${p}`, 101],
    [`LOCALHOST:${p}`, null, 101],
    [`${os.hostname()}:${p}`, `http://${os.hostname()}:${p}`, 101],
    [`viewer.example:${p}`, `http://viewer.example:${p}`, 101],
    [`second.example.:${p}`, null, 101],
  ];
  for (const route of ['/ws/', '/snapshot/']) {
    for (const [host, origin, status] of cases) {
      const res = await rawHead(p, handshake(route, host, origin ? [`Origin: ${origin}`] : []));
      assert.equal(res.status, status, `${route} Host ${host} Origin ${origin}`);
    }
  }
});

test('two Origin headers are refused, whatever the first says', async () => {
  const host = `127.0.0.1:${server.port}`;
  for (const origins of [[`http://${host}`, `http://${host}`], [`http://${host}`, 'http://evil.example']]) {
    const res = await rawHead(server.port, handshake('/ws/', host, origins.map((o) => `Origin: ${o}`)));
    assert.equal(res.status, 403, origins.join(' + '));
  }
});

test('files are served whatever the Host names', async () => {
  const res = await rawHead(server.port, ['GET /index.html HTTP/1.1', `Host: evil.example:${server.port}`]);
  assert.equal(res.status, 200);
});
