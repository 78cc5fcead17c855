// Messages received on either channel: Snapshot requests are relayed to every
// producer, Hello is noted, anything else is logged as a parse failure.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { ViewerServer } from '../support/server.mjs';

const SNAPSHOT = '{"type":"Snapshot"}';

describe('producer channel', () => {
  let server;
  let markers = 0;

  /**
   * Renames a marker into place and resolves with what `page` got before it,
   * leaving out earlier markers (a new page lists them).
   */
  async function pageMessagesBeforeMarker(page) {
    const marker = `marker-${markers += 1}.dot`;
    server.publish(marker, 'digraph marker {}');
    const got = await page.waitUntil((m) => m.includes(`"name":"${marker}"`));
    page.messages.splice(0, got.length);
    return got.filter((m) => !m.includes('"name":"marker-'));
  }

  before(async () => { server = await ViewerServer.start({ env: { TAV_DOTS_LOG: 'warn,tav_dots_viewer=debug' } }); });
  after(() => server.stop());

  test('a page\'s Snapshot reaches every producer once and no page', async () => {
    const page = await server.open('/ws/');
    const otherPage = await server.open('/ws/');
    const producers = await Promise.all([server.open('/snapshot/'), server.open('/snapshot/')]);
    await page.send(SNAPSHOT);
    for (const producer of producers) assert.deepEqual(await producer.waitForMessages(1), [SNAPSHOT]);
    assert.deepEqual(await pageMessagesBeforeMarker(page), []);
    assert.deepEqual(await pageMessagesBeforeMarker(otherPage), []);
    // A second request is a second relay, not a repeat of the first.
    await otherPage.send('{"type":"Snapshot","extra":1}');
    for (const producer of producers) assert.deepEqual(await producer.waitForMessages(2), [SNAPSHOT, SNAPSHOT]);
    await Promise.all([page, otherPage, ...producers].map((c) => c.close()));
    for (const producer of producers) assert.equal(producer.messages.length, 2);
  });

  test('a producer\'s Snapshot comes back to it and reaches the other producers; extra members are dropped', async () => {
    const page = await server.open('/ws/');
    const [sender, other] = await Promise.all([server.open('/snapshot/'), server.open('/snapshot/')]);
    await sender.send('{"type":"Snapshot","extra":1,"nested":{"type":"Hello"}}');
    assert.deepEqual(await sender.waitForMessages(1), [SNAPSHOT]);
    assert.deepEqual(await other.waitForMessages(1), [SNAPSHOT]);
    assert.deepEqual(await pageMessagesBeforeMarker(page), []);
    await Promise.all([page, sender, other].map((c) => c.close()));
  });

  test('a producer that connects later does not receive earlier requests', async () => {
    const page = await server.open('/ws/');
    const early = await server.open('/snapshot/');
    await page.send(SNAPSHOT);
    await early.waitForMessages(1);
    const late = await server.open('/snapshot/');
    await late.send('{"type":"Hello"}');
    await late.send(SNAPSHOT);
    assert.deepEqual(await late.waitForMessages(1), [SNAPSHOT]);
    assert.deepEqual(await early.waitForMessages(2), [SNAPSHOT, SNAPSHOT]);
    await Promise.all([page, early, late].map((c) => c.close()));
  });

  test('Hello is noted at debug level, from a page as from a producer', async () => {
    for (const route of ['/ws/', '/snapshot/']) {
      const from = server.log.length;
      const client = await server.open(route);
      await client.send('{"type":"Hello"}');
      await server.waitForLog('Got Hello message', 5000, from);
      await client.close();
    }
  });

  test('texts that are not a Hello or Snapshot object are logged as parse failures and ignored', async () => {
    const texts = [
      '{"type":"snapshot"}',
      '{"kind":"Snapshot"}',
      '{}',
      'not json',
      '{"type":"Snapshot"} trailing',
      '{"type":"Snapshot","type":"Snapshot"}',
      '{"type":"Goodbye"}',
      '{"type":1}',
      '',
    ];
    for (const route of ['/ws/', '/snapshot/']) {
      const client = await server.open(route);
      const producer = await server.open('/snapshot/');
      for (const text of texts) {
        const from = server.log.length;
        await client.send(text);
        await server.waitForLog(`Failed to parse message \`${text}\`: `, 5000, from);
      }
      // Nothing was relayed, and the session still works.
      await client.send(SNAPSHOT);
      assert.deepEqual(await producer.waitForMessages(1), [SNAPSHOT]);
      await Promise.all([client.close(), producer.close()]);
    }
  });
});

test('Hello is not shown at the default log level', async () => {
  const server = await ViewerServer.start({ env: { TAV_DOTS_LOG: '' } });
  try {
    const producer = await server.open('/snapshot/');
    await producer.send('{"type":"Hello"}');
    await producer.send('not json');
    await server.waitForLog('Failed to parse message `not json`: ');
    assert.ok(!server.log.includes('Got Hello message'), server.log);
    await producer.close();
  } finally {
    await server.stop();
  }
});
