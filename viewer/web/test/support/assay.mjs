// Runs the real tav-assay-1.0 with its graph dumps going into a directory,
// the way a developer points a framework process at a viewer's dot folder.
import { spawn } from 'node:child_process';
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
