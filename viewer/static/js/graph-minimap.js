/*
 * GraphMinimap: an overview in the bottom-right corner of the graph's area
 * for a graph larger than its area — the whole graph at small scale with the
 * visible part outlined. A click or a drag on it moves the view there. The
 * "0" key fits the whole graph into the area (zoom 100) once; the zoom
 * steps of w and s stay as they are.
 *
 * The overview takes at most a share of the area, and never less than a
 * readable edge: a graph far wider than high (or the reverse) is stretched
 * across, rather than shrunk to a line.
 */
class GraphMinimap {
  constructor(gv, { maxWidth = 300, maxHeight = 200, share = 0.3, minEdge = 48 } = {}) {
    this.gv = gv;
    this.maxWidth = maxWidth;
    this.maxHeight = maxHeight;
    this.share = share;
    this.minEdge = minEdge;
    this.$box = null;
    this.observer = null;
    this.imageUrl = null;
    this.scheduled = false;
  }

  bind() {
    this.$box = $('<div id="minimap" title="Overview: click or drag to move the view"></div>').hide();
    this.$image = $('<img alt="overview">').appendTo(this.$box);
    this.$view = $('<div id="minimap-view"></div>').appendTo(this.$box);
    // In the corner of the graph's column, beside whatever else it holds.
    this.$box.appendTo(this.gv.$element.parent());
    const update = () => this.scheduleUpdate();
    this.observer = new MutationObserver(update);
    $(window).on('resize.graph-minimap', () => {
      this.size();
      update();
    });
    this.bindPointer();
    $(document).on('keyup.graph-minimap', (event) => {
      if (event.key === '0' && !/^(INPUT|TEXTAREA)$/.test(event.target.nodeName)) {
        this.fit();
      }
    });
    this.setGraph(this.gv);
  }

  /** Shows `gv`'s graph: its picture, drawn once, and its view. */
  setGraph(gv) {
    this.gv = gv;
    this.observer.disconnect();
    this.ready = false;
    this.$box.hide();
    const svg = gv.$svg[0];
    if (!svg || !svg.viewBox || !svg.viewBox.baseVal || !svg.viewBox.baseVal.width) {
      return;
    }
    this.ready = true;
    this.size();
    const update = () => this.scheduleUpdate();
    gv.$element.off('scroll.graph-minimap').on('scroll.graph-minimap', update);
    // Zooming changes the size attributes of the graph.
    this.observer.observe(svg, { attributes: true, attributeFilter: ['width', 'height'] });
    // The picture is the graph as set up, drawn when the page is idle.
    const idle = window.requestIdleCallback || ((callback) => setTimeout(callback, 0));
    idle(() => {
      if (this.gv !== gv) {
        return;
      }
      if (this.imageUrl) {
        URL.revokeObjectURL(this.imageUrl);
      }
      // Stretched to the overview's box, which may not keep the graph's proportions.
      const copy = svg.cloneNode(true);
      copy.setAttribute('preserveAspectRatio', 'none');
      copy.setAttribute('width', '100%');
      copy.setAttribute('height', '100%');
      const markup = new XMLSerializer().serializeToString(copy);
      this.imageUrl = URL.createObjectURL(new Blob([markup], { type: 'image/svg+xml' }));
      this.$image.attr('src', this.imageUrl);
    });
    this.update();
  }

  /** Sizes the overview for the graph's proportions and the area's size. */
  size() {
    if (!this.ready) {
      return;
    }
    const box = this.gv.$svg[0].viewBox.baseVal;
    const area = this.gv.$element[0];
    const maxWidth = Math.max(Math.min(this.maxWidth, area.clientWidth * this.share), this.minEdge);
    const maxHeight = Math.max(Math.min(this.maxHeight, area.clientHeight * this.share), this.minEdge);
    const scale = Math.min(maxWidth / box.width, maxHeight / box.height);
    this.width = Math.round(Math.min(Math.max(box.width * scale, this.minEdge), maxWidth));
    this.height = Math.round(Math.min(Math.max(box.height * scale, this.minEdge), maxHeight));
    this.$box.css({ width: this.width, height: this.height });
    this.$image.attr({ width: this.width, height: this.height });
  }

  bindPointer() {
    const box = this.$box[0];
    let dragging = false;
    const moveTo = (event) => {
      const rect = box.getBoundingClientRect();
      this.centreOn((event.clientX - rect.left) / rect.width, (event.clientY - rect.top) / rect.height);
    };
    box.addEventListener('pointerdown', (event) => {
      dragging = true;
      box.setPointerCapture(event.pointerId);
      moveTo(event);
      event.preventDefault();
    });
    box.addEventListener('pointermove', (event) => {
      if (dragging) {
        moveTo(event);
      }
    });
    const stop = () => { dragging = false; };
    box.addEventListener('pointerup', stop);
    box.addEventListener('pointercancel', stop);
  }

  /** Shows the whole graph: zoom 100 fits it into the area. */
  fit() {
    this.gv.scaleView(100);
    this.gv.$element.scrollLeft(0).scrollTop(0);
    this.update();
  }

  scheduleUpdate() {
    if (!this.scheduled) {
      this.scheduled = true;
      requestAnimationFrame(() => {
        this.scheduled = false;
        this.update();
      });
    }
  }

  /**
   * Where the drawing lies on the page: the SVG scales its view box into its
   * box keeping the proportions, centred.
   */
  drawingRect() {
    const svg = this.gv.$svg[0];
    const rect = svg.getBoundingClientRect();
    const box = svg.viewBox.baseVal;
    const scale = Math.min(rect.width / box.width, rect.height / box.height);
    const width = box.width * scale;
    const height = box.height * scale;
    return {
      left: rect.left + (rect.width - width) / 2,
      top: rect.top + (rect.height - height) / 2,
      width,
      height,
    };
  }

  /** The part of the drawing in view, as fractions of its width and height. */
  visibleFraction() {
    const area = this.gv.$element[0];
    const frame = area.getBoundingClientRect();
    const view = {
      left: Math.max(frame.left, 0),
      top: Math.max(frame.top, 0),
      right: Math.min(frame.left + area.clientWidth, window.innerWidth),
      bottom: Math.min(frame.top + area.clientHeight, window.innerHeight),
    };
    const drawing = this.drawingRect();
    const clamp = (value) => Math.min(Math.max(value, 0), 1);
    return {
      left: clamp((view.left - drawing.left) / drawing.width),
      top: clamp((view.top - drawing.top) / drawing.height),
      right: clamp((view.right - drawing.left) / drawing.width),
      bottom: clamp((view.bottom - drawing.top) / drawing.height),
    };
  }

  /** Whether the graph does not fit into its area at the size shown or at its natural size. */
  isLarge() {
    const area = this.gv.$element[0];
    const natural = GraphFinder.naturalWidth(this.gv);
    const svg = this.gv.$svg[0];
    const box = svg.viewBox.baseVal;
    const naturalHeight = natural * box.height / box.width;
    return area.scrollWidth > area.clientWidth + 1 || area.scrollHeight > area.clientHeight + 1
      || natural > area.clientWidth || naturalHeight > area.clientHeight;
  }

  update() {
    if (!this.ready) {
      return;
    }
    if (!this.isLarge()) {
      this.$box.hide();
      return;
    }
    this.$box.show();
    const visible = this.visibleFraction();
    this.$view.css({
      left: visible.left * this.width,
      top: visible.top * this.height,
      width: (visible.right - visible.left) * this.width,
      height: (visible.bottom - visible.top) * this.height,
    });
  }

  /** Scrolls the area so that the point at fractions (fx, fy) of the drawing is in its middle. */
  centreOn(fx, fy) {
    const area = this.gv.$element[0];
    const frame = area.getBoundingClientRect();
    const drawing = this.drawingRect();
    const x = drawing.left + fx * drawing.width;
    const y = drawing.top + fy * drawing.height;
    area.scrollLeft += x - (frame.left + area.clientWidth / 2);
    area.scrollTop += y - (frame.top + area.clientHeight / 2);
    this.update();
  }
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = GraphMinimap;
} else {
  window.GraphMinimap = GraphMinimap;
}
