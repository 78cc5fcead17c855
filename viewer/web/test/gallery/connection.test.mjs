// The gallery's socket: "Dump Pipelines" reaching the producers, nothing sent
// while the server is away, and the page reconnecting every 10 seconds and
// rebuilding itself from the new server's listing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { ViewerServer, sleep, tempDir } from '../support/server.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { tinyDot } from './fixtures/pipelines.mjs';
import { logsMatching, openGallery, readGallery, waitForEntries, waitForLog, publishInNewFolder } from './helpers.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('"Dump Pipelines" asks every connected producer for dumps', async () => {
  const server = await ViewerServer.start();
  try {
    const page = await openGallery(browser.context, server);
    const first = await server.open('/snapshot/');
    const second = await server.open('/snapshot/');
    await page.click('#dump-button');
    assert.deepEqual(await first.waitForMessages(1), ['{"type":"Snapshot"}']);
    assert.deepEqual(await second.waitForMessages(1), ['{"type":"Snapshot"}']);

    // A producer answers the way framework processes do: with a fresh dump.
    await publishInNewFolder(server, 'snap/pipeline0.dot', tinyDot('snap'));
    await waitForEntries(page, 1);
    await first.close();
    await second.close();
    await page.close();
  } finally {
    await server.stop();
  }
});

test('after a server restart the page reconnects within 10 seconds and rebuilds the gallery', async () => {
  const root = tempDir();
  const dotdir = path.join(root, 'dots');
  let server = await ViewerServer.start({ root, dotdir });
  const { port } = server;
  try {
    server.publish('kept.dot', tinyDot('kept'));
    server.publish('gone.dot', tinyDot('gone'));
    const page = await openGallery(browser.context, server);
    await waitForEntries(page, 2);
    await page.click('[id="kept.dot"] h2');
    await page.waitForFunction(() => document.querySelector('#overlay iframe'));
    await page.waitForURL(/pipeline=kept.dot/);

    await server.stop();
    const closed = await waitForLog(page, /^WebSocket disconnected/, { type: 'log' });
    const closedAt = Date.now();
    const closedIndex = page.logs.indexOf(closed);
    // While disconnected the gallery keeps its entries, and the button sends
    // nothing (pressed from script: the overlay covers it).
    await page.evaluate(() => document.getElementById('dump-button').click());
    assert.equal((await readGallery(page)).flatMap((s) => s.entries).length, 2);

    fs.rmSync(path.join(dotdir, 'gone.dot'));
    server = await ViewerServer.start({ root, dotdir, port });
    const producer = await server.open('/snapshot/');
    server.publish('new.dot', tinyDot('new'));
    // (The overlay's frame may fail to load its scripts from the stopped server.)
    const galleryErrors = page.errors.filter((e) => /\/js\/(tavdots|gallery-[a-z]+)\.js/.test(String(e.stack)));
    assert.deepEqual(galleryErrors, []);

    await waitForLog(page, /^WebSocket connected/, { from: closedIndex, timeout: 15000 });
    const reconnectedAfter = Date.now() - closedAt;
    assert.ok(reconnectedAfter >= 9000 && reconnectedAfter < 13000, `reconnected after ${reconnectedAfter} ms`);
    assert.equal(logsMatching(page, /^Websocklet \[object WebSocket\] created with ws:\/\/127\.0\.0\.1:\d+\/ws\/$/, 'info').length, 2);

    // Rebuilt from the new listing; the overlay came back with its entry.
    await page.waitForFunction(() => document.querySelectorAll('.pipelineDiv').length === 2 && !document.getElementById('gone.dot'));
    assert.deepEqual((await readGallery(page)).flatMap((s) => s.entries.map((e) => e.id)).sort(), ['kept.dot', 'new.dot']);
    await page.waitForFunction(() => document.querySelectorAll('#overlay iframe').length === 1);

    // The press while disconnected reached no producer.
    await sleep(300);
    assert.deepEqual(producer.messages, []);
    await producer.close();
    await page.close();
  } finally {
    await server.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
});
