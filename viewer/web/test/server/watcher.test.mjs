// Changes below the watched directory while pages are connected: renames
// announce files, removals withdraw them, everything else stays silent.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { ViewerServer, birthMs, dotRemovedText, newDotText } from '../support/server.mjs';

describe('dot directory watcher', () => {
  let server;
  let viewer;
  let markers = 0;
  const dot = (name) => path.join(server.dotdir, name);

  /**
   * Renames a marker into place; resolves with what the viewer got before it
   * (or, given several clients, what each got), and forgets it all.
   */
  async function messagesBeforeMarker(clients = viewer) {
    const marker = `marker-${markers += 1}.dot`;
    server.publish(marker, 'digraph marker {}');
    const each = await Promise.all([clients].flat().map(async (client) => {
      const got = await client.waitUntil((m) => m.includes(`"name":"${marker}"`));
      client.messages.splice(0, got.length);
      return got.slice(0, -1);
    }));
    // The log reaches us on another channel; let it catch up with the marker.
    await server.waitForLog(`Sending ${marker}`);
    return Array.isArray(clients) ? each : each[0];
  }

  /**
   * inotify learns of a new directory only through an event, so a file renamed
   * into it at once can go unseen. Renames probes into `dir` until one is
   * announced, then removes it again and forgets both messages.
   */
  async function untilWatched(dir) {
    for (let attempt = 1; ; attempt += 1) {
      const probe = `${dir}/probe-${attempt}.dot`;
      server.publish(probe, 'digraph probe {}');
      try {
        await viewer.waitUntil((m) => m.includes(`"name":"${probe}","type":"NewDot"`), 200);
      } catch (e) {
        fs.rmSync(dot(probe));
        if (attempt === 25) throw e;
        continue;
      }
      fs.rmSync(dot(probe));
      const got = await viewer.waitUntil((m) => m.includes(`"name":"${probe}","type":"DotRemoved"`));
      viewer.messages.splice(0, got.length);
      return;
    }
  }

  before(async () => {
    server = await ViewerServer.start();
    viewer = await server.open('/ws/');
    fs.mkdirSync(dot('app'));
    await untilWatched('app');
  });
  beforeEach(() => messagesBeforeMarker());
  after(async () => {
    await viewer.close();
    await server.stop();
  });

  test('a file renamed into place is announced with its content and creation time', async () => {
    const content = 'digraph pipeline {\n  "src" -> "sink" [label="a\\tb"];\n}\n';
    const file = server.publish('app/pipeline.dot', content);
    assert.deepEqual(await messagesBeforeMarker(), [newDotText('app/pipeline.dot', content, birthMs(file))]);
  });

  test('an empty file renamed into place is announced with empty content', async () => {
    const file = server.publish('empty.dot', '');
    assert.deepEqual(await messagesBeforeMarker(), [newDotText('empty.dot', '', birthMs(file))]);
  });

  test('a file renamed into place twice is announced twice', async () => {
    // A report is read when it is handled, so wait for the first before the second.
    const first = server.publish('twice.dot', 'digraph one {}');
    const firstTime = birthMs(first);
    await viewer.waitForMessages(1);
    const second = server.publish('twice.dot', 'digraph two {}');
    assert.deepEqual(await messagesBeforeMarker(), [
      newDotText('twice.dot', 'digraph one {}', firstTime),
      newDotText('twice.dot', 'digraph two {}', birthMs(second)),
    ]);
  });

  test('writing in place and changes to other files send nothing and log nothing', async () => {
    const from = server.log.length;
    fs.writeFileSync(dot('inplace.dot'), 'digraph a {}');
    fs.appendFileSync(dot('inplace.dot'), '\n// more');
    fs.chmodSync(dot('inplace.dot'), 0o600);
    for (const name of ['x.svg', 'x.dot.tmp', 'x.DOT', 'x.dot.txt', '.dot']) {
      fs.writeFileSync(dot(`${name}.new`), 'digraph {}');
      fs.renameSync(dot(`${name}.new`), dot(name));
      fs.rmSync(dot(name));
    }
    assert.deepEqual(await messagesBeforeMarker(), []);
    const log = server.log.slice(from);
    for (const name of ['x.svg', 'x.dot.tmp', 'x.DOT', 'x.dot.txt', `${path.sep}.dot`]) {
      assert.ok(!log.includes(dot(name)), `log mentions ${name}:\n${log}`);
    }
  });

  test('renaming a.dot to b.dot announces b.dot; the old name fails to read and is not withdrawn', async () => {
    fs.writeFileSync(dot('a.dot'), 'digraph ab {}');
    const from = server.log.length;
    fs.renameSync(dot('a.dot'), dot('b.dot'));
    assert.deepEqual(await messagesBeforeMarker(), [newDotText('b.dot', 'digraph ab {}', birthMs(dot('b.dot')))]);
    await server.waitForLog(`Could not read file ${dot('a.dot')}: `, 5000, from);
  });

  test('renaming a dot file to another extension sends nothing', async () => {
    fs.writeFileSync(dot('c.dot'), 'digraph c {}');
    fs.renameSync(dot('c.dot'), dot('c.txt'));
    assert.deepEqual(await messagesBeforeMarker(), []);
  });

  test('a file that is not UTF-8 is not announced and its read failure is logged', async () => {
    const from = server.log.length;
    server.publish('latin1.dot', Buffer.from([0x64, 0xe9, 0x0a]));
    assert.deepEqual(await messagesBeforeMarker(), []);
    await server.waitForLog(`Could not read file ${dot('latin1.dot')}: `, 5000, from);
  });

  test('removing files withdraws them with creation_time 0', async () => {
    fs.writeFileSync(dot('app/x.dot'), 'digraph x {}');
    fs.rmSync(dot('app/x.dot'));
    assert.deepEqual(await messagesBeforeMarker(), ['{"creation_time":0,"name":"app/x.dot","type":"DotRemoved"}']);

    fs.mkdirSync(dot('gone/inner'), { recursive: true });
    await untilWatched('gone/inner');
    fs.writeFileSync(dot('gone/one.dot'), 'digraph {}');
    fs.writeFileSync(dot('gone/inner/two.dot'), 'digraph {}');
    fs.writeFileSync(dot('gone/other.txt'), 'x');
    fs.rmSync(dot('gone'), { recursive: true });
    assert.deepEqual((await messagesBeforeMarker()).sort(), [dotRemovedText('gone/inner/two.dot'), dotRemovedText('gone/one.dot')]);
  });

  test('directories created, moved in or renamed later are watched under their current names', async () => {
    fs.mkdirSync(dot('new/deeper'), { recursive: true });
    await untilWatched('new/deeper');
    const created = server.publish('new/deeper/x.dot', 'digraph created {}');
    assert.deepEqual(await messagesBeforeMarker(), [newDotText('new/deeper/x.dot', 'digraph created {}', birthMs(created))]);

    const outside = path.join(server.root, 'outside-dir');
    fs.mkdirSync(path.join(outside, 'inner'), { recursive: true });
    fs.renameSync(outside, dot('moved'));
    await untilWatched('moved/inner');
    const moved = server.publish('moved/inner/y.dot', 'digraph moved {}');
    assert.deepEqual(await messagesBeforeMarker(), [newDotText('moved/inner/y.dot', 'digraph moved {}', birthMs(moved))]);

    fs.mkdirSync(dot('before/sub'), { recursive: true });
    await untilWatched('before/sub');
    fs.renameSync(dot('before'), dot('after'));
    const renamed = server.publish('after/sub/z.dot', 'digraph renamed {}');
    const renamedTime = birthMs(renamed);
    // The file is read when its report is handled; remove it only after that.
    await viewer.waitUntil((m) => m.includes('"name":"after/sub/z.dot","type":"NewDot"'));
    fs.rmSync(renamed);
    assert.deepEqual(await messagesBeforeMarker(), [
      newDotText('after/sub/z.dot', 'digraph renamed {}', renamedTime),
      dotRemovedText('after/sub/z.dot'),
    ]);
  });

  test('every connected viewer receives the same announcements', async () => {
    const second = await server.open('/ws/');
    await messagesBeforeMarker([viewer, second]);
    const file = server.publish('both.dot', 'digraph both {}');
    const time = birthMs(file);
    await viewer.waitUntil((m) => m.includes('"name":"both.dot","type":"NewDot"'));
    fs.rmSync(file);
    const expected = [newDotText('both.dot', 'digraph both {}', time), dotRemovedText('both.dot')];
    assert.deepEqual(await messagesBeforeMarker([viewer, second]), [expected, expected]);
    await second.close();
  });

  // Last, since a fault here would misname everything after it.
  test('a link to a directory that is already watched leaves its files under their own names', async () => {
    fs.mkdirSync(dot('links'));
    await untilWatched('links');
    fs.symlinkSync('..', dot('links/up'));
    fs.symlinkSync('.', dot('links/self'));
    const top = server.publish('top.dot', 'digraph top {}');
    const inner = server.publish('links/inner.dot', 'digraph inner {}');
    assert.deepEqual(await messagesBeforeMarker(), [
      newDotText('top.dot', 'digraph top {}', birthMs(top)),
      newDotText('links/inner.dot', 'digraph inner {}', birthMs(inner)),
    ]);
    fs.rmSync(dot('links'), { recursive: true });
    assert.deepEqual(await messagesBeforeMarker(), [dotRemovedText('links/inner.dot')]);

    // The same with the links inside a directory that is moved in.
    const outside = path.join(server.root, 'outside-links');
    fs.mkdirSync(outside);
    fs.symlinkSync('..', path.join(outside, 'up'));
    fs.renameSync(outside, dot('moved-links'));
    await untilWatched('moved-links');
    const again = server.publish('top-again.dot', 'digraph again {}');
    assert.deepEqual(await messagesBeforeMarker(), [newDotText('top-again.dot', 'digraph again {}', birthMs(again))]);
    fs.rmSync(dot('moved-links'), { recursive: true });
  });
});
