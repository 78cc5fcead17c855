// Many pages at once: pages that vanish or stop reading must not hold up or
// break the others.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import { ViewerServer, httpRequest, waitFor } from '../support/server.mjs';

const names = (client) => client.messages.map((m) => JSON.parse(m).name);

test('pages that come and go while dumps arrive do not disturb a steady page', async () => {
  const server = await ViewerServer.start({ env: { TAV_DOTS_LOG: 'warn,tav_dots_viewer=info' } });
  try {
    const steady = await server.open('/ws/');
    const churn = [];
    const expected = [];
    for (let i = 0; i < 60; i += 1) {
      const name = `p${String(i).padStart(2, '0')}.dot`;
      expected.push(name);
      server.publish(name, `digraph p${i} { ${'a -> b; '.repeat(200)} }`);
      // Every few dumps a page connects (and gets a listing), and an older one vanishes
      // without a close frame.
      if (i % 3 === 0) {
        const page = server.connect('/ws/');
        page.opened.catch(() => {});
        churn.push(page);
      }
      if (i % 4 === 0 && churn.length > 2) {
        const gone = churn.shift();
        gone.opened.then(() => gone.socket.terminate(), () => {});
      }
      if (i % 10 === 0) await new Promise((resolve) => setImmediate(resolve));
    }
    await steady.waitForMessages(expected.length, 10000);
    assert.deepEqual(names(steady), expected);
    await Promise.all(churn.map((c) => c.opened.catch(() => {}).then(() => c.close())));
    assert.equal((await httpRequest(server.port, { path: '/' })).status, 200);
    assert.equal(server.child.exitCode, null);
    await steady.close();
  } finally {
    await server.stop();
  }
});

test('a page that stops reading does not hold up the others', async () => {
  const server = await ViewerServer.start({ env: { TAV_DOTS_LOG: 'warn,tav_dots_viewer=info' } });
  try {
    const stalled = await server.open('/ws/');
    stalled.socket._socket.pause();
    const reader = await server.open('/ws/');
    // About 24 MB for the stalled page, far beyond what the socket buffers take.
    const content = `digraph big { ${'"element" -> "another"; '.repeat(10000)} }`;
    for (let i = 0; i < 100; i += 1) server.publish(`big-${i}.dot`, content);
    await reader.waitForMessages(100, 20000);
    assert.equal(reader.messages.length, 100);
    // The premise: the stalled page really was behind.
    assert.ok(stalled.messages.length < 100, `stalled page got ${stalled.messages.length}`);
    // The stalled page still gets everything once it reads again.
    stalled.socket._socket.resume();
    await stalled.waitForMessages(100, 20000);
    await Promise.all([stalled.close(), reader.close()]);
  } finally {
    await server.stop();
  }
});

test('running out of file descriptors neither spins the server nor stops it for good', async () => {
  const server = await ViewerServer.start({ env: { TAV_DOTS_LOG: 'warn,tav_dots_viewer=info' } });
  const sockets = [];
  try {
    const pid = server.child.pid;
    const openFds = fs.readdirSync(`/proc/${pid}/fd`).length;
    execFileSync('prlimit', [`--pid=${pid}`, `--nofile=${openFds + 4}:`]);
    for (let i = 0; i < 20; i += 1) {
      const socket = net.connect(server.port, server.address);
      socket.on('error', () => {});
      sockets.push(socket);
    }
    await Promise.all(sockets.map((s) => new Promise((resolve) => s.once('connect', resolve))));
    const cpuTicks = () => {
      const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      return Number(fields[11]) + Number(fields[12]); // utime + stime
    };
    const before = cpuTicks();
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const ticksPerSecond = 100;
    const used = (cpuTicks() - before) / ticksPerSecond;
    assert.ok(used < 0.3, `the server used ${used} s of CPU in one idle second`);
    sockets.forEach((s) => s.destroy());
    execFileSync('prlimit', [`--pid=${pid}`, '--nofile=1024:']);
    const answer = await waitFor(async () => {
      try { return (await httpRequest(server.port, { path: '/' })).status === 200; } catch { return false; }
    }, 'a request served again');
    assert.ok(answer);
  } finally {
    sockets.forEach((s) => s.destroy());
    await server.stop();
  }
});
