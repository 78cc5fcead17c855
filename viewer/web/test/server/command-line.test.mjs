// Start-up as the user sees it: help and version, command-line errors,
// start-up failures with their reports, the default dot directory, the log
// filter, and the end on an interrupt.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { ViewerServer, freePort, isolatedEnv, runViewer, sleep, tempDir, waitFor } from '../support/server.mjs';

const DESCRIPTION = 'Simple web server that watches a directory for Tavaro `*.dot` files in a local path and serves them as a web page allowing you to browse them easily';

test('--help and --version print to standard output and end with status 0', async () => {
  for (const flag of ['-h', '--help']) {
    const { code, stdout } = await runViewer([flag]);
    assert.equal(code, 0, flag);
    for (const text of [DESCRIPTION, '--address', 'ADDRESS', 'Server address', '0.0.0.0', '--port', 'PORT', 'Server port', '3000',
      '--dotdir', 'DOTDIR', 'Folder to monitor for new .dot files', 'DOT_FILE', '--open', 'Opens the served page in the default web browser',
      '--verbose', 'TAV_DOTS_LOG']) {
      assert.ok(stdout.includes(text), `${flag} lacks ${text}:\n${stdout}`);
    }
  }
  for (const flag of ['-V', '--version']) {
    const { code, stdout } = await runViewer([flag]);
    assert.equal(code, 0, flag);
    assert.match(stdout, /tav-dots-viewer.*0\.1\.0/, flag);
  }
});

test('command-line errors end with status 2 before anything is created', async () => {
  const root = tempDir();
  try {
    const dotdir = path.join(root, 'dots');
    const cases = [
      ['-p', '65536'],
      ['-p', 'abc'],
      ['-p', '-1'],
      ['-p', '3000x'],
      ['one.dot', 'two.dot'],
      ['--no-such-option'],
      ['-p'],
    ];
    for (const args of cases) {
      const { code, stdout, stderr } = await runViewer(['-d', dotdir, ...args], { env: isolatedEnv(root) });
      assert.equal(code, 2, `${args.join(' ')}: ${stdout}${stderr}`);
      assert.notEqual(stderr.trim(), '', args.join(' '));
      assert.ok(!fs.existsSync(dotdir), `${args.join(' ')} created the dot directory`);
    }
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('a port in use ends with status 1 and the bind error report', async () => {
  const root = tempDir();
  const blocker = net.createServer();
  try {
    await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
    const { port } = blocker.address();
    const { code, stdout, stderr } = await runViewer(['-a', '127.0.0.1', '-p', String(port), '-d', path.join(root, 'dots')], { env: isolatedEnv(root) });
    assert.equal(code, 1);
    assert.match(stdout, new RegExp(`Starting server on http://127\\.0\\.0\\.1:${port}`));
    assert.match(stderr, /^Error: Couldn't bind adresss\n\nCaused by:\n {4}\S.*\n/);
  } finally {
    blocker.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('a dot directory below a regular file ends with status 1 and "Failed to create dot directory"', async () => {
  const root = tempDir();
  try {
    fs.writeFileSync(path.join(root, 'file'), 'x');
    const { code, stderr } = await runViewer(['-a', '127.0.0.1', '-p', String(await freePort()), '-d', path.join(root, 'file', 'dots')], { env: isolatedEnv(root) });
    assert.equal(code, 1);
    assert.match(stderr, /^Error: Failed to create dot directory\n\nCaused by:\n {4}\S.*\n/);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('an interrupt ends the server with status 0, also with a page connected', async () => {
  const server = await ViewerServer.start();
  try {
    assert.match(server.log, new RegExp(`Instance tavdots-127\\.0\\.0\\.1-${server.port} is single: true`));
    assert.match(server.log, new RegExp(`Starting server on http://127\\.0\\.0\\.1:${server.port}`));
    assert.ok(server.log.includes(`Watching dot files in ${server.dotdir}`));
    await server.open('/ws/');
    server.child.kill('SIGINT');
    assert.deepEqual(await server.exited, { code: 0, signal: null });
  } finally {
    await server.stop();
  }
});

test('port 0 is accepted and reported as 0', async () => {
  const server = await ViewerServer.start({ port: 0, waitListening: false });
  try {
    await server.waitForLog('Starting server on http://127.0.0.1:0');
    assert.ok(server.log.includes('Instance tavdots-127.0.0.1-0 is single: true'));
    // Give a failed bind the moment it needs to end the process.
    await sleep(200);
    server.child.kill('SIGINT');
    assert.deepEqual(await server.exited, { code: 0, signal: null });
  } finally {
    await server.stop();
  }
});

test('without --dotdir the dot directory is tavaro-dots in the user cache directory', async () => {
  const cases = [
    // [environment below the test root, expected directory relative to the root]
    [(r) => ({ XDG_CACHE_HOME: path.join(r, 'xdg') }), 'xdg/tavaro-dots'],
    [(r) => ({ XDG_CACHE_HOME: '', HOME: path.join(r, 'h') }), 'h/.cache/tavaro-dots'],
    [(r) => ({ XDG_CACHE_HOME: undefined, HOME: path.join(r, 'h') }), 'h/.cache/tavaro-dots'],
    [() => ({ XDG_CACHE_HOME: undefined, HOME: '' }), 'cwd/.cache/tavaro-dots'],
    [(r) => ({ XDG_CACHE_HOME: undefined, HOME: undefined, USERPROFILE: path.join(r, 'profile') }), 'profile/.cache/tavaro-dots'],
  ];
  for (const [env, expected] of cases) {
    const root = tempDir();
    fs.mkdirSync(path.join(root, 'cwd'));
    const server = await ViewerServer.start({ root, dotdir: null, env: env(root), cwd: path.join(root, 'cwd') });
    try {
      await server.waitForLog('Watching dot files in ');
      assert.ok(fs.statSync(path.join(root, expected)).isDirectory(), `${expected} missing:\n${server.log}`);
      // The directory is watched: a dump renamed into it reaches a page.
      server.dotdir = path.join(root, expected);
      const page = await server.open('/ws/');
      server.publish('x.dot', 'digraph x {}');
      await page.waitUntil((m) => m.includes('"name":"x.dot"'));
      await page.close();
    } finally {
      await server.stop();
      fs.rmSync(root, { recursive: true, force: true });
    }
  }
});

test('the log filter: defaults, --verbose, and the variable taking precedence when valid', async () => {
  const cases = [
    // [TAV_DOTS_LOG, args, info shown, debug and trace shown]
    [undefined, [], true, false],
    [undefined, ['-v'], true, true],
    [undefined, ['--verbose'], true, true],
    ['error', ['-v'], false, false],
    ['warn,tav_dots_viewer=debug', [], true, true],
    ['tav_dots_viewer=shouting', [], true, false],
  ];
  for (const [filter, args, info, debug] of cases) {
    const what = `TAV_DOTS_LOG=${filter} ${args.join(' ')}`;
    const server = await ViewerServer.start({ args, env: { TAV_DOTS_LOG: filter } });
    try {
      const page = await server.open('/ws/');
      const producer = await server.open('/snapshot/');
      await producer.send('not json');
      await server.waitForLog('Failed to parse message `not json`: ');
      if (debug) await server.waitForLog('Listing dot files in');
      await page.close();
      await producer.close();
      assert.equal(server.log.includes('Starting server on'), info, `${what}:\n${server.log}`);
      assert.equal(server.log.includes('Listing dot files in'), debug, `${what}:\n${server.log}`);
      if (debug && filter === undefined) {
        // The traced operations close with their busy and idle times.
        for (const operation of ['add_client', 'remove_client']) {
          await waitFor(() => server.log.split('\n').some((l) => l.includes(operation) && /busy/.test(l) && /idle/.test(l)), `${operation} closing:\n${server.log}`);
        }
      }
    } finally {
      await server.stop();
    }
  }
});

test('a relative --dotdir is taken from the working directory and names stay relative to it', async () => {
  const root = tempDir();
  fs.mkdirSync(path.join(root, 'cwd', 'rel', 'dots'), { recursive: true });
  fs.writeFileSync(path.join(root, 'cwd', 'rel', 'dots', 'listed.dot'), 'digraph listed {}');
  const server = await ViewerServer.start({ root, dotdir: 'rel/./dots', cwd: path.join(root, 'cwd') });
  try {
    server.dotdir = path.join(root, 'cwd', 'rel', 'dots');
    const page = await server.open('/ws/');
    assert.equal(JSON.parse((await page.waitForMessages(1))[0]).name, 'listed.dot');
    server.publish('renamed.dot', 'digraph renamed {}');
    const [, announced] = await page.waitForMessages(2);
    assert.equal(JSON.parse(announced).name, 'renamed.dot');
    await page.close();
  } finally {
    await server.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});
