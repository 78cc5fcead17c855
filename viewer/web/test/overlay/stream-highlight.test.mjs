// A click on a pad or an element follows the data through elements, tees
// and bins to the sources and sinks; Shift+click keeps to one hop. On a real
// dump of tav-assay-1.0.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { PIPELINES, dumpOf, dumpPipeline } from '../support/assay.mjs';
import { highlightedPads, openDump, padNode, readShownDump, startViewer } from '../support/dumps.mjs';
import { openOverlay } from './harness.mjs';

const PipelineDump = createRequire(import.meta.url)('../../../static/js/pipeline-dump.js');

let env;
let shown;
before(async () => {
  env = await startViewer();
  shown = dumpOf(await dumpPipeline(PIPELINES.teeBinCaps, env.server.dotdir), 'PAUSED_PLAYING');
});
after(async () => { await env?.close(); });

const SOURCE_TO_TEE = ['videotestsrc0:src', 'capsfilter0:sink', 'capsfilter0:src', 't:sink'];
const FIRST_BRANCH = ['t:src_0', 'queue0:sink', 'queue0:src', 'fakesink0:sink'];
const BIN_BRANCH = ['t:src_1', 'queue1:sink', 'queue1:src', 'bin0:sink0', 'bin0/identity0:sink', 'bin0/identity0:src', 'bin0/fakesink1:sink'];
const sorted = (...lists) => lists.flat().sort();

test('a click follows the stream; Shift+click keeps to one hop; an element box starts from its pads', async () => {
  const { page, frame } = await openDump(env, { pipeline: shown });
  await readShownDump(frame);
  const cases = [
    ['the source reaches every branch', 'videotestsrc0:src', [], sorted(SOURCE_TO_TEE, FIRST_BRANCH, BIN_BRANCH)],
    ['the tee\'s sink pad: up to the source, down all branches', 't:sink', [], sorted(SOURCE_TO_TEE, FIRST_BRANCH, BIN_BRANCH)],
    ['a sink inside the bin: up through the ghost pad and the queue, not into the other branch', 'bin0/fakesink1:sink', [],
      sorted(SOURCE_TO_TEE, BIN_BRANCH)],
    ['Shift: one hop', 'queue0:sink', ['Shift'], ['queue0:sink', 't:src_0']],
    ['Shift on the ghost pad: its link in and its link to the target', 'bin0:sink0', ['Shift'], ['bin0/identity0:sink', 'bin0:sink0', 'queue1:src']],
  ];
  for (const [what, key, modifiers, expected] of cases) {
    const id = await padNode(frame, key);
    await frame.locator(`#graph g.node[data-name="${id}"]`).click({ modifiers });
    assert.deepEqual(await highlightedPads(frame), expected, what);
  }

  // The box of queue1: its label is part of the cluster drawn around its pads.
  const cluster = await frame.evaluate(() => window.shownDump().elementsByKey.get('queue1').cluster);
  const box = frame.locator('#graph g.cluster').filter({ has: frame.locator(`title:text-is("${cluster}")`) });
  await box.locator('text').first().click();
  assert.deepEqual(await highlightedPads(frame), sorted(SOURCE_TO_TEE, BIN_BRANCH), 'the box of queue1');

  // Escape restores everything as before.
  await frame.focus('#save-svg');
  await page.keyboard.press('Escape');
  await frame.waitForFunction(() => !document.querySelector('#graph [fill^="rgb("]'));
  await page.close();
});

test('an overlay with no gallery around it has no source and keeps to the drawn edges', async () => {
  const text = fs.readFileSync(path.join(env.server.dotdir, shown), 'utf8');
  const dump = PipelineDump.fromText(text);
  const { page, frame } = await openOverlay({ browser: env.browser, baseUrl: env.server.url }, text);
  const source = dump.padsByKey.get('videotestsrc0:src').node;
  await frame.locator(`#graph g.node[data-name="${source}"]`).click();
  const lit = await frame.evaluate(() => {
    const gv = $('#graph').data('graphviz.svg');
    return Object.entries(gv.nodesByName()).filter(([, group]) => {
      const shape = group.querySelector('polygon, ellipse, path');
      return shape.getAttribute('fill') === $.data(shape, 'graphviz.svg.color').fill;
    }).map(([name]) => name).sort();
  });
  assert.deepEqual(lit, [source, dump.padsByKey.get('capsfilter0:sink').node].sort());
  await page.close();
});
