// An empty gallery tells a newcomer how dumps get there, with the folder
// that the server watches; the hint goes when the first dump arrives.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { dumpPipeline } from '../support/assay.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { ViewerServer, httpRequest } from '../support/server.mjs';
import { openGallery, waitForEntries } from './helpers.mjs';

let server;
let browser;
before(async () => {
  // A folder name that a shell would split: the example quotes it.
  server = await ViewerServer.start({ dotdir: `${fs.mkdtempSync('/tmp/tavdots-first-')}/my dumps` });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test('the server reports its folder', async () => {
  const reply = await httpRequest(server.port, { path: '/dot-dir' });
  assert.equal(reply.status, 200);
  assert.equal(reply.headers['content-type'], 'text/plain; charset=utf-8');
  assert.equal(reply.body.toString('utf8'), server.dotdir);
});

test('the hint names the folder and the variables while the gallery is empty', async () => {
  const page = await openGallery(browser.context, server);
  await page.waitForFunction(() => document.getElementById('empty-hint-folder').textContent !== '…');
  const hint = await page.evaluate(() => ({
    visible: !document.getElementById('empty-hint').hidden,
    folder: document.getElementById('empty-hint-folder').textContent,
    example: document.getElementById('empty-hint-example').textContent,
    connect: document.getElementById('empty-hint-connect').textContent,
  }));
  assert.equal(hint.visible, true);
  assert.equal(hint.folder, server.dotdir);
  assert.ok(hint.example.startsWith(`TAV_DEBUG_DUMP_DOT_DIR='${server.dotdir}' tav-assay-1.0 `), hint.example);
  assert.ok(hint.connect.includes(`TAV_DOTS_VIEWER_URL=ws://127.0.0.1:${server.port}`), hint.connect);

  // The example's pipeline, run as shown, fills the gallery; the hint goes, and comes back when it empties.
  const pipeline = /tav-assay-1\.0 "(.*)"$/.exec(hint.example)[1];
  const names = await dumpPipeline(pipeline, server.dotdir);
  await waitForEntries(page, names.length);
  assert.equal(await page.evaluate(() => document.getElementById('empty-hint').hidden), true);
  for (const name of names) fs.rmSync(`${server.dotdir}/${name}`);
  await waitForEntries(page, 0);
  assert.equal(await page.evaluate(() => document.getElementById('empty-hint').hidden), false);
  await page.close();
});
