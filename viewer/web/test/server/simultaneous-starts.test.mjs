// Two starts on one address and port at the same moment: one server serves
// and holds the instance lock, and a file given to either is opened in it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { freePort, httpRequest, isolatedEnv, sleep, tempDir, VIEWER, waitFor } from '../support/server.mjs';

function start(args, env) {
  const child = spawn(VIEWER, args, { env });
  const run = { child, log: '' };
  child.stdout.on('data', (d) => { run.log += d; });
  child.stderr.on('data', (d) => { run.log += d; });
  run.exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return run;
}

/**
 * A browser that fetches the page it is given and appends "URL STATUS" to
 * `record` (000 when nothing answered).
 */
function fetchingBrowser(dir) {
  const script = path.join(dir, 'fetching-browser.sh');
  const record = path.join(dir, 'fetched.log');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s %s\\n' "$1" "$(curl -s -o /dev/null -w '%{http_code}' "$1")" >> '${record}'\n`, { mode: 0o755 });
  return { script, lines: () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').filter(Boolean) : []) };
}

const stillRunning = (run) => run.child.exitCode === null && run.child.signalCode === null;

async function stop(runs) {
  for (const run of runs) if (stillRunning(run)) run.child.kill('SIGKILL');
  await Promise.all(runs.map((r) => r.exited));
}

/**
 * A dot directory of 3,000 folders: a server watching it spends a while
 * before it binds, so that a second start made meanwhile finds the lock
 * taken and the port still free.
 */
function slowDotdir(root) {
  const dotdir = path.join(root, 'dots');
  for (let i = 0; i < 60; i += 1) {
    for (let j = 0; j < 50; j += 1) fs.mkdirSync(path.join(dotdir, `a${i}`, `b${j}`), { recursive: true });
  }
  return dotdir;
}

/** Starts the holder, then a second process as soon as the holder has the lock. */
async function startPair(firstArgs, secondArgs, env) {
  const first = start(firstArgs, env);
  await waitFor(() => /is single: true/.test(first.log), 'the first start to take the lock', 10000);
  return [first, start(secondArgs, env)];
}

test('of two starts at once, the one that serves is the one that holds the lock', async () => {
  for (let round = 0; round < 3; round += 1) {
    const root = tempDir();
    const port = await freePort();
    const env = isolatedEnv(root, { TAV_DOTS_LOG: 'warn,tav_dots_viewer=info' });
    const address = ['-a', '127.0.0.1', '-p', String(port)];
    const emptyDir = path.join(root, 'empty');
    const runs = await startPair([...address, '-d', slowDotdir(root)], [...address, '-d', emptyDir], env);
    try {
      const [holder, second] = runs;
      const ended = await Promise.race([second.exited, sleep(10000).then(() => 'still running')]);
      assert.equal(ended, 1, `the start without the lock: ${second.log}`);
      assert.match(second.log, /is single: false/);
      assert.match(second.log, /Couldn't bind adresss/);
      await waitFor(async () => (await httpRequest(port, { path: '/' }).catch(() => ({}))).status === 200, 'the holder to serve', 10000);
      assert.ok(stillRunning(holder), holder.log);
    } finally {
      await stop(runs);
      fs.rmSync(root, { recursive: true, force: true });
    }
  }
});

test('a file handed over while the holder starts is opened once it serves', async () => {
  const root = tempDir();
  const port = await freePort();
  const browser = fetchingBrowser(root);
  const env = isolatedEnv(root, { BROWSER: browser.script, TAV_DOTS_LOG: 'warn,tav_dots_viewer=info' });
  const dotdir = slowDotdir(root);
  const files = ['one.dot', 'two.dot'].map((name) => {
    const file = path.join(root, name);
    fs.writeFileSync(file, `digraph "${name}" {}`);
    return file;
  });
  const address = ['-a', '127.0.0.1', '-p', String(port)];
  // The second one's folder lies inside the holder's, so the holder sees
  // its copy; it is quick to watch, so it hands over before the holder binds.
  const inner = path.join(dotdir, 'a0', 'b0');
  const runs = await startPair([...address, '-d', dotdir, files[0]], [...address, '-d', inner, files[1]], env);
  try {
    await waitFor(() => browser.lines().length === 2, 'both pages opened', 15000);
    const base = `http://127.0.0.1:${port}?pipeline=`;
    assert.deepEqual(browser.lines().sort(), [`${base}one.dot 200`, `${base}two.dot 200`], runs.map((r) => r.log).join('\n'));
    assert.ok(fs.existsSync(path.join(dotdir, 'one.dot')) && fs.existsSync(path.join(inner, 'two.dot')));
    assert.equal(await runs[1].exited, 0, runs[1].log);
    assert.ok(stillRunning(runs[0]), runs[0].log);
  } finally {
    await stop(runs);
    fs.rmSync(root, { recursive: true, force: true });
  }
});
