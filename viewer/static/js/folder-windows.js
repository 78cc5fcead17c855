/*
 * FolderWindows: keeps long folders cheap. Of a folder with many entries,
 * only those near the viewport take part in layout; the others carry the
 * `data-far` attribute, which takes them out of it (display: none), and the
 * folder's padding stands in for their height, so that the scroll height and
 * position stay what they would be with every entry laid out. Every entry
 * stays in the document, in its place, with its id and attributes; an entry
 * far from the viewport costs no layout and no observer.
 *
 * Heights of entries that were laid out are remembered; the others are taken
 * to be as high as the last entry without a picture that was laid out.
 *
 * A windowed folder carries `data-windowed`: its entries do without
 * `content-visibility`, whose bookkeeping would cost a second style update on
 * every frame of a scroll, growing with the folder's length.
 */

// Folders up to this many entries are laid out whole.
const MIN_ENTRIES = 100;
// How far beyond the viewport, above and below, entries are laid out, in
// viewport heights: enough that a fast wheel does not outrun the window.
const MARGIN_VIEWPORTS = 1.5;
// How near the viewport an entry's preview counts as coming into sight.
const NEAR_PX = 100;

export class FolderWindows {
  /**
   * `folders()` gives the content elements of the folder sections, each with
   * its entries in order as `entryList` (an entry hidden by the search has
   * `searchHidden` set); `onNear(entry, near)` is told when an
   * entry of a windowed folder comes within reach of the viewport or leaves it.
   */
  constructor({ folders, onNear }) {
    this.folders = folders;
    this.onNear = onNear;
    this.estimate = 104;
    this.scheduled = false;
    this.paused = false;
  }

  /** Brings the windows in line with the viewport at the next frame. */
  schedule() {
    if (this.scheduled) return;
    this.scheduled = true;
    requestAnimationFrame(() => {
      this.scheduled = false;
      this.update();
    });
  }

  /** True for an entry left out of layout by its folder's window. */
  static isFar(entry) {
    return entry.hasAttribute('data-far');
  }

  /** Puts a new entry of `content` out of layout until the window takes it in. */
  adopt(content, entry) {
    if (content.windowed) entry.setAttribute('data-far', '');
  }

  update() {
    if (this.paused) return;
    const folders = Array.from(this.folders());
    // Every reading first, then every change: one layout per frame.
    const plans = folders.map((content) => this.plan(content));
    folders.forEach((content, i) => this.apply(content, plans[i]));
  }

  plan(content) {
    const long = content.entryList.length > MIN_ENTRIES;
    if (!long) return content.windowed ? { unwindow: true } : null;
    // A closed folder is not laid out at all; its window waits for it to open.
    if (!content.folderToggle.checked) return { closed: true };
    for (const entry of content.live ?? []) this.measure(entry);
    // The padding stands for the entries above the window: entry 0 starts
    // at the folder's top.
    const { top } = content.getBoundingClientRect();
    const margin = window.innerHeight * MARGIN_VIEWPORTS;
    const from = -top - margin;
    const to = -top + window.innerHeight + margin;
    const live = new Set();
    const near = new Set();
    let padTop = 0;
    let padBottom = 0;
    let y = 0;
    for (const entry of content.entryList) {
      const height = this.heightOf(entry);
      if (y + height >= from && y <= to) {
        live.add(entry);
        if (y + height >= -top - NEAR_PX && y <= -top + window.innerHeight + NEAR_PX) near.add(entry);
      } else if (live.size === 0) {
        padTop += height;
      } else {
        padBottom += height;
      }
      y += height;
    }
    return { live, near, padTop, padBottom };
  }

  apply(content, plan) {
    if (!plan) return;
    if (plan.unwindow) {
      for (const entry of content.entryList) entry.removeAttribute('data-far');
      content.style.paddingTop = '';
      content.style.paddingBottom = '';
      setWindowed(content, false);
      content.live = null;
      return;
    }
    if (plan.closed) {
      if (!content.windowed) {
        // Opened later, it lays out only what the window takes in.
        for (const entry of content.entryList) entry.setAttribute('data-far', '');
        setWindowed(content, true);
        content.live = new Set();
      }
      for (const entry of content.live) if (entry.windowNear) this.setNear(entry, false);
      return;
    }
    if (!content.windowed) {
      setWindowed(content, true);
      content.live = new Set(content.entryList);
    }
    for (const entry of content.live) {
      if (plan.live.has(entry)) continue;
      entry.setAttribute('data-far', '');
      // Unknown (undefined) for the entries of a folder windowed just now,
      // which the browser may have reported near before.
      if (entry.windowNear !== false) this.setNear(entry, false);
    }
    for (const entry of plan.live) {
      if (!content.live.has(entry)) entry.removeAttribute('data-far');
      if (plan.near.has(entry) !== Boolean(entry.windowNear)) this.setNear(entry, plan.near.has(entry));
    }
    content.live = plan.live;
    content.style.paddingTop = `${plan.padTop}px`;
    content.style.paddingBottom = `${plan.padBottom}px`;
  }

  /**
   * Scrolls the window to a far entry of `content` and lays it out at once,
   * so that it can take the focus.
   */
  reveal(content, entry) {
    let y = 0;
    for (const other of content.entryList) {
      if (other === entry) break;
      y += this.heightOf(other);
    }
    const top = content.getBoundingClientRect().top + window.scrollY;
    window.scrollTo({ top: Math.max(top + y - window.innerHeight / 3, 0), behavior: 'instant' });
    this.update();
  }

  setNear(entry, near) {
    entry.windowNear = near;
    this.onNear(entry, near);
  }

  /** Remembers the height of an entry that is laid out. */
  measure(entry) {
    if (!entry.isConnected || FolderWindows.isFar(entry) || entry.searchHidden) return;
    const height = entry.offsetHeight;
    entry.windowHeight = height;
    if (!entry.querySelector('img.preview')?.getAttribute('src')) this.estimate = height;
  }

  heightOf(entry) {
    if (entry.searchHidden) return 0;
    return entry.windowHeight ?? this.estimate;
  }

  /** Forgets the height of an entry whose picture changes. */
  static forgetHeight(entry) {
    entry.windowHeight = undefined;
  }
}

/** Marks a folder as windowed, for the script and for the page's styles. */
function setWindowed(content, windowed) {
  content.windowed = windowed;
  content.toggleAttribute('data-windowed', windowed);
}
