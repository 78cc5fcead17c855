// Fuzzes the web client's DOT reader with fresh mutations of its corpus for
// a while; an input that fails in any other way than a DotSyntaxError is
// written into the corpus, which `make test` replays from then on.
//
//   node tools/fuzz-dot-parser.mjs [seconds=60] [seed=time]
import fs from 'node:fs';
import path from 'node:path';
import { mutate, random, readAsDump } from '../test/fuzz/dot-fuzzing.mjs';


const CORPUS = path.join(import.meta.dirname, '..', 'test', 'fuzz', 'corpus', 'dot-parser');
const seconds = Number(process.argv[2] ?? 60);
const seed = Number(process.argv[3] ?? Date.now());
const rand = random(seed);
const inputs = fs.readdirSync(CORPUS).map((file) => fs.readFileSync(path.join(CORPUS, file), 'utf8'));
const deadline = Date.now() + seconds * 1000;
let runs = 0;
let failures = 0;
while (Date.now() < deadline) {
  const input = mutate(inputs[Math.floor(rand() * inputs.length)], rand);
  runs++;
  try {
    readAsDump(input);
  } catch (error) {
    failures++;
    const file = path.join(CORPUS, `crash-${seed}-${runs}.dot`);
    fs.writeFileSync(file, input);
    console.error(`${error.stack}\nwritten to ${file}`);
  }
}
console.log(`${runs} inputs from seed ${seed}, ${failures} failures`);
process.exitCode = failures ? 1 : 0;
