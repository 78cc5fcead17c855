// Requests that are not well-formed HTTP/1.1 get an answer that says so, and
// the connection is closed after it.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, test } from 'node:test';
import { ViewerServer } from '../support/server.mjs';

let server;
before(async () => { server = await ViewerServer.start(); });
after(() => server.stop());

/**
 * Sends `bytes` on a fresh connection and resolves with the status of the
 * first answer and whether the server closed the connection after it.
 */
function exchange(bytes, timeoutMs = 5000) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(server.port, '127.0.0.1');
    let data = Buffer.alloc(0);
    const timer = setTimeout(() => {
      socket.destroy();
      const status = /^HTTP\/1\.\d (\d{3})/.exec(data.toString('latin1'));
      resolve({ status: status ? Number(status[1]) : null, closed: false });
    }, timeoutMs);
    socket.on('connect', () => socket.write(bytes));
    socket.on('data', (d) => { data = Buffer.concat([data, d]); });
    socket.on('error', (e) => { clearTimeout(timer); reject(e); });
    socket.on('close', () => {
      clearTimeout(timer);
      const status = /^HTTP\/1\.\d (\d{3})/.exec(data.toString('latin1'));
      resolve({ status: status ? Number(status[1]) : null, closed: true });
    });
  });
}

const head = (...lines) => `${lines.join('\r\n')}\r\n\r\n`;

test('malformed requests are answered 400, 413 or 431 and the connection closed', async () => {
  const cases = [
    // [what, request bytes, status]
    ['a request line that is not one', head('HELLO THERE'), 400],
    ['an unknown HTTP version', head('GET / HTTP/9.7', 'Host: a'), 400],
    ['a header line without a colon', head('GET / HTTP/1.1', 'Host: a', 'no colon here'), 400],
    ['HTTP/1.1 without Host', head('GET / HTTP/1.1'), 400],
    ['two Host headers', head('GET / HTTP/1.1', 'Host: a', 'Host: b'), 400],
    ['HTTP/1.0 with two Host headers', head('GET / HTTP/1.0', 'Host: a', 'Host: b'), 400],
    ['a negative Content-Length', head('POST / HTTP/1.1', 'Host: a', 'Content-Length: -1'), 400],
    ['two different Content-Lengths', head('POST / HTTP/1.1', 'Host: a', 'Content-Length: 1', 'Content-Length: 2'), 400],
    ['Content-Length with Transfer-Encoding', `${head('POST / HTTP/1.1', 'Host: a', 'Content-Length: 5', 'Transfer-Encoding: chunked')}0\r\n\r\n`, 400],
    ['a chunk size that is not hexadecimal', `${head('POST / HTTP/1.1', 'Host: a', 'Transfer-Encoding: chunked')}zz\r\nhello\r\n0\r\n\r\n`, 400],
    ['an unknown transfer coding', `${head('POST / HTTP/1.1', 'Host: a', 'Transfer-Encoding: gzip')}x`, 400],
    ['a header block of 64 KB', head('GET / HTTP/1.1', 'Host: a', `X-Big: ${'x'.repeat(65536)}`), 431],
    ['a request line of 64 KB', head(`GET /${'a'.repeat(65536)} HTTP/1.1`, 'Host: a'), 431],
    ['a body over the limit', head('POST / HTTP/1.1', 'Host: a', `Content-Length: ${64 * 1024 * 1024}`), 413],
  ];
  const results = [];
  for (const [what, bytes] of cases) results.push([what, await exchange(bytes)]);
  assert.deepEqual(results, cases.map(([what, , status]) => [what, { status, closed: true }]));
});

test('well-formed requests are still served and kept alive', async () => {
  const cases = [
    ['HTTP/1.0 without Host', head('GET / HTTP/1.0'), 200],
    ['a chunked body', `${head('POST / HTTP/1.1', 'Host: a', 'Transfer-Encoding: chunked')}5\r\nhello\r\n0\r\n\r\n`, 405],
  ];
  for (const [what, bytes, status] of cases) {
    assert.deepEqual(await exchange(bytes, 1000), { status, closed: what.startsWith('HTTP/1.0') }, what);
  }
});
