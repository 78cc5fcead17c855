// Dumps renamed into folders that the watcher has only just learned of: a
// folder made a moment before, folders made inside it meanwhile, and the dot
// directory itself deleted and made again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { ViewerServer } from '../support/server.mjs';

/** Names of the NewDot messages a page received, with how often each came. */
function announced(page) {
  const counts = new Map();
  for (const text of page.messages) {
    const message = JSON.parse(text);
    if (message.type === 'NewDot') counts.set(message.name, (counts.get(message.name) ?? 0) + 1);
  }
  return counts;
}

/** Writes `name` under a temporary name and renames it into place, as producers do. */
function renameIn(dotdir, name) {
  const target = path.join(dotdir, name);
  fs.writeFileSync(`${target}.tmp`, `digraph "${name}" {}`);
  fs.renameSync(`${target}.tmp`, target);
}

test('every dump renamed into a new folder is announced exactly once', async () => {
  const server = await ViewerServer.start({ env: { TAV_DOTS_LOG: 'warn' } });
  try {
    const page = await server.open('/ws/');
    const expected = [];
    for (let i = 0; i < 300; i += 1) {
      // The folder is made and filled before the watcher can have seen it.
      fs.mkdirSync(path.join(server.dotdir, `f${i}`));
      renameIn(server.dotdir, `f${i}/x.dot`);
      expected.push(`f${i}/x.dot`);
    }
    for (let i = 0; i < 100; i += 1) {
      fs.mkdirSync(path.join(server.dotdir, `n${i}/a/b`), { recursive: true });
      renameIn(server.dotdir, `n${i}/a/b/deep.dot`);
      renameIn(server.dotdir, `n${i}/a/mid.dot`);
      // A second dump in a folder that is watched by now, or about to be.
      renameIn(server.dotdir, `n${i}/a/b/later.dot`);
      expected.push(`n${i}/a/b/deep.dot`, `n${i}/a/mid.dot`, `n${i}/a/b/later.dot`);
    }
    server.publish('marker.dot', 'digraph marker {}');
    await page.waitUntil((m) => m.includes('"name":"marker.dot"'), 20000);
    const counts = announced(page);
    counts.delete('marker.dot');
    const missed = expected.filter((name) => !counts.has(name));
    const repeated = [...counts].filter(([, n]) => n > 1).map(([name]) => name);
    // What the server reported of its watching and reading, should a dump be missed.
    const troubles = server.log.split('\n').filter((line) => /warn|error|could not/i.test(line)).join('\n');
    const found = { missed, repeated, extra: counts.size - (expected.length - missed.length) };
    assert.deepEqual(found, { missed: [], repeated: [], extra: 0 },
      `${JSON.stringify(found)}; the server's warnings and errors:\n${troubles || '(none)'}`);
    await page.close();
  } finally {
    await server.stop();
  }
});

test('a folder moved in from outside announces the dumps it holds; one moved within does not again', async () => {
  const server = await ViewerServer.start({ env: { TAV_DOTS_LOG: 'warn' } });
  try {
    const page = await server.open('/ws/');
    const outside = path.join(server.root, 'outside');
    fs.mkdirSync(path.join(outside, 'inner'), { recursive: true });
    fs.writeFileSync(path.join(outside, 'inner', 'kept.dot'), 'digraph kept {}');
    fs.renameSync(outside, path.join(server.dotdir, 'moved'));
    await page.waitUntil((m) => m.includes('"name":"moved/inner/kept.dot"'));
    fs.renameSync(path.join(server.dotdir, 'moved'), path.join(server.dotdir, 'renamed'));
    server.publish('marker.dot', 'digraph marker {}');
    await page.waitUntil((m) => m.includes('"name":"marker.dot"'));
    assert.deepEqual([...announced(page).keys()], ['moved/inner/kept.dot', 'marker.dot']);
    await page.close();
  } finally {
    await server.stop();
  }
});

test('the dot directory deleted and made again is watched again', async () => {
  const server = await ViewerServer.start({ env: { TAV_DOTS_LOG: 'warn,tav_dots_viewer=info' } });
  try {
    const page = await server.open('/ws/');
    for (let round = 1; round <= 3; round += 1) {
      const from = server.log.length;
      fs.rmSync(server.dotdir, { recursive: true });
      await server.waitForLog(`Lost the dot directory ${server.dotdir}`, 5000, from);
      fs.mkdirSync(server.dotdir);
      // Renamed in before the watcher can have come back: found by its scan.
      renameIn(server.dotdir, `early-${round}.dot`);
      await server.waitForLog(`Watching dot files in ${server.dotdir} again`, 5000, from);
      server.publish(`late-${round}.dot`, 'digraph late {}');
      await page.waitUntil((m) => m.includes(`"name":"late-${round}.dot"`));
    }
    server.publish('marker.dot', 'digraph marker {}');
    await page.waitUntil((m) => m.includes('"name":"marker.dot"'));
    assert.deepEqual([...announced(page)].sort(), [
      ['early-1.dot', 1], ['early-2.dot', 1], ['early-3.dot', 1],
      ['late-1.dot', 1], ['late-2.dot', 1], ['late-3.dot', 1], ['marker.dot', 1],
    ]);
    assert.equal(server.child.exitCode, null);
    await page.close();
  } finally {
    await server.stop();
  }
});
