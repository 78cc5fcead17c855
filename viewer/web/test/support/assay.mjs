// Runs the real tav-assay-1.0 with its graph dumps going into a directory,
// the way a developer points a framework process at a viewer's dot folder.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export const ASSAY = process.env.TAV_ASSAY_TOOL
  ?? path.resolve(import.meta.dirname, '../../../../build/assay/tools/tav-assay-1.0');

/**
 * Runs the tool on `pipeline` (its launch-line description) with its dumps
 * written to `dumpDir`; resolves with { code, output } once it ended.
 */
export function runAssay(dumpDir, pipeline, { timeoutMs = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(ASSAY, [pipeline], {
      env: {
        ...process.env,
        TAV_DEBUG_DUMP_DOT_DIR: dumpDir,
        // A crash ends the tool at once instead of waiting for a debugger.
        TAV_ASSAY: 'no-spin',
      },
    });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`tav-assay did not end:\n${output}`)); }, timeoutMs);
    child.on('error', (error) => { clearTimeout(timer); reject(error); });
    child.on('exit', (code) => {
      clearTimeout(timer);
      if (code !== 0) reject(new Error(`tav-assay ended with ${code}:\n${output}`));
      else resolve({ code, output });
    });
  });
}

/** Pipelines with tees, queues, a nested bin and caps filters. */
export const PIPELINES = {
  teeBinCaps: 'videotestsrc num-buffers=10 ! video/x-raw,width=320 ! tee name=t ! queue ! fakesink t. ! queue ! ( identity ! fakesink )',
  chain: 'videotestsrc num-buffers=10 ! video/x-raw,width=320 ! queue ! fakesink',
  twoBranches: 'videotestsrc num-buffers=10 ! video/x-raw,width=640 ! tee name=t ! queue ! fakesink t. ! queue ! fakesink',
};

/**
 * Runs `pipeline` with its dumps going to `dumpDir`; resolves with the names
 * of the dumps it wrote there (one per state change), oldest first.
 */
export async function dumpPipeline(pipeline, dumpDir) {
  fs.mkdirSync(dumpDir, { recursive: true });
  const before = new Set(fs.readdirSync(dumpDir));
  await runAssay(dumpDir, pipeline);
  return fs.readdirSync(dumpDir).filter((name) => name.endsWith('.dot') && !before.has(name)).sort();
}

/** The one dump among `names` written on the state change `change` (e.g. "PAUSED_PLAYING"). */
export function dumpOf(names, change) {
  const found = names.filter((name) => name.endsWith(`.${change}.dot`));
  if (found.length !== 1) throw new Error(`no single ${change} dump among ${names.join(', ')}`);
  return found[0];
}
