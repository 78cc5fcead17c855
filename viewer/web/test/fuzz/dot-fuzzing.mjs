// Fuzzing the DOT reader: mutations of DOT texts, deterministic for a seed
// so that a failure can be replayed, and the check every input must pass.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const DotParser = require('../../../static/js/dot-parser.js');
const PipelineDump = require('../../../static/js/pipeline-dump.js');
const DumpComparison = require('../../../static/js/dump-comparison.js');

const TOKENS = ['{', '}', '[', ']', ';', ',', '=', ':', '->', '--', '"', '<', '>', '\\', '\n', '/*', '*/', '//', '#',
  'subgraph', 'digraph', 'graph', 'node', 'edge', 'strict', 'cluster_x', 'label="a\\nb"', 'style=invis', '+', '"q"', '0.5', '-'];

export function random(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 4294967296;
  };
}

/** One mutated copy of `text`: a few edits of the kinds a fuzzer makes. */
export function mutate(text, rand) {
  let out = text;
  const edits = 1 + Math.floor(rand() * 4);
  for (let i = 0; i < edits; i++) {
    const at = Math.floor(rand() * (out.length + 1));
    switch (Math.floor(rand() * 6)) {
      case 0: // delete a span
        out = out.slice(0, at) + out.slice(at + 1 + Math.floor(rand() * 16));
        break;
      case 1: // insert a token
        out = out.slice(0, at) + TOKENS[Math.floor(rand() * TOKENS.length)] + out.slice(at);
        break;
      case 2: // replace a character by any code unit
        out = out.slice(0, at) + String.fromCharCode(Math.floor(rand() * 0x3000)) + out.slice(at + 1);
        break;
      case 3: { // duplicate a span
        const length = Math.floor(rand() * 64);
        out = out.slice(0, at) + out.slice(at, at + length) + out.slice(at);
        break;
      }
      case 4: // truncate
        out = out.slice(0, at);
        break;
      default: { // swap two spans
        const other = Math.floor(rand() * (out.length + 1));
        const [a, b] = at < other ? [at, other] : [other, at];
        out = out.slice(b) + out.slice(a, b) + out.slice(0, a);
      }
    }
  }
  return out;
}

/** Reads `text` the way the overlay does; throws only when that fails otherwise than as a syntax error. */
export function readAsDump(text) {
  let dump;
  try {
    dump = PipelineDump.fromText(text);
  } catch (error) {
    if (error instanceof DotParser.SyntaxError) return null;
    throw error;
  }
  dump.innerLinks();
  dump.elements.forEach((element) => dump.padsOf(element));
  new DumpComparison(dump, dump);
  return dump;
}
