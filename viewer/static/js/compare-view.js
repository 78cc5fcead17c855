/*
 * CompareView: the overlay's comparison of its dump with an earlier one.
 * The earlier dump is drawn above the shown one; what was added or changed
 * is marked on the shown graph, what was removed on the earlier one, and a
 * side panel lists every change and jumps to it. The gallery's address
 * carries the earlier dump's name as `compare`, so that a comparison can be
 * shared and follows Back and Forward. "c" compares with the previous dump
 * of this pipeline (same name without its time prefix), or stops comparing.
 * While the user looks, the previous dump is read ahead (its laid-out graph
 * and its text), so that "c" shows the comparison at once.
 */
class CompareView {
  /**
   * `gv` is the shown graph's plug-in instance; `gallery` the GalleryDumps
   * of the gallery around the page; `shownEntry` returns the shown dump's
   * gallery entry.
   */
  constructor(gv, gallery, shownEntry) {
    this.gv = gv;
    this.gallery = gallery;
    this.shownEntry = shownEntry;
    this.comparedWith = null;
    this.pending = null;
    this.earlierGv = null;
    this.comparison = null;
    this.prepared = null;
  }

  bind() {
    if (!this.gallery) {
      return;
    }
    $(document).on('keyup.compare-view', (event) => {
      if (event.key === 'c' && !event.ctrlKey && !event.metaKey && !event.altKey
        && !/^(INPUT|TEXTAREA)$/.test(event.target.nodeName)) {
        this.toggle();
      }
    });
    const gallery = this.gallery.document.defaultView;
    const onPopState = () => {
      // The gallery outlives this page: a closed overlay stops listening.
      if (!window.frameElement || !window.frameElement.isConnected) {
        gallery.removeEventListener('popstate', onPopState);
        return;
      }
      this.syncWithAddress();
    };
    gallery.addEventListener('popstate', onPopState);
    window.addEventListener('pagehide', () => gallery.removeEventListener('popstate', onPopState));
    this.syncWithAddress();
    this.prepare();
  }

  /**
   * Reads the previous dump of the shown one ahead, when idle: its graph
   * from its laid-out preview (never laid out here), parsed but not shown,
   * and the dumps of both texts. Resolves when done.
   */
  prepare() {
    this.prepared = null;
    const shown = this.gallery ? this.shownEntry() : null;
    const previous = shown && shown.record ? this.gallery.previousOf(shown.name) : null;
    const address = previous && previous.record && previous.preview ? GalleryDumps.svgAddress(previous.preview) : null;
    if (!address) {
      return Promise.resolve();
    }
    const idle = () => new Promise((resolve) => (window.requestIdleCallback || setTimeout)(resolve));
    const prepared = { name: previous.name, content: previous.record.content, address, svg: null };
    this.prepared = prepared;
    const current = () => this.prepared === prepared && !this.comparedWith && !this.pending;
    prepared.done = (async () => {
      try {
        // One step per idle period, each some 100 ms on a big graph.
        await idle();
        const text = current() ? await CompareView.readText(address) : null;
        await idle();
        if (text === null || !current()) {
          return;
        }
        prepared.svg = CompareView.parseSvg(text);
        for (const content of [previous.record.content, shown.record.content]) {
          await idle();
          if (!current()) {
            return;
          }
          PipelineDump.ofText(content);
        }
      } catch (error) {
        console.debug(`Reading ${previous.name} ahead failed: ${error}`);
      }
    })();
    return prepared.done;
  }

  /** The graph read ahead for `entry`, taken (it is shown once), or null. */
  takePrepared(entry) {
    const prepared = this.prepared;
    this.prepared = null;
    if (!prepared || !prepared.svg || prepared.name !== entry.name || prepared.content !== entry.record.content
      || !entry.preview || prepared.address !== GalleryDumps.svgAddress(entry.preview)) {
      return null;
    }
    return prepared.svg;
  }

  /** Marks the graph that `gv` replaces anew, when comparing. */
  setGraph(gv) {
    const comparedWith = this.comparedWith || this.pending;
    this.leave();
    this.gv = gv;
    if (comparedWith) {
      this.enter(comparedWith);
    } else {
      this.prepare();
    }
  }

  toggle() {
    if (this.comparedWith || this.pending) {
      this.setAddress(null);
      this.leave();
      return;
    }
    const shown = this.shownEntry();
    const previous = shown ? this.gallery.previousOf(shown.name) : null;
    if (!previous) {
      this.note('No earlier dump of this pipeline');
      return;
    }
    this.setAddress(previous.name);
    this.enter(previous.name);
  }

  syncWithAddress() {
    const name = this.gallery.addressParameter('compare');
    if (!name) {
      this.leave();
    } else if (name !== this.comparedWith && name !== this.pending) {
      this.enter(name);
    }
  }

  setAddress(name) {
    const win = this.gallery.document.defaultView;
    const url = new URL(win.location.href);
    if (name) {
      url.searchParams.set('compare', name);
    } else {
      url.searchParams.delete('compare');
    }
    if (url.href !== win.location.href) {
      win.history.pushState({}, '', url);
    }
  }

  /** Compares with the named dump once the gallery holds it (a shared address may name one still arriving). */
  async enter(name) {
    this.leave();
    this.pending = name;
    const deadline = Date.now() + CompareView.WAIT_MS;
    let entry = this.gallery.entry(name);
    while (!entry && Date.now() < deadline && this.pending === name) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      entry = this.gallery.entry(name);
    }
    if (this.pending !== name) {
      return;
    }
    if (!entry || !entry.record) {
      this.pending = null;
      this.note(`No dump named ${name}`);
      return;
    }
    // A graph still being read ahead is not waited for: reading it here is as quick.
    const svg = this.takePrepared(entry) || await CompareView.svgOf(entry);
    if (this.pending !== name) {
      return;
    }
    this.pending = null;
    this.show(entry, svg);
  }

  /** The SVG element of a gallery entry: its rendered preview, else rendered here. */
  static async svgOf(entry) {
    const src = entry.preview ? GalleryDumps.svgAddress(entry.preview) : null;
    if (src) {
      try {
        const svg = CompareView.parseSvg(await CompareView.readText(src));
        if (svg) {
          return svg;
        }
      } catch (error) {
        console.debug(`Preview of ${entry.name} unreadable, rendering it: ${error}`);
      }
    }
    const renderer = await window.instance();
    return renderer.renderSVGElement(GraphFonts.forLayout(entry.record.content));
  }

  static async readText(address) {
    const response = await fetch(address);
    if (!response.ok) {
      throw new Error(`${response.status} ${response.statusText}`);
    }
    return response.text();
  }

  /**
   * The SVG element of a laid-out graph's markup, made for this document, or
   * null. The HTML parser builds the same SVG elements as the XML parser in
   * about half its time; markup in an inert template runs no scripts.
   */
  static parseSvg(text) {
    const template = document.createElement('template');
    template.innerHTML = text;
    const svg = template.content.querySelector('svg');
    return svg ? document.adoptNode(svg) : null;
  }

  /** Lays out the panes, compares and marks; the earlier graph is `svg`. */
  show(entry, svg) {
    this.comparedWith = entry.name;
    const $earlier = $('<div id="compare-graph" class="dragscroll"></div>');
    const $captionEarlier = $('<p class="compare-caption" id="compare-caption-earlier"></p>').text(`Earlier: ${entry.title}`);
    const shown = this.shownEntry();
    const $captionShown = $('<p class="compare-caption" id="compare-caption-shown"></p>').text(`Shown: ${shown ? shown.title : ''}`);
    const view = this;
    // Set up before it joins the page: the plug-in measures its container
    // when it binds the wheel, which would lay out the whole page, the shown
    // graph with it.
    $earlier.graphviz({
      svg,
      ready() {
        view.earlierGv = this;
      },
    });
    document.body.classList.add('comparing');
    $('#graph').before($captionEarlier, $earlier, $captionShown);
    this.compare(entry);
  }

  compare(entry) {
    const shown = this.shownEntry();
    let comparison;
    try {
      comparison = new DumpComparison(PipelineDump.ofText(entry.record.content), PipelineDump.ofText(shown.record.content));
    } catch (error) {
      this.note(`These dumps cannot be compared: ${error.message}`);
      return null;
    }
    this.comparison = comparison;
    this.mark(comparison);
    this.showPanel(entry, comparison);
    return comparison;
  }

  /** The group that a change points at, in the graph of its side. */
  groupOf(change) {
    const gv = change.side === 'before' ? this.earlierGv : this.gv;
    if (!gv) {
      return null;
    }
    const target = change.target;
    if (target.node) {
      return gv.nodesByName()[target.node] || null;
    }
    if (target.edge) {
      return gv.edgesByName()[target.edge] || null;
    }
    if (!gv.clustersByTitle) {
      gv.clustersByTitle = new Map();
      gv.$graph.children('.cluster').each(function () {
        const title = this.querySelector('title');
        if (title) {
          gv.clustersByTitle.set(title.textContent, this);
        }
      });
    }
    return gv.clustersByTitle.get(target.cluster) || null;
  }

  mark(comparison) {
    for (const change of comparison.changes) {
      const group = this.groupOf(change);
      if (group) {
        group.classList.add(`diff-${change.kind}`);
      }
    }
  }

  showPanel(entry, comparison) {
    const $panel = $('<div id="compare-panel"></div>');
    $('<h2></h2>').text(`Changes since ${entry.title}`).appendTo($panel);
    $('<button id="compare-close" class="btn btn-default btn-xs">Stop comparing (c)</button>')
      .on('click', () => this.toggle())
      .appendTo($panel);
    const $list = $('<ul id="compare-list"></ul>').appendTo($panel);
    if (!comparison.changes.length) {
      $('<li class="none"></li>').text('No differences').appendTo($list);
    }
    // Plain elements and one handler: a comparison may list thousands.
    const items = document.createDocumentFragment();
    comparison.changes.forEach((change, index) => {
      const item = document.createElement('li');
      item.className = change.kind;
      item.dataset.kind = change.kind;
      item.dataset.what = change.what;
      item.dataset.index = String(index);
      item.textContent = change.text;
      items.appendChild(item);
    });
    $list[0].appendChild(items);
    $list.on('click', 'li[data-index]', (event) => this.jumpTo(Number(event.currentTarget.dataset.index)));
    $panel.appendTo(document.getElementById('graph-row') || document.body);
  }

  /** Selects a listed change and brings its mark into view. */
  jumpTo(index) {
    const change = this.comparison.changes[index];
    $('#compare-list li.selected').removeClass('selected');
    $(`#compare-list li[data-index="${index}"]`).addClass('selected');
    $('.diff-focus').removeClass('diff-focus');
    const group = this.groupOf(change);
    if (group) {
      group.classList.add('diff-focus');
      GraphFinder.bringIntoView(change.side === 'before' ? this.earlierGv : this.gv, group);
    }
  }

  leave() {
    this.pending = null;
    if (!this.comparedWith && !$('#compare-panel').length) {
      return;
    }
    const wasComparing = this.comparedWith !== null;
    this.comparedWith = null;
    this.comparison = null;
    this.earlierGv = null;
    $('#compare-graph, .compare-caption, #compare-panel, #compare-note').remove();
    this.gv.$graph.find('.diff-added, .diff-removed, .diff-changed, .diff-focus')
      .removeClass('diff-added diff-removed diff-changed diff-focus');
    document.body.classList.remove('comparing');
    if (wasComparing) {
      this.prepare();
    }
  }

  /** A short message near the actions, gone after a few seconds. */
  note(text) {
    $('#compare-note').remove();
    const $note = $('<div id="compare-note" class="floating-rectangle" role="status"></div>').text(text).appendTo(GraphFinder.barOf(document));
    setTimeout(() => $note.remove(), 4000);
  }
}

CompareView.WAIT_MS = 10000;

if (typeof module !== 'undefined' && module.exports) {
  module.exports = CompareView;
} else {
  window.CompareView = CompareView;
}
