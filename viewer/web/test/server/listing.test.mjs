// What a page receives when it connects: one NewDot per dot file below the
// watched directory, oldest first, across folders.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { ViewerServer, birthMs, newDotText, sleep, tempDir } from '../support/server.mjs';

/** Creates files one after another, far enough apart that their birth times differ. */
async function createInOrder(dir, files, after = -1) {
  const created = [];
  let last = after;
  for (const [name, content] of files) {
    const file = path.join(dir, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    // Birth times follow the kernel's coarse clock; wait for it to move on.
    for (;;) {
      fs.writeFileSync(file, content);
      if (birthMs(file) > last) break;
      fs.rmSync(file);
      await sleep(5);
    }
    last = birthMs(file);
    created.push({ name, content, file, time: last });
  }
  return created;
}

/**
 * Connects a page and resolves with its listing: the first `count` messages
 * and whatever else arrives before a marker renamed in after them.
 */
async function listing(server, count) {
  const viewer = await server.open('/ws/');
  await viewer.waitForMessages(count);
  const marker = `marker-${Date.now()}.dot`;
  server.publish(marker, 'digraph marker {}');
  const got = await viewer.waitUntil((m) => m.includes(`"name":"${marker}"`));
  await viewer.close();
  return got.slice(0, -1);
}

test('files are listed oldest first across folders, each once, with their exact texts', async () => {
  const server = await ViewerServer.start({ waitListening: false });
  try {
    const files = await createInOrder(server.dotdir, [
      ['zeta/one.dot', 'digraph one { a -> b }\n'],
      ['a.dot', 'digraph "quoted" {\n\ta [label="back\\\\slash \u0001 \u001f"];\r\n}'],
      ['mid/deep/three.dot', 'x'.repeat(300_000)],
      ['ünï/cødé.dot', 'digraph { "ü→" }'],
      ['b.tar.dot', 'digraph tar {}'],
      ['zeta/five.dot', 'digraph five {}'],
    ]);
    await server.waitUntilListening();
    assert.deepEqual(await listing(server, files.length), files.map((f) => newDotText(f.name, f.content, f.time)));
  } finally {
    await server.stop();
  }
});

test('files that are not dot files, empty or not UTF-8 are left out', async () => {
  const server = await ViewerServer.start({ waitListening: false });
  try {
    const listed = await createInOrder(server.dotdir, [['first.dot', 'digraph first {}']]);
    const skipped = {
      'x.DOT': 'digraph {}', '.dot': 'digraph {}', 'x.dot.txt': 'digraph {}', 'x.dot.tmp': 'digraph {}',
      'x.': 'digraph {}', 'xdot': 'digraph {}', 'sub/y.Dot': 'digraph {}', 'dir.dot/inner.txt': 'digraph {}',
    };
    for (const [name, content] of Object.entries(skipped)) {
      fs.mkdirSync(path.dirname(path.join(server.dotdir, name)), { recursive: true });
      fs.writeFileSync(path.join(server.dotdir, name), content);
    }
    fs.writeFileSync(path.join(server.dotdir, 'empty.dot'), '');
    fs.writeFileSync(path.join(server.dotdir, 'latin1.dot'), Buffer.from([0x64, 0xe9, 0x6a, 0xe0, 0x0a]));
    listed.push(...await createInOrder(server.dotdir, [['last.dot', 'digraph last {}']], listed[0].time));
    await server.waitUntilListening();
    assert.deepEqual(await listing(server, listed.length), listed.map((f) => newDotText(f.name, f.content, f.time)));
    await server.waitForLog(`===>Empty file: ${path.join(server.dotdir, 'empty.dot')}`);
    await server.waitForLog(`===>Error reading file: ${path.join(server.dotdir, 'latin1.dot')}: `);
  } finally {
    await server.stop();
  }
});

test('a file without a creation time is listed with creation_time 0, before all others', { skip: !fs.existsSync('/proc/sys/kernel/ostype') }, async () => {
  const server = await ViewerServer.start({ waitListening: false });
  try {
    const files = await createInOrder(server.dotdir, [['born.dot', 'digraph born {}']]);
    // procfs records no birth time; the link is followed.
    fs.symlinkSync('/proc/sys/kernel/ostype', path.join(server.dotdir, 'nobirth.dot'));
    const ostype = fs.readFileSync('/proc/sys/kernel/ostype', 'utf8');
    await server.waitUntilListening();
    assert.deepEqual(await listing(server, 2), [newDotText('nobirth.dot', ostype, 0), newDotText('born.dot', files[0].content, files[0].time)]);
  } finally {
    await server.stop();
  }
});

test('linked directories are walked, and a link cycle neither hangs the server nor repeats files', async () => {
  const root = tempDir();
  try {
    const dotdir = path.join(root, 'dots');
    const outside = path.join(root, 'outside');
    fs.mkdirSync(dotdir);
    fs.symlinkSync('.', path.join(dotdir, 'loop'));
    fs.symlinkSync(outside, path.join(dotdir, 'linked'));
    const files = await createInOrder(dotdir, [['a.dot', 'digraph a {}'], ['sub/b.dot', 'digraph b {}']]);
    fs.symlinkSync('..', path.join(dotdir, 'sub', 'up'));
    const [o] = await createInOrder(outside, [['o.dot', 'digraph o {}']], files.at(-1).time);
    const server = await ViewerServer.start({ root, dotdir });
    try {
      const expected = [...files, { ...o, name: 'linked/o.dot' }].map((f) => newDotText(f.name, f.content, f.time));
      assert.deepEqual(await listing(server, expected.length), expected);
    } finally {
      await server.stop();
    }
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('an empty directory lists nothing, and a producer never gets a listing', async () => {
  const server = await ViewerServer.start();
  try {
    assert.deepEqual(await listing(server, 0), []);
    const producer = await server.open('/snapshot/');
    await producer.send('{"type":"Snapshot"}');
    // The session registers before it reads frames, so a listing would come first.
    assert.deepEqual(await producer.waitForMessages(1), ['{"type":"Snapshot"}']);
    await producer.close();
  } finally {
    await server.stop();
  }
});

test('every viewer gets its own listing when it connects', async () => {
  const server = await ViewerServer.start({ waitListening: false });
  try {
    const files = await createInOrder(server.dotdir, [['one.dot', 'digraph one {}'], ['two.dot', 'digraph two {}']]);
    await server.waitUntilListening();
    const expected = files.map((f) => newDotText(f.name, f.content, f.time));
    const first = server.connect('/ws/');
    assert.deepEqual(await first.waitForMessages(2), expected);
    const second = server.connect('/ws/');
    assert.deepEqual(await second.waitForMessages(2), expected);
    await Promise.all([first.close(), second.close()]);
  } finally {
    await server.stop();
  }
});
