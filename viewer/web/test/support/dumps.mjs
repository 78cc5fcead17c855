// The set-up of the tests of the overlay's tools: a real server whose folder
// holds real dumps written by tav-assay-1.0, a real browser, and the overlay
// opened through the gallery's address as a user's link opens it.
import { launchBrowser } from './browser.mjs';
import { ViewerServer } from './server.mjs';
import { openGallery } from '../gallery/helpers.mjs';
import { waitForOverlayFrame } from '../overlay/harness.mjs';

/** Starts the server and the browser; `close` ends both. */
export async function startViewer(browserOptions = {}) {
  const server = await ViewerServer.start();
  const browser = await launchBrowser(browserOptions);
  return {
    server,
    browser,
    async close() {
      await browser.close();
      await server.stop();
    },
  };
}

/** Opens the gallery with `query` (names given unencoded) and waits for the overlay of `pipeline`. */
export async function openDump(env, params, { prepare } = {}) {
  const query = `?${new URLSearchParams(params)}`;
  const page = await openGallery(env.browser.context, env.server, query, { prepare });
  const frame = await waitForOverlayFrame(page);
  return { page, frame };
}

/**
 * Installs `window.dumpOfGraph()` in the overlay frame: the shown dump read
 * from the gallery's record, with `padNode(key)` and `highlightedPads()`.
 */
export async function readShownDump(frame) {
  await frame.evaluate(() => {
    window.shownDump = () => {
      const entry = GalleryDumps.ofParent().shownEntry(new URLSearchParams(location.search).get('svg'));
      return PipelineDump.fromText(entry.record.content);
    };
  });
}

/** The node id of the pad with `key` (element path, ":", pad name) in the shown dump. */
export function padNode(frame, key) {
  return frame.evaluate((key) => {
    const pad = window.shownDump().padsByKey.get(key);
    if (!pad) throw new Error(`no pad ${key}`);
    return pad.node;
  }, key);
}

/** The keys of the pads drawn in their own colours (not dimmed), sorted. */
export function highlightedPads(frame) {
  return frame.evaluate(() => {
    const dump = window.shownDump();
    const gv = $('#graph').data('graphviz.svg');
    const keys = [];
    for (const [name, group] of Object.entries(gv.nodesByName())) {
      const shape = group.querySelector('polygon, ellipse, path');
      const saved = shape && $.data(shape, 'graphviz.svg.color');
      if (saved && saved.fill && shape.getAttribute('fill') === saved.fill && dump.padsByNode.get(name)) {
        keys.push(dump.padsByNode.get(name).key);
      }
    }
    return keys.sort();
  });
}
