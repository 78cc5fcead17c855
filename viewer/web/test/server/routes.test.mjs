// The file service: embedded assets, entity tags, conditional requests and
// the answers for bad methods and paths.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import net from 'node:net';
import { VIEWER, ViewerServer, httpRequest } from '../support/server.mjs';

const STATIC_DIR = path.resolve(import.meta.dirname, '../../../static');
// The script and style bundles are built beside the binary and embedded as dist/.
const DIST_DIR = path.resolve(path.dirname(VIEWER), 'web/dist');
const CONTENT_TYPES = {
  '.html': 'text/html',
  '.css': 'text/css',
  '.js': 'text/javascript',
  '.txt': 'text/plain',
  '.png': 'image/png',
  '.jpeg': 'image/jpeg',
};

/** [served path, file on disk] of every file below `dir`. */
function filesBelow(dir, prefix = '') {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const rel = prefix ? `${prefix}/${entry.name}` : entry.name;
    return entry.isDirectory() ? filesBelow(path.join(dir, entry.name), rel) : [[rel, path.join(dir, entry.name)]];
  });
}

const ETAG = /^"([0-9a-f]+):([0-9a-f]+)"$/;

describe('file service', () => {
  let server;
  let index;
  const get = (target, headers = {}) => httpRequest(server.port, { path: target, headers });

  before(async () => {
    server = await ViewerServer.start();
    index = await get('/index.html');
  });
  after(() => server.stop());

  test('every embedded file is served with its bytes, its content type and a size:build-time tag', async () => {
    const buildTimes = new Set();
    const files = [...filesBelow(STATIC_DIR), ...filesBelow(DIST_DIR, 'dist')]
      .filter(([file]) => CONTENT_TYPES[path.extname(file)]);
    assert.ok(files.some(([file]) => file === 'index.html'));
    for (const [file, onDisk] of files) {
      const res = await get(`/${file}`);
      assert.equal(res.status, 200, file);
      assert.equal(res.headers['content-type'], CONTENT_TYPES[path.extname(file)], file);
      assert.deepEqual(res.body, fs.readFileSync(onDisk), file);
      const tag = ETAG.exec(res.headers.etag);
      assert.ok(tag, `${file}: ETag ${res.headers.etag}`);
      assert.equal(parseInt(tag[1], 16), res.body.length, file);
      buildTimes.add(tag[2]);
    }
    // Every entry carries the time the program was built.
    assert.equal(buildTimes.size, 1);
    const built = parseInt([...buildTimes][0], 16);
    assert.ok(built > Date.parse('2024-01-01') / 1000 && built <= Date.now() / 1000 + 60, `build time ${built}`);
  });

  test('answers carry no date, caching or compression headers', async () => {
    const res = await get('/index.html', { 'Accept-Encoding': 'gzip, deflate, br' });
    for (const header of ['last-modified', 'cache-control', 'expires', 'content-encoding']) {
      assert.equal(res.headers[header], undefined, header);
    }
  });

  test('paths that lead to index.html', async () => {
    for (const target of ['/', '/?pipeline=a.dot', '/index.html?x=1', '/js/../index.html', '/../index.html', '//index.html', '/index.html/']) {
      const res = await get(target);
      assert.equal(res.status, 200, target);
      assert.equal(res.headers.etag, index.headers.etag, target);
      assert.equal(res.headers['content-type'], 'text/html', target);
      assert.deepEqual(res.body, index.body, target);
    }
  });

  test('unknown paths answer 404 "Not found"', async () => {
    for (const target of ['/nothing', '/js/', '/ws', '/snapshot', '/ws/x', '/index.htm', '/INDEX.HTML']) {
      const res = await get(target);
      assert.equal(res.status, 404, target);
      assert.equal(res.body.toString(), 'Not found', target);
    }
  });

  test('bad path segments answer 400', async () => {
    for (const target of ['/.hidden', '/js/.index.html', '/*', '/*index.html', '/a:', '/js/x>', '/x</index.html', '/../.git/config']) {
      const res = await get(target);
      assert.equal(res.status, 400, target);
    }
  });

  test('methods other than GET and HEAD answer 405 with Allow, also on the WebSocket paths', async () => {
    for (const [method, target] of [['POST', '/'], ['PUT', '/index.html'], ['DELETE', '/index.html'], ['POST', '/ws/'], ['PUT', '/snapshot/'], ['OPTIONS', '/nothing']]) {
      const res = await httpRequest(server.port, { method, path: target, body: method === 'OPTIONS' ? undefined : 'x' });
      assert.equal(res.status, 405, `${method} ${target}`);
      assert.equal(res.headers.allow, 'GET, HEAD', `${method} ${target}`);
      assert.match(res.headers['content-type'], /^text\/plain/, `${method} ${target}`);
      assert.equal(res.body.toString(), 'This resource only supports GET and HEAD.', `${method} ${target}`);
    }
  });

  test('HEAD answers the headers of GET and no body', async () => {
    const res = await httpRequest(server.port, { method: 'HEAD', path: '/index.html' });
    assert.equal(res.status, 200);
    assert.equal(res.headers['content-type'], 'text/html');
    assert.equal(res.headers.etag, index.headers.etag);
    assert.equal(res.body.length, 0);
  });

  test('conditional requests', async () => {
    const tag = index.headers.etag;
    const cases = [
      // [headers, status]
      [{ 'If-None-Match': tag }, 304],
      [{ 'If-None-Match': `W/${tag}` }, 304],
      [{ 'If-None-Match': '*' }, 304],
      [{ 'If-None-Match': `"other", ${tag}` }, 304],
      [{ 'If-None-Match': '"other"' }, 200],
      [{ 'If-Match': '"other"' }, 412],
      [{ 'If-Match': `W/${tag}` }, 412],
      [{ 'If-Match': '"other"', 'If-None-Match': tag }, 412],
      [{ 'If-Match': `"other", ${tag}` }, 200],
      [{ 'If-Match': '*' }, 200],
      [{ 'If-Match': tag, 'If-None-Match': tag }, 304],
    ];
    for (const [headers, status] of cases) {
      const res = await get('/index.html', headers);
      assert.equal(res.status, status, JSON.stringify(headers));
      if (status === 200) assert.deepEqual(res.body, index.body, JSON.stringify(headers));
      else assert.equal(res.body.length, 0, JSON.stringify(headers));
    }
  });

  test('malformed requests end their own connection only', async () => {
    const garbage = [
      'GARBAGE\r\n\r\n',
      'GET / HTTP/1.1\r\nHost: x\r\nContent-Length: nope\r\n\r\n',
      `GET / HTTP/1.1\r\nHost: x\r\nX-Big: ${'a'.repeat(1 << 20)}\r\n\r\n`,
      'GET / HTTP/1.1\r\nHost: x\r\n', // and then the client goes away
    ];
    for (const text of garbage) {
      await new Promise((resolve) => {
        const socket = net.connect(server.port, '127.0.0.1', () => socket.end(text));
        socket.on('error', resolve);
        socket.on('close', resolve);
        socket.resume();
      });
      assert.equal((await get('/index.html')).status, 200, JSON.stringify(text.slice(0, 40)));
    }
  });
});
