// The gallery search as users type it: several words must all match, each
// fuzzily, and a word may match the names and types of the elements a dump
// holds; dumps found by their title rank above those found by their contents.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import Fuse from 'fuse.js';
import { tinyDot } from './fixtures/pipelines.mjs';
import { openGallery, readGallery, waitForEntries, writeInPlace, useBrowserAndServer } from './helpers.mjs';

/** A dump in the framework's shape holding elements of these [type, name]. */
const dumpOf = (elements) => `digraph pipeline {
  label="<TavPipeline>\\npipeline0\\n[>]";
${elements.map(([type, name], i) => `  subgraph cluster_e${i} {
    label="${type}\\n${name}\\n[>]\\nparent=(TavPipeline) pipeline0";
    e${i}_src [label="src\\n[>][bfb]"];
  }`).join('\n')}
}
`;

const DUMPS = [
  ['cam/0.00.01.000000001-recorder.PAUSED_PLAYING.dot', dumpOf([['TavV4l2Src', 'camera0'], ['TavFakeSink', 'fakesink0']])],
  ['cam/0.00.02.000000001-recorder.PLAYING_PAUSED.dot', dumpOf([['TavV4l2Src', 'camera0'], ['TavMultiFileSink', 'multifilesink0']])],
  ['mic/0.00.03.000000001-speaker.NULL_READY.dot', dumpOf([['TavAlsaSrc', 'alsasrc0'], ['TavAlsaSink', 'alsasink0']])],
  ['notes/fakesink-howto.dot', tinyDot('notes')],
];

const env = useBrowserAndServer({
  prepare: (server) => {
    for (const [name, content] of DUMPS) writeInPlace(server, name, content);
  },
});

/** The titles that every word of `query` matches on its own, as Fuse.js finds them with the page's options. */
function titleMatches(query) {
  const titles = DUMPS.map(([name]) => ({ id: name, title: name.replace('.dot', '') }));
  const fuse = new Fuse(titles, { includeScore: true, threshold: 0.6, keys: ['title'] });
  const perWord = query.split(' ').map((word) => new Set(fuse.search(word).map((r) => r.item.id)));
  return titles.map((t) => t.id).filter((id) => perWord.every((set) => set.has(id)));
}

/** The shown entries, ordered best first across folders by their rank and score. */
async function found(page, query) {
  await page.fill('#search', query);
  const entries = (await readGallery(page)).flatMap((s) => s.entries).filter((e) => e.shown);
  return entries;
}

test('every word must match, in the title or in the elements, and title matches rank first', async () => {
  const page = await openGallery(env.browser.context, env.server);
  await waitForEntries(page, DUMPS.length);
  const rankOf = (id) => page.evaluate((entry) => document.getElementById(entry).searchRank, id);

  // Two words, each matching some titles on its own: exactly the titles that both match.
  for (const query of ['recorder playing', 'speaker ready']) {
    const expected = titleMatches(query);
    const shown = await found(page, query);
    assert.ok(expected.length > 0 && expected.length < DUMPS.length, `${query}: the fixture matches some titles`);
    assert.deepEqual(new Set(shown.map((e) => e.id)), new Set(expected), query);
  }

  // A word only the contents hold: found by the elements, below the dump whose title has it.
  let shown = await found(page, 'fakesink');
  const ids = new Set(shown.map((e) => e.id));
  assert.ok(ids.has('notes/fakesink-howto.dot') && ids.has(DUMPS[0][0]), [...ids].join(' '));
  assert.ok(!ids.has(DUMPS[2][0]), 'a dump without the element stays hidden');
  assert.equal(await rankOf('notes/fakesink-howto.dot'), 0);
  assert.equal(await rankOf(DUMPS[0][0]), 1);

  // One word in the title, another in the contents: the dump that holds both.
  shown = await found(page, 'recorder multifile');
  assert.deepEqual(shown.map((e) => e.id), [DUMPS[1][0]]);
  // An element type matches as well as a name; a word matching nowhere hides everything.
  assert.deepEqual(new Set((await found(page, 'alsasink')).map((e) => e.id)), new Set([...titleMatches('alsasink'), DUMPS[2][0]]));
  assert.equal(await rankOf(DUMPS[2][0]), 1);
  assert.deepEqual(await found(page, 'recorder zzzzqqq'), []);

  // A dump that arrives while the search runs takes its place by the same rules.
  const camShown = async () => (await readGallery(page)).find((s) => s.id === 'dir-/cam/').entries.filter((e) => e.shown).map((e) => e.id);
  await page.fill('#search', 'fakesink');
  const before = await camShown();
  env.server.publish('cam/0.00.09.000000001-other.dot', dumpOf([['TavFakeSink', 'fakesink7']]));
  await page.waitForFunction(() => document.getElementById('cam/0.00.09.000000001-other.dot')?.searchHidden === false);
  assert.equal(await rankOf('cam/0.00.09.000000001-other.dot'), 1);
  assert.deepEqual(new Set(await camShown()), new Set([...before, 'cam/0.00.09.000000001-other.dot']));
  // Placed as a full pass of the search places it.
  const placed = await camShown();
  await page.fill('#search', 'fakesin');
  await page.fill('#search', 'fakesink');
  assert.deepEqual(await camShown(), placed);
  await page.close();
});
