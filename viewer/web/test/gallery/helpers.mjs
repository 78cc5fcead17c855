// What the gallery tests share: opening the gallery of a real server in a
// page that records its console, reading the gallery back, and writing dumps
// whose creation order differs from the order in which they are announced.
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { launchBrowser } from '../support/browser.mjs';
import { ViewerServer, sleep } from '../support/server.mjs';

export const TIMEOUT = 10000;

/**
 * Starts a real server (`serverOptions` for ViewerServer.start) and a
 * browser before the file's tests, lets `prepare(server)` fill the dot
 * directory, and ends both after the tests. The returned object carries
 * `server` and `browser` once the tests run.
 */
export function useBrowserAndServer({ serverOptions, prepare } = {}) {
  const env = { server: null, browser: null };
  before(async () => {
    env.browser = await launchBrowser();
    env.server = await ViewerServer.start(serverOptions);
    await prepare?.(env.server);
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.stop();
  });
  return env;
}

/** A new page on the gallery of `server`; `page.logs` collects { type, text } of its console. */
export async function openGallery(context, server, query = '', { prepare } = {}) {
  const page = await context.newPage();
  if (prepare) await prepare(page);
  page.logs = [];
  page.errors = [];
  page.on('console', (message) => page.logs.push({ type: message.type(), text: message.text() }));
  page.on('pageerror', (error) => page.errors.push(error));
  await page.goto(`${server.url}/${query}`);
  await waitForLog(page, /^WebSocket connected/);
  return page;
}

/** Resolves with the first console message whose text matches `pattern` (and `type` when given). */
export async function waitForLog(page, pattern, { type, timeout = TIMEOUT, from = 0 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const found = page.logs.slice(from).find((m) => matches(m.text, pattern) && (!type || m.type === type));
    if (found) return found;
    if (Date.now() > deadline) {
      throw new Error(`console never showed ${pattern}; it showed:\n${page.logs.map((m) => `${m.type}: ${m.text.slice(0, 200)}`).join('\n')}`);
    }
    await sleep(20);
  }
}

export function logsMatching(page, pattern, type) {
  return page.logs.filter((m) => matches(m.text, pattern) && (!type || m.type === type));
}

function matches(text, pattern) {
  return typeof pattern === 'string' ? text === pattern : pattern.test(text);
}

/** Waits until the gallery holds exactly `count` entries. */
export async function waitForEntries(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll('.pipelineDiv').length === n, count, { timeout: TIMEOUT });
}

/** Every folder section in document order, with its entries in document order. */
export function readGallery(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#pipelines > .wrap-collabsible'), (section) => {
    const toggle = section.querySelector('input.toggle');
    const label = section.querySelector('label.lbl-toggle');
    const content = section.querySelector('.collapsible-content');
    return {
      id: section.id,
      toggleId: toggle.id,
      open: toggle.checked,
      labelFor: label.htmlFor,
      label: label.textContent,
      labelShown: label.innerText,
      contentId: content.id,
      entries: Array.from(content.children, (entry) => ({
        id: entry.id,
        className: entry.className,
        title: entry.querySelector('h2').textContent,
        score: entry.getAttribute('data_score'),
        time: entry.getAttribute('creation_time'),
        shown: getComputedStyle(entry).display !== 'none',
      })),
    };
  }));
}

/** The ids of the entries of one folder section, in document order. */
export async function folderOrder(page, key, { shownOnly = false } = {}) {
  const section = (await readGallery(page)).find((s) => s.id === `dir-${key}`);
  if (!section) return null;
  return section.entries.filter((e) => !shownOnly || e.shown).map((e) => e.id);
}

/**
 * Writes each [name, content] under a temporary name, oldest first, a few
 * milliseconds apart so that their creation times differ, then renames them
 * into place in the order `announce` gives (indices into `dumps`).
 */
export async function publishOutOfOrder(server, dumps, announce) {
  const temporaries = [];
  for (const [name, content] of dumps) {
    const target = path.join(server.dotdir, name);
    await makeWatchedFolder(server, path.dirname(target));
    const temporary = `${target}.tmp`;
    fs.writeFileSync(temporary, content);
    temporaries.push([temporary, target]);
    await sleep(5);
  }
  for (const index of announce) {
    const [temporary, target] = temporaries[index];
    fs.renameSync(temporary, target);
  }
}

/**
 * Makes the folder `dir` below the dot directory one level at a time, each
 * once the server says it watches the one above, so that files renamed into
 * it are announced in the order of their renames: these tests are about the
 * page.
 */
async function makeWatchedFolder(server, dir) {
  const relative = path.relative(server.dotdir, dir);
  let folder = server.dotdir;
  for (const part of relative ? relative.split(path.sep) : []) {
    folder = path.join(folder, part);
    if (fs.existsSync(folder)) continue;
    const from = server.log.length;
    fs.mkdirSync(folder);
    await server.waitForLog(`Watching the new folder ${folder}\n`, TIMEOUT, from);
  }
}

/** Publishes one dump whose folder may not exist yet. */
export async function publishInNewFolder(server, name, content) {
  await makeWatchedFolder(server, path.dirname(path.join(server.dotdir, name)));
  server.publish(name, content);
}

/** Writes a file in place without renaming it, so that only a later listing shows it. */
export function writeInPlace(server, name, content) {
  const target = path.join(server.dotdir, name);
  fs.mkdirSync(path.dirname(target), { recursive: true });
  fs.writeFileSync(target, content);
  return target;
}

export function removeDump(server, name) {
  fs.rmSync(path.join(server.dotdir, name));
}

/** The `pipeline` parameter of the page's address, decoded, or null. */
export function addressPipeline(page) {
  return new URL(page.url()).searchParams.get('pipeline');
}

export function overlayFrameUrl(page) {
  return page.evaluate(() => document.querySelector('#overlay iframe.internalframe')?.getAttribute('src') ?? null);
}
