// Lays out DOT text off the page's thread: Viz.js runs in a module worker,
// one layout at a time. Waiting layouts start newest request first, with the
// overlay's ahead of all previews: it even interrupts a preview's layout,
// which starts over later. A layout that nobody waits for any more is
// dropped, and a running one is stopped with its worker. Every layout is
// kept (layout-cache.js), so that a text is laid out once.
import { contentKey, layoutCache } from './layout-cache.js';

const WORKER_URL = '/dist/layout-worker.js';

// Layouts asked for and not finished, by content key.
const jobs = new Map();
// Finished layouts that the cache is still storing, by content key: a request
// in that moment takes them rather than laying the text out again.
const storing = new Map();
let running = null;
let worker = null;
let lastOrder = 0;
let lastId = 0;

export class LayoutError extends Error {
  /** `graphviz` is true when Graphviz rejected the text; false when the layout could not run. */
  constructor(message, graphviz) {
    super(message);
    this.graphviz = graphviz;
  }
}

/**
 * Resolves with the layout of `dot`: { svg, preview }, its SVG (a Blob) and,
 * for a big graph, a picture (a PNG Blob) to show as its preview in place of
 * the SVG (undefined otherwise). `signal` (an AbortSignal) withdraws
 * the request; `urgent` puts it ahead of the others; `onStart` is called when
 * a layout of the text starts for this request (not for a kept one).
 * Rejects with a LayoutError, or with the signal's reason once aborted.
 */
export async function layOutGraph(dot, { signal, urgent = false, onStart } = {}) {
  const key = contentKey(dot);
  const kept = storing.get(key) ?? await layoutCache.get(key);
  signal?.throwIfAborted();
  if (kept !== undefined) return kept;
  return new Promise((resolve, reject) => {
    let job = jobs.get(key);
    if (!job) {
      job = { key, dot, waiters: new Set(), urgent: false, order: 0, id: 0 };
      jobs.set(key, job);
    }
    job.order = ++lastOrder;
    job.urgent ||= urgent;
    const waiter = { resolve, reject, onStart };
    job.waiters.add(waiter);
    if (running === job) onStart?.();
    if (urgent && running && !running.urgent) stopRunning();
    signal?.addEventListener('abort', () => {
      if (!job.waiters.delete(waiter)) return;
      reject(signal.reason);
      if (job.waiters.size === 0) drop(job);
    }, { once: true });
    startNext();
  });
}

function drop(job) {
  jobs.delete(job.key);
  if (running === job) stopRunning();
}

/** Stops the running layout; a job that is still wanted waits to start over. */
function stopRunning() {
  // The only way to stop Graphviz halfway.
  worker.terminate();
  worker = null;
  running = null;
  startNext();
}

function startNext() {
  if (running) return;
  let next = null;
  for (const job of jobs.values()) {
    if (!next || job.urgent > next.urgent || (job.urgent === next.urgent && job.order > next.order)) next = job;
  }
  if (!next) return;
  running = next;
  next.id = ++lastId;
  for (const waiter of next.waiters) waiter.onStart?.();
  layoutWorker().postMessage({ id: next.id, dot: next.dot });
}

function layoutWorker() {
  if (!worker) {
    worker = new Worker(WORKER_URL, { type: 'module', name: 'layout' });
    worker.onmessage = ({ data }) => {
      if (!running || data.id !== running.id) return;
      if (data.svg !== undefined) {
        const { key } = running;
        const layout = { svg: data.svg, preview: data.preview };
        storing.set(key, layout);
        layoutCache.put(key, layout.svg, layout.preview).finally(() => {
          if (storing.get(key) === layout) storing.delete(key);
        });
        finish(running, (waiter) => waiter.resolve(layout));
      } else {
        const error = new LayoutError(data.error, true);
        finish(running, (waiter) => waiter.reject(error));
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      worker.terminate();
      worker = null;
      if (running) {
        const error = new LayoutError(`the layout worker failed: ${event.message || 'no reason given'}`, false);
        finish(running, (waiter) => waiter.reject(error));
      }
    };
  }
  return worker;
}

function finish(job, settle) {
  jobs.delete(job.key);
  running = null;
  for (const waiter of job.waiters) settle(waiter);
  startNext();
}
