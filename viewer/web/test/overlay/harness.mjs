// Shared set-up of the overlay tests: the real server, a real browser, and
// graphs rendered by the bundle's own Viz.js from small DOT fixtures.
import { launchBrowser } from '../support/browser.mjs';
import { ViewerServer } from '../support/server.mjs';

/** Starts the server and the browser; `close` ends both. */
export async function startEnvironment() {
  const server = await ViewerServer.start();
  const browser = await launchBrowser();
  return {
    server,
    browser,
    baseUrl: server.url,
    async close() {
      await browser.close();
      await server.stop();
    },
  };
}

/**
 * Opens a host page of the server's origin that carries the bundle (the
 * overlay page itself, without parameters) and renders `dot` there with
 * Viz.js into an SVG element kept as `window.fixtureSvg`.
 */
export async function renderInHost(env, dot) {
  const page = await env.browser.context.newPage();
  page.on('pageerror', (error) => { page.errors.push(error); });
  page.errors = [];
  await page.goto(`${env.baseUrl}/overlay.html`);
  await page.waitForFunction(() => typeof window.instance === 'function');
  await page.evaluate(async (text) => {
    const renderer = await window.instance();
    window.fixtureSvg = renderer.renderSVGElement(text);
    document.body.innerHTML = '';
  }, dot);
  return page;
}

/**
 * Applies the plug-in to a fresh container on a host page, with the fixture
 * graph passed as `svg`, and resolves once `ready` ran.
 */
export async function applyPlugin(env, dot, { width = 600, height = 400 } = {}) {
  const page = await renderInHost(env, dot);
  await page.evaluate(({ width, height }) => {
    const $container = $('<div id="container"></div>')
      .css({ width, height, overflow: 'scroll' })
      .appendTo(document.body);
    window.readyCalls = 0;
    $container.graphviz({
      svg: window.fixtureSvg,
      ready() { window.readyCalls += 1; window.gv = this; },
    });
  }, { width, height });
  return page;
}

/**
 * Loads the overlay page in a frame of a host page, the way the gallery
 * does: the SVG as a blob address of the host document, the title as a
 * query value. Resolves with { page, frame } once the graph is set up.
 */
export async function openOverlay(env, dot, { title } = {}) {
  const page = await renderInHost(env, dot);
  await page.evaluate((title) => {
    const markup = new XMLSerializer().serializeToString(window.fixtureSvg);
    const blob = new Blob([markup], { type: 'image/svg+xml' });
    const params = new URLSearchParams({ svg: URL.createObjectURL(blob) });
    if (title !== undefined) {
      params.set('title', title);
    }
    const frame = document.createElement('iframe');
    frame.name = 'overlay';
    frame.style.cssText = 'position:fixed;top:0;left:0;width:100%;height:100%;border:0;margin:0';
    frame.src = `/overlay.html?${params}`;
    document.body.appendChild(frame);
  }, title);
  const frame = await waitForOverlayFrame(page);
  return { page, frame };
}

export async function waitForOverlayFrame(page) {
  let frame = null;
  const deadline = Date.now() + 30000;
  while (!frame) {
    frame = page.frames().find((f) => f.url().includes('/overlay.html?'));
    if (!frame) {
      if (Date.now() > deadline) throw new Error('the overlay frame never loaded');
      await page.waitForTimeout(20);
    }
  }
  await waitForGraph(frame);
  return frame;
}

/** Setup, `ready` and the page's wiring run in one task: the class marks all of it. */
export function waitForGraph(frame) {
  return frame.waitForFunction(() => {
    const graph = document.getElementById('graph');
    return graph && graph.classList.contains('graphviz-svg') && graph.querySelector('svg');
  }, null, { timeout: 30000 });
}

/** Page coordinates of the centre of the first element that matches. */
export async function centreOf(locator) {
  const box = await locator.first().boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}
