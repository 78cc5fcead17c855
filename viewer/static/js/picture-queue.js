/*
 * PictureQueue: hands previews their pictures one at a time, so that no frame
 * takes two. A preview's SVG costs the page's thread twice: the browser
 * parses and lays the picture's document out when it arrives, and lays it
 * out again when it is first painted, each tens of milliseconds for a dump's
 * graph (its texts). A picture is therefore first loaded by an image outside
 * the document, which parses it; once a frame has been drawn after that, the
 * preview takes the same address, which the browser has ready, and paints it
 * in the next frame; the next picture starts after that frame.
 */
export class PictureQueue {
  constructor() {
    this.waiting = [];
    // The item being loaded, until its frame has passed.
    this.running = null;
  }

  /**
   * Gives `img` the picture at `url` when its turn comes. Resolves true once
   * the preview has it, false when `signal` withdrew it first (the preview
   * is then left as it was).
   */
  show(img, url, { signal } = {}) {
    if (signal?.aborted) return Promise.resolve(false);
    return new Promise((resolve) => {
      const item = { img, url, signal, resolve, settled: false };
      this.waiting.push(item);
      signal?.addEventListener('abort', () => this.settle(item, false), { once: true });
      this.next();
    });
  }

  /** Lets the picture of `img`, if it waits, go at once: its caller shows it. */
  hurry(img) {
    const item = this.waiting.find((i) => i.img === img) ?? (this.running?.img === img ? this.running : null);
    if (item) this.settle(item, true);
  }

  settle(item, shown) {
    if (item.settled) return;
    item.settled = true;
    const index = this.waiting.indexOf(item);
    if (index >= 0) this.waiting.splice(index, 1);
    item.resolve(shown);
  }

  async next() {
    if (this.running) return;
    const item = this.waiting.shift();
    if (!item) return;
    this.running = item;
    try {
      await this.load(item.url);
      // A frame is drawn without the picture after its parsing, so that the
      // parsing and the first paint fall into two frames.
      await nextFrame();
      await nextFrame();
      if (!item.settled) {
        item.img.src = item.url;
        this.settle(item, true);
        // Its first paint is in the frame that starts now: the next picture
        // loads after it.
        await nextFrame();
      }
    } finally {
      this.running = null;
      this.next();
    }
  }

  /** Loads the picture outside the document; a broken one is left for the preview to show. */
  async load(url) {
    const image = new Image();
    image.src = url;
    try {
      await image.decode();
    } catch {
      // The preview's own load reports it.
    }
  }
}

function nextFrame() {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}
