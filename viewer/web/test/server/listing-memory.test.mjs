// Pages that leave in the middle of a large listing leave no memory behind:
// the server's resident size goes back near its idle figure.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { ViewerServer, sleep, tempDir } from '../support/server.mjs';

const residentMiB = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

test('memory read for aborted listings is returned', async () => {
  const root = tempDir();
  const dotdir = path.join(root, 'dots');
  const line = '  "element_with_a_long_name" -> "another_element" [label="x"];\n';
  const content = `digraph big {\n${line.repeat(1600)}}\n`;
  const FILES = 400;
  for (let i = 0; i < FILES; i += 1) {
    fs.mkdirSync(path.join(dotdir, `app${i % 8}`), { recursive: true });
    fs.writeFileSync(path.join(dotdir, `app${i % 8}`, `dump-${i}.dot`), content);
  }
  const server = await ViewerServer.start({ root, dotdir, env: { TAV_DOTS_LOG: 'warn' } });
  try {
    await sleep(200);
    const idle = residentMiB(server.child.pid);
    // 50 pages each leave a 40 MB listing after its first ten dumps.
    await Promise.all(Array.from({ length: 50 }, async () => {
      const page = await server.open('/ws/');
      await page.waitForMessages(10, 30000);
      await page.close();
    }));
    await sleep(1500);
    const after = residentMiB(server.child.pid);
    assert.ok(after < idle + 12, `resident ${after.toFixed(1)} MiB after the pages left, ${idle.toFixed(1)} MiB idle`);
    // The server still lists in full.
    const page = await server.open('/ws/');
    await page.waitForMessages(FILES, 30000);
    await page.close();
  } finally {
    await server.stop();
  }
});
