// Started with a dot file or --open, the server opens the page in the browser
// one second after it starts, and ends when the last page leaves.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { ViewerServer, fakeBrowser, httpRequest, tempDir, waitFor } from '../support/server.mjs';

test('--open opens the server address and the server ends with status 0 when the last page leaves', async () => {
  const root = tempDir();
  const browser = fakeBrowser(root);
  const server = await ViewerServer.start({ root, args: ['--open'], env: { BROWSER: browser.script } });
  try {
    assert.deepEqual(await waitFor(() => browser.lines().length && browser.lines(), 'the browser', 5000), [`1 ${server.url}`]);
    await server.waitForLog(`Openning ${server.url}`);
    assert.deepEqual(fs.readdirSync(server.dotdir), []);
    const first = await server.open('/ws/');
    const second = await server.open('/ws/');
    await first.close();
    await server.waitForLog('Client removed');
    assert.equal((await httpRequest(server.port, { path: '/' })).status, 200);
    await second.close();
    assert.deepEqual(await server.exited, { code: 0, signal: null });
    assert.ok(server.log.includes('No more clients, exiting'));
  } finally {
    await server.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('with --open, a producer leaving while no page is connected ends the server too', async () => {
  const root = tempDir();
  const browser = fakeBrowser(root);
  const server = await ViewerServer.start({ root, args: ['--open'], env: { BROWSER: browser.script } });
  try {
    const producer = await server.open('/snapshot/');
    await producer.close();
    assert.deepEqual(await server.exited, { code: 0, signal: null });
    assert.ok(server.log.includes('No more clients, exiting'));
  } finally {
    await server.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('without a file or --open, pages come and go and the server goes on', async () => {
  const server = await ViewerServer.start();
  try {
    const page = await server.open('/ws/');
    const producer = await server.open('/snapshot/');
    await page.close();
    await producer.close();
    await waitFor(() => server.logLines('Client removed').length === 2, 'both sessions removed');
    assert.equal((await httpRequest(server.port, { path: '/' })).status, 200);
    assert.equal(server.child.exitCode, null);
    assert.ok(!server.log.includes('No more clients'));
  } finally {
    await server.stop();
  }
});

test('a dot file given to the first instance is copied into the dot directory and opened by name', async () => {
  const root = tempDir();
  const browser = fakeBrowser(root);
  const name = 'my pipe+&#ü.dot';
  const source = path.join(root, 'some dir', name);
  fs.mkdirSync(path.dirname(source));
  fs.writeFileSync(source, 'digraph handed {}');
  const server = await ViewerServer.start({ root, args: [source], env: { BROWSER: browser.script } });
  try {
    const url = `${server.url}?pipeline=my%20pipe%2B%26%23%C3%BC.dot`;
    assert.deepEqual(await waitFor(() => browser.lines().length && browser.lines(), 'the browser'), [`1 ${url}`]);
    assert.equal(fs.readFileSync(path.join(server.dotdir, name), 'utf8'), 'digraph handed {}');
    assert.ok(server.log.includes(`Copying ${source} to ${path.join(server.dotdir, name)}`), server.log);
    assert.ok(server.log.includes(`Openning ${url}`), server.log);
    // The page that the browser opens finds the copy in its listing.
    const page = await server.open('/ws/');
    const [listed] = await page.waitForMessages(1);
    assert.equal(JSON.parse(listed).name, name);
    await page.close();
    assert.deepEqual(await server.exited, { code: 0, signal: null });
  } finally {
    await server.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('a failed launch is logged and the server goes on serving', async () => {
  const cases = [
    // [extra arguments below the root, BROWSER below the root, expected log]
    [['missing.dot'], 'browser.sh', /Error opening dot file: Failed to copy \.dot file\n\nCaused by:\n {4}\S/],
    [['--open'], 'no-such-browser', /Error opening dot file: /],
  ];
  for (const [args, browserName, expected] of cases) {
    const root = tempDir();
    const browser = fakeBrowser(root);
    const server = await ViewerServer.start({
      root, args: args.map((a) => (a.startsWith('-') ? a : path.join(root, a))), env: { BROWSER: path.join(root, browserName) },
    });
    try {
      await server.waitForLog(expected, 5000);
      assert.deepEqual(browser.lines(), []);
      assert.equal((await httpRequest(server.port, { path: '/' })).status, 200);
      assert.equal(server.child.exitCode, null);
    } finally {
      await server.stop();
      fs.rmSync(root, { recursive: true, force: true });
    }
  }
});
