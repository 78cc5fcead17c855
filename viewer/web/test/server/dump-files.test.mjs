// Dumps that are not regular files, or are huge, are logged and skipped; the
// server and its pages go on.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { ViewerServer, tempDir } from '../support/server.mjs';

const names = (page) => page.messages.map((m) => JSON.parse(m).name);

/** Odd files: a sparse 60 GB one, a link to /dev/zero, a FIFO, and one ordinary dump. */
function oddFiles(dir, suffix = '') {
  fs.mkdirSync(dir, { recursive: true });
  const sparse = path.join(dir, `sparse${suffix}.dot`);
  fs.writeFileSync(sparse, '');
  fs.truncateSync(sparse, 60 * 1024 ** 3);
  fs.symlinkSync('/dev/zero', path.join(dir, `zero${suffix}.dot`));
  execFileSync('mkfifo', [path.join(dir, `fifo${suffix}.dot`)]);
  fs.writeFileSync(path.join(dir, `plain${suffix}.dot`), 'digraph plain {}');
}

test('huge files, devices and pipes in the listing and renamed in are skipped, not fatal', async () => {
  const root = tempDir();
  const dotdir = path.join(root, 'dots');
  oddFiles(dotdir);
  const server = await ViewerServer.start({ root, dotdir });
  try {
    const page = await server.open('/ws/');
    await page.waitUntil((m) => m.includes('"name":"plain.dot"'));
    for (const [name, reason] of [['sparse.dot', 'the file has 64424509440 bytes, more than the limit of 67108864'], ['zero.dot', 'not a regular file'], ['fifo.dot', 'not a regular file']]) {
      await server.waitForLog(`===>Error reading file: ${path.join(dotdir, name)}: ${reason}`);
    }

    // The same files renamed into place while the page is open.
    const staging = path.join(root, 'staging');
    oddFiles(staging, '-new');
    for (const name of fs.readdirSync(staging)) fs.renameSync(path.join(staging, name), path.join(dotdir, name));
    server.publish('marker.dot', 'digraph marker {}');
    await page.waitUntil((m) => m.includes('"name":"marker.dot"'));
    assert.deepEqual(names(page).sort(), ['marker.dot', 'plain-new.dot', 'plain.dot']);
    for (const name of ['sparse-new.dot', 'zero-new.dot', 'fifo-new.dot']) {
      await server.waitForLog(`Could not read file ${path.join(dotdir, name)}: `);
    }
    assert.equal(server.child.exitCode, null);
    // A new page is served as before.
    const next = await server.open('/ws/');
    await next.waitUntil((m) => m.includes('"name":"marker.dot"'));
    await Promise.all([page.close(), next.close()]);
  } finally {
    await server.stop();
  }
});

test('--max-dot-size sets the limit in MiB', async () => {
  const server = await ViewerServer.start({ args: ['--max-dot-size', '1'] });
  try {
    const page = await server.open('/ws/');
    const atLimit = `digraph a { ${'x'.repeat(1024 * 1024 - 14)} }`;
    assert.equal(Buffer.byteLength(atLimit), 1024 * 1024);
    server.publish('at-limit.dot', atLimit);
    server.publish('over-limit.dot', `${atLimit} `);
    server.publish('marker.dot', 'digraph marker {}');
    await page.waitUntil((m) => m.includes('"name":"marker.dot"'));
    assert.deepEqual(names(page), ['at-limit.dot', 'marker.dot']);
    await server.waitForLog(`Could not read file ${path.join(server.dotdir, 'over-limit.dot')}: the file has 1048577 bytes, more than the limit of 1048576`);
    await page.close();
  } finally {
    await server.stop();
  }
});
