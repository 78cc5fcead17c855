// A second start on the address and port of a running server hands its dot
// file over instead of serving: one instance per lock key.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ViewerServer, fakeBrowser, isolatedEnv, runViewer } from '../support/server.mjs';

describe('hand-off to a running instance', () => {
  let server;
  let browser;
  let env;
  const second = (args) => runViewer(['-a', '127.0.0.1', '-p', String(server.port), '-d', server.dotdir, ...args], { env, timeoutMs: 8000 });

  before(async () => {
    server = await ViewerServer.start();
    browser = fakeBrowser(server.root);
    // Same lock directory as the running server.
    env = isolatedEnv(server.root, { BROWSER: browser.script });
  });
  after(() => server.stop());

  test('a dot file is copied in under its name and its page opened, without binding', async () => {
    const page = await server.open('/ws/');
    const name = 'p q+&#.dot';
    const source = path.join(server.root, 'some', 'dir', name);
    fs.mkdirSync(path.dirname(source), { recursive: true });
    fs.writeFileSync(source, 'digraph handed {}');
    fs.mkdirSync(server.dotdir, { recursive: true });
    fs.writeFileSync(path.join(server.dotdir, name), 'digraph older {}');
    const launched = browser.lines().length;

    const { code, stdout } = await second([source]);
    const url = `http://127.0.0.1:${server.port}?pipeline=p%20q%2B%26%23.dot`;
    assert.equal(code, 0, stdout);
    const expected = [
      `Instance tavdots-127.0.0.1-${server.port} is single: false`,
      'Server already running, trying to open dot file',
      `Copying ${source} to ${path.join(server.dotdir, name)}`,
      `Openning ${url}`,
    ];
    let at = 0;
    for (const text of expected) {
      const found = stdout.indexOf(text, at);
      assert.ok(found >= at, `missing or out of order: ${text}\n${stdout}`);
      at = found + text.length;
    }
    assert.ok(!stdout.includes('Starting server on'), stdout);
    assert.deepEqual(browser.lines().slice(launched), [`1 ${url}`]);
    assert.equal(fs.readFileSync(path.join(server.dotdir, name), 'utf8'), 'digraph handed {}');

    // The copy is not announced to open pages; a page opened now lists it.
    server.publish('marker.dot', 'digraph marker {}');
    assert.deepEqual((await page.waitForMessages(1)).map((m) => JSON.parse(m).name), ['marker.dot']);
    const next = await server.open('/ws/');
    const listed = (await next.waitUntil((m) => m.includes('"name":"p q+&#.dot"'))).map((m) => JSON.parse(m));
    assert.equal(listed.at(-1).content, 'digraph handed {}');
    await Promise.all([page.close(), next.close()]);
  });

  test('--open without a file opens the server address and copies nothing', async () => {
    const entries = fs.readdirSync(server.dotdir).sort();
    const launched = browser.lines().length;
    const { code, stdout } = await second(['--open']);
    assert.equal(code, 0, stdout);
    assert.match(stdout, new RegExp(`Openning http://127\\.0\\.0\\.1:${server.port}(\\s|$)`));
    assert.deepEqual(browser.lines().slice(launched), [`1 http://127.0.0.1:${server.port}`]);
    assert.deepEqual(fs.readdirSync(server.dotdir).sort(), entries);
  });

  test('a missing file ends the hand-off with status 1 and the copy error', async () => {
    const launched = browser.lines().length;
    const { code, stderr } = await second([path.join(server.root, 'missing.dot')]);
    assert.equal(code, 1);
    assert.match(stderr, /^Error: Failed to copy \.dot file\n\nCaused by:\n {4}\S/);
    assert.equal(browser.lines().length, launched);
  });

  test('with nothing to hand over, the second start tries to bind and fails with status 1', async () => {
    const { code, stdout, stderr } = await second([]);
    assert.equal(code, 1);
    assert.ok(stdout.includes('Server already running, trying to open dot file'), stdout);
    assert.match(stderr, /^Error: Couldn't bind adresss\n\nCaused by:\n {4}\S/);
  });

  test('another address on the same port is another lock key: no hand-off, the bind fails', async () => {
    const { code, stdout, stderr } = await runViewer(['-a', '0.0.0.0', '-p', String(server.port), '-d', server.dotdir, '--open'], { env, timeoutMs: 8000 });
    assert.equal(code, 1, stdout);
    assert.ok(stdout.includes(`Instance tavdots-0.0.0.0-${server.port} is single: true`), stdout);
    assert.ok(!stdout.includes('Server already running'), stdout);
    assert.match(stderr, /^Error: Couldn't bind adresss/);
  });
});

test('the lock goes with its holder, however it ends', async () => {
  for (const signal of ['SIGINT', 'SIGKILL']) {
    const first = await ViewerServer.start();
    try {
      first.child.kill(signal);
      await first.exited;
      const next = await ViewerServer.start({ root: first.root, port: first.port });
      try {
        assert.ok(next.log.includes(`Instance tavdots-127.0.0.1-${first.port} is single: true`), `${signal}:\n${next.log}`);
      } finally {
        await next.stop();
      }
    } finally {
      fs.rmSync(first.root, { recursive: true, force: true });
    }
  }
});
