/*
 * GalleryDumps: the dumps that a gallery document holds, read from its
 * entries (id = dump name, creation time attribute, the record on the
 * preview). The overlay reads its parent gallery through it; the gallery
 * reads itself.
 */
class GalleryDumps {
  constructor(doc) {
    this.document = doc;
  }

  /** The gallery around this overlay frame, or null when there is none. */
  static ofParent() {
    try {
      if (window.parent !== window && window.parent.document.getElementById('pipelines')) {
        return new GalleryDumps(window.parent.document);
      }
    } catch (error) {
      // A parent of another origin: no gallery to read.
    }
    return null;
  }

  entries() {
    return Array.from(this.document.querySelectorAll('.pipelineDiv'), (entry) => GalleryDumps.describe(entry));
  }

  entry(name) {
    const element = this.document.getElementById(name);
    return element && element.classList.contains('pipelineDiv') ? GalleryDumps.describe(element) : null;
  }

  static describe(element) {
    const preview = element.querySelector('img.preview');
    return {
      name: element.id,
      title: element.querySelector('h2') ? element.querySelector('h2').textContent : element.id,
      creationTime: parseInt(element.getAttribute('creation_time'), 10) || 0,
      record: preview ? preview.dot_info : null,
      preview,
      element,
    };
  }

  /** The address parameter `key` of the gallery's document. */
  addressParameter(key) {
    return new URLSearchParams(this.document.defaultView.location.search).get(key);
  }

  /**
   * The entry that an overlay showing `svgUrl` belongs to: the one the
   * gallery's address names, else the one whose preview is that SVG.
   */
  shownEntry(svgUrl) {
    const named = this.entry(this.addressParameter('pipeline') || '');
    if (named) {
      return named;
    }
    return this.entries().find((entry) => entry.preview && GalleryDumps.svgAddress(entry.preview) === svgUrl) || null;
  }

  /** The address of a rendered preview's SVG: a big graph's preview shows a picture of it. */
  static svgAddress(preview) {
    return preview.svg_src || preview.getAttribute('src');
  }

  /** The newest dump older than `name` in the same series, or null. */
  previousOf(name) {
    const current = this.entry(name);
    if (!current) {
      return null;
    }
    const series = GalleryDumps.seriesKey(name);
    let best = null;
    for (const entry of this.entries()) {
      if (entry.name === name || GalleryDumps.seriesKey(entry.name) !== series || !GalleryDumps.isOlder(entry, current)) {
        continue;
      }
      if (!best || GalleryDumps.isOlder(best, entry)) {
        best = entry;
      }
    }
    return best;
  }

  static isOlder(a, b) {
    return a.creationTime < b.creationTime || (a.creationTime === b.creationTime && a.name < b.name);
  }

  /**
   * What dumps of one pipeline share in their names: the folder and the
   * base name without the time prefix that timestamped dumps carry, without
   * the state change that dumps on state changes name, and without ".dot".
   */
  static seriesKey(name) {
    const slash = name.lastIndexOf('/');
    const folder = name.slice(0, slash + 1);
    const base = name.slice(slash + 1)
      .replace(/\.dot$/, '')
      .replace(/^\d+\.\d{2}\.\d{2}\.\d+-/, '')
      .replace(/\.(?:(?:VOID_PENDING|NULL|READY|PAUSED|PLAYING)_(?:VOID_PENDING|NULL|READY|PAUSED|PLAYING)|error|warning)$/, '');
    return folder + base;
  }
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = GalleryDumps;
} else {
  window.GalleryDumps = GalleryDumps;
}
