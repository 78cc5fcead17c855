// An empty gallery tells a newcomer how dumps get there, with the folder
// that the server watches; the hint goes when the first dump arrives.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { dumpPipeline } from '../support/assay.mjs';
import { httpRequest } from '../support/server.mjs';
import { openGallery, waitForEntries, useBrowserAndServer } from './helpers.mjs';

// A folder name that a shell would split: the example quotes it.
const env = useBrowserAndServer({ serverOptions: { dotdir: `${fs.mkdtempSync('/tmp/tavdots-first-')}/my dumps` } });

test('the server reports its folder', async () => {
  const reply = await httpRequest(env.server.port, { path: '/dot-dir' });
  assert.equal(reply.status, 200);
  assert.equal(reply.headers['content-type'], 'text/plain; charset=utf-8');
  assert.equal(reply.body.toString('utf8'), env.server.dotdir);
});

test('the hint names the folder and the variables while the gallery is empty', async () => {
  const page = await openGallery(env.browser.context, env.server);
  await page.waitForFunction(() => document.getElementById('empty-hint-folder').textContent !== '…');
  const hint = await page.evaluate(() => ({
    visible: !document.getElementById('empty-hint').hidden,
    folder: document.getElementById('empty-hint-folder').textContent,
    example: document.getElementById('empty-hint-example').textContent,
    connect: document.getElementById('empty-hint-connect').textContent,
  }));
  assert.equal(hint.visible, true);
  assert.equal(hint.folder, env.server.dotdir);
  assert.ok(hint.example.startsWith(`TAV_DEBUG_DUMP_DOT_DIR='${env.server.dotdir}' tav-assay-1.0 `), hint.example);
  assert.ok(hint.connect.includes(`TAV_DOTS_VIEWER_URL=ws://127.0.0.1:${env.server.port}`), hint.connect);

  // The example's pipeline, run as shown, fills the gallery; the hint goes, and comes back when it empties.
  const pipeline = /tav-assay-1\.0 "(.*)"$/.exec(hint.example)[1];
  const names = await dumpPipeline(pipeline, env.server.dotdir);
  await waitForEntries(page, names.length);
  assert.equal(await page.evaluate(() => document.getElementById('empty-hint').hidden), true);
  for (const name of names) fs.rmSync(`${env.server.dotdir}/${name}`);
  await waitForEntries(page, 0);
  assert.equal(await page.evaluate(() => document.getElementById('empty-hint').hidden), false);
  await page.close();
});
