/*
 * GraphFinder: the find box of the overlay. Ctrl+F or "f" opens it; every
 * keystroke marks the pads, links and elements whose texts (element names
 * and types, pad names, caps, property values; shortened labels in full)
 * contain the text, case-insensitively, and shows the count. Enter and
 * Shift+Enter step through the matches and bring each into view, at least
 * at the graph's natural size; Escape closes the box and leaves the last
 * match selected.
 */
class GraphFinder {
  constructor(gv) {
    this.gv = gv;
    this.items = null;
    this.itemsFor = null;
    this.matches = [];
    this.current = -1;
    this.$box = null;
  }

  bind() {
    this.build();
    this.prepare();
    $(document).on('keydown.graph-finder', (event) => {
      const typing = /^(INPUT|TEXTAREA)$/.test(event.target.nodeName);
      const ctrlF = (event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'f';
      if (ctrlF || (event.key === 'f' && !typing && !event.ctrlKey && !event.metaKey && !event.altKey)) {
        event.preventDefault();
        this.open();
      }
    });
  }

  /** Forgets the marks of the graph that `gv` replaces. */
  setGraph(gv) {
    this.mark([]);
    this.current = -1;
    this.gv = gv;
    this.showCount();
    this.prepare();
  }

  /** Reads the texts while the user looks, so that the first keystroke is as quick as the rest. */
  prepare() {
    const idle = window.requestIdleCallback || ((callback) => setTimeout(callback, 0));
    idle(() => this.index());
  }

  build() {
    this.$box = $('<div id="find-box" class="floating-rectangle" role="search"></div>').hide();
    this.$input = $('<input id="find-input" type="text" placeholder="Find in graph" autocomplete="off">');
    this.$count = $('<span id="find-count"></span>');
    this.$box.append(this.$input, ' ', this.$count).appendTo(GraphFinder.barOf(document));
    // The overlay's own keys (w, s, Escape) are not for this box.
    this.$input.on('keydown.graph-finder keyup.graph-finder keypress.graph-finder', (event) => {
      event.stopPropagation();
      if (event.type !== 'keydown') {
        return;
      }
      if (event.key === 'Enter') {
        event.preventDefault();
        this.step(event.shiftKey ? -1 : 1);
      } else if (event.key === 'Escape') {
        event.preventDefault();
        this.swallowEscape = true;
        this.close();
      }
    });
    // Hiding the box takes the focus from it, so the Escape's keyup would
    // reach the overlay's own Escape, which clears the selection.
    window.addEventListener('keyup', (event) => {
      if (this.swallowEscape && event.key === 'Escape') {
        this.swallowEscape = false;
        event.stopPropagation();
      }
    }, true);
    this.$input.on('input.graph-finder', () => this.search(this.$input.val()));
  }

  /** Where the page keeps its controls: the overlay's bar, else the body. */
  static barOf(doc) {
    return doc.getElementById('bar-tools') || doc.body;
  }

  open() {
    this.$box.show();
    this.$input.trigger('focus').trigger('select');
    if (this.$input.val()) {
      this.search(this.$input.val());
    }
  }

  /** Closes the box: the marks go, the last match stays selected. */
  close() {
    // The graph area takes the focus back, as when the overlay opened, so
    // that its keys go on working whatever the browser does with the focus
    // of a box it hides.
    this.gv.$element[0].focus({ preventScroll: true });
    this.$box.hide();
    const selected = this.matches[this.current];
    this.mark([]);
    if (selected) {
      selected.classList.add('find-current');
      const groups = selected.classList.contains('cluster') ? [] : [selected];
      if (groups.length) {
        this.gv.highlight($(groups), false);
      }
    }
  }

  /** Every node, edge and cluster group with its texts in lower case, read once per graph. */
  index() {
    const graph = this.gv.$graph[0];
    if (this.itemsFor !== graph) {
      this.itemsFor = graph;
      this.items = [];
      for (let group = graph ? graph.firstElementChild : null; group; group = group.nextElementSibling) {
        if (!/\b(node|edge|cluster)\b/.test(group.getAttribute('class') || '')) {
          continue;
        }
        const texts = [];
        for (const text of group.querySelectorAll('text')) {
          const full = $.data(text, 'original-text');
          texts.push(full !== undefined ? full : text.textContent);
        }
        if (texts.length) {
          this.items.push({ group, text: texts.join('\n').toLowerCase() });
        }
      }
    }
    return this.items;
  }

  search(query) {
    const needle = query.trim().toLowerCase();
    const matches = [];
    if (needle) {
      for (const item of this.index()) {
        if (item.text.includes(needle)) {
          matches.push(item.group);
        }
      }
    }
    this.mark(matches);
    this.current = -1;
    this.showCount();
    return matches.length;
  }

  mark(matches) {
    for (const group of this.matches) {
      group.classList.remove('find-match', 'find-current');
    }
    for (const group of matches) {
      group.classList.add('find-match');
    }
    this.gv.$graph.find('.find-current').removeClass('find-current');
    this.matches = matches;
  }

  showCount() {
    const count = this.matches.length;
    if (!this.$input.val().trim()) {
      this.$count.text('');
    } else if (!count) {
      this.$count.text('No matches');
    } else if (this.current < 0) {
      this.$count.text(`${count} ${count === 1 ? 'match' : 'matches'}`);
    } else {
      this.$count.text(`${this.current + 1} of ${count}`);
    }
  }

  /** Moves to the next (1) or previous (-1) match and brings it into view. */
  step(direction) {
    const count = this.matches.length;
    if (!count) {
      return;
    }
    if (this.current >= 0) {
      this.matches[this.current].classList.remove('find-current');
    }
    this.current = this.current < 0 ? (direction > 0 ? 0 : count - 1) : (this.current + direction + count) % count;
    const group = this.matches[this.current];
    group.classList.add('find-current');
    this.showCount();
    GraphFinder.bringIntoView(this.gv, group);
  }

  /**
   * Zooms until the graph is drawn at least at its natural size, then
   * scrolls the group to the middle of the graph area.
   */
  static bringIntoView(gv, group) {
    const svg = gv.$svg[0];
    const area = gv.$element[0];
    const natural = GraphFinder.naturalWidth(gv);
    const shown = svg.getBoundingClientRect().width;
    if (natural && shown < natural) {
      gv.scaleView(Math.ceil(gv.zoom.percentage * natural / shown));
    }
    const box = group.getBoundingClientRect();
    const frame = area.getBoundingClientRect();
    area.scrollLeft += box.left + box.width / 2 - (frame.left + area.clientWidth / 2);
    area.scrollTop += box.top + box.height / 2 - (frame.top + area.clientHeight / 2);
  }

  /** The graph's width in pixels as Graphviz sized it (points at 96 pixels per inch). */
  static naturalWidth(gv) {
    const width = gv.zoom ? String(gv.zoom.width || '') : '';
    const value = parseFloat(width);
    if (!value) {
      return 0;
    }
    return /pt$/.test(width) ? value * 4 / 3 : value;
  }
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = GraphFinder;
} else {
  window.GraphFinder = GraphFinder;
}
