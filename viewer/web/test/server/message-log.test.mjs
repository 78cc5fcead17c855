// What a peer sends is logged as one bounded line: a received text can
// neither forge log entries nor flood the log.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ViewerServer } from '../support/server.mjs';

test('a text that fails to parse is logged escaped and cut', async () => {
  const server = await ViewerServer.start({ env: { TAV_DOTS_LOG: 'warn,tav_dots_viewer=info' } });
  try {
    const page = await server.open('/ws/');
    const forged = '2026-12-14T00:00:00.000000Z  INFO tav_dots_viewer: Client added: forged';
    await page.send(`x\n${forged}\r\n\u001b[2J`);
    await server.waitForLog('Failed to parse message `x\\n2026-12-14T00:00:00.000000Z  INFO tav_dots_viewer: Client added: forged\\r\\n\\x1b[2J`: ');
    const big = `{"type":"${'A'.repeat(4 * 1024 * 1024)}"}`;
    await page.send(big);
    await server.waitForLog(`(${big.length} bytes)`);
    await page.send('{"type":"Hello"}');
    const lines = server.log.split('\n');
    assert.ok(!lines.some((line) => line.startsWith('2026-12-14T00:00:00.000000Z')), 'a forged line');
    // The oversized text and the fault that quotes its type are both cut.
    const bigLine = lines.find((line) => line.includes(`(${big.length} bytes)`));
    assert.ok(bigLine.length < 1000, `a line of ${bigLine.length} bytes`);
    assert.equal(server.child.exitCode, null);
    await page.close();
  } finally {
    await server.stop();
  }
});
