// Replays the DOT reader's fuzz corpus, and a fixed set of mutations of it:
// every input either reads as a graph that the dump reading and comparison
// take without fault, or ends in a DotSyntaxError. tools/fuzz-dot-parser.mjs
// runs the same check on fresh mutations for as long as it is given.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { mutate, random, readAsDump } from './dot-fuzzing.mjs';

const CORPUS = path.join(import.meta.dirname, 'corpus', 'dot-parser');
const MUTATIONS_PER_INPUT = 300;

test('the corpus and its mutations read as dumps or fail as syntax errors', () => {
  const files = fs.readdirSync(CORPUS).sort();
  assert.ok(files.length > 0);
  let read = 0;
  files.forEach((file, fileIndex) => {
    const text = fs.readFileSync(path.join(CORPUS, file), 'utf8');
    if (readAsDump(text)) read++;
    const rand = random(fileIndex + 1);
    for (let i = 0; i < MUTATIONS_PER_INPUT; i++) {
      const input = mutate(text, rand);
      assert.doesNotThrow(() => readAsDump(input), `${file}, mutation ${i}: ${JSON.stringify(input.slice(0, 300))}`);
    }
  });
  // The corpus holds readable graphs, so that mutations start from real dumps.
  assert.ok(read >= files.length - 1, `only ${read} of ${files.length} corpus files read`);
});
