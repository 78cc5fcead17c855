/*
 * SvgOverlayManager: wires the overlay page once its graph is in place —
 * node highlighting, panning that leaves label text selectable, keyboard
 * zoom, saving the SVG, links to other dumps and shortened labels.
 */
class SvgOverlayManager {
  constructor() {
    this.tooltipManager = null;
    this.pipelineNavigationManager = null;
    this.textEllipsizerManager = null;
    this.gv = null;
    this.dragBehaviourSet = false;
    // The name of the node whose chain is highlighted, or null.
    this.highlightedNode = null;
    // A graph that arrived while the current one was still loading.
    this.pendingSvgUrl = null;
  }

  setTitle() {
    const title = new URLSearchParams(window.location.search).get('title');
    if (title) {
      $('#title').text(title);
      document.title = `Dots viewer: ${title}`;
    }
  }

  init() {
    const params = new URLSearchParams(window.location.search);
    const source = params.get('source');
    if (source && !this.getSvgUrl()) {
      this.showSource(source, params.get('error'));
      return;
    }
    this.tooltipManager = new TooltipManager();
    this.pipelineNavigationManager = new PipelineNavigationManager(this.tooltipManager);
    this.textEllipsizerManager = new TextEllipsizerManager(
      this.tooltipManager, this.pipelineNavigationManager);
    this.setupFocus();
    this.setupGraphReplacement();
    this.graphTheme = new GraphTheme();
    this.graphTheme.follow();
    this.setupGraphvizSvg();
  }

  // A dump that Graphviz could not lay out comes as its DOT text with
  // Graphviz's error, so that the user sees what is wrong with it: the
  // error above the text, the line it names marked and in view.
  showSource(url, error) {
    fetch(url)
      .then((response) => {
        if (!response.ok) {
          throw new Error(`${response.status} ${response.statusText}`);
        }
        return response.text();
      })
      .then((text) => {
        const view = document.createElement('div');
        view.id = 'dot-view';
        if (error) {
          const problem = document.createElement('p');
          problem.id = 'dot-error';
          problem.setAttribute('role', 'alert');
          problem.textContent = error;
          view.appendChild(problem);
        }
        const source = SvgOverlayManager.numberedSource(text, SvgOverlayManager.errorLine(error));
        view.appendChild(source);
        $('#graph').empty().append(view);
        const marked = source.querySelector('.dot-line-error');
        if (marked) {
          marked.scrollIntoView({ block: 'center' });
        }
      })
      .catch((reason) => console.error(`Could not read the DOT text: ${reason}`));
  }

  /** The line number that Graphviz's error names ("syntax error in line 3 near ..."), or null. */
  static errorLine(error) {
    const match = /\bline (\d+)/.exec(error || '');
    return match ? Number(match[1]) : null;
  }

  /**
   * The DOT text as a `pre` whose lines are numbered (by the style sheet)
   * and the line `errorLine` marked; its text is the DOT text unchanged.
   */
  static numberedSource(text, errorLine) {
    const source = document.createElement('pre');
    source.id = 'dot-source';
    text.split('\n').forEach((line, i) => {
      if (i > 0) {
        source.appendChild(document.createTextNode('\n'));
      }
      const span = document.createElement('span');
      span.className = i + 1 === errorLine ? 'dot-line dot-line-error' : 'dot-line';
      span.textContent = line;
      source.appendChild(span);
    });
    return source;
  }

  // The gallery sends a new graph when the dump shown here was replaced on
  // disk; it takes the old one's place with the same view.
  // A removed dump keeps its picture, greyed, with a note that says so.
  setupGraphReplacement() {
    window.addEventListener('message', (event) => {
      if (event.origin !== window.location.origin) {
        return;
      }
      if (event.data?.type === 'ReplaceGraph') {
        this.showRemoved(false);
        this.replaceGraph(event.data.svg);
      } else if (event.data?.type === 'GraphRemoved') {
        this.showRemoved(true);
      }
    });
  }

  showRemoved(removed) {
    document.body.classList.toggle('graph-removed', removed);
    $('#removed-note').remove();
    if (removed) {
      $('<div id="removed-note" role="status"></div>')
        .text('This dump was removed from the folder: what it showed is kept here, greyed.')
        .appendTo(GraphFinder.barOf(document));
    }
  }

  replaceGraph(url) {
    if (!this.gv) {
      this.pendingSvgUrl = url;
      return;
    }
    const gv = this.gv;
    const graph = document.getElementById('graph');
    const view = {
      zoom: gv.zoom ? gv.zoom.percentage : null,
      left: graph.scrollLeft,
      top: graph.scrollTop,
      node: this.highlightedNode,
    };
    gv.highlight();
    this.tooltipManager.hideTooltip();
    gv.destroy();
    $(document).off('.svg-overlay');
    $('#save-svg').off('.svg-overlay');
    this.gv = null;
    const manager = this;
    $('#graph').graphviz({
      url,
      minZoom: SvgOverlayManager.MIN_ZOOM,
      ready() {
        manager.onSvgReady();
        manager.restoreView(view);
      },
    });
  }

  restoreView(view) {
    const gv = this.gv;
    const graph = document.getElementById('graph');
    if (view.zoom !== null && gv.zoom) {
      gv.scaleView(view.zoom);
    }
    graph.scrollLeft = view.left;
    graph.scrollTop = view.top;
    const node = view.node && gv.nodesByName()[view.node];
    if (node) {
      this.highlightNode(node);
    }
  }

  // The page's keys only reach it while its document has the focus. Panning
  // prevents the default of every press in the graph area, and with it the
  // focus that a press would give the frame, so the area takes the focus
  // itself: on opening and on any press inside the page.
  setupFocus() {
    const graph = document.getElementById('graph');
    graph.tabIndex = -1;
    const focusGraph = () => graph.focus({ preventScroll: true });
    document.addEventListener('mousedown', (event) => {
      if (!event.target.closest('button, input, textarea, select, a[href]')) {
        focusGraph();
      }
    }, true);
    focusGraph();
  }

  setupGraphvizSvg() {
    const manager = this;
    $('#graph').graphviz({
      url: this.getSvgUrl(),
      minZoom: SvgOverlayManager.MIN_ZOOM,
      ready() {
        manager.onSvgReady();
      },
    });
  }

  getSvgUrl() {
    return new URLSearchParams(window.location.search).get('svg');
  }

  onSvgReady() {
    this.gv = $('#graph').data('graphviz.svg');
    if (this.gv.$svg.length) {
      GraphFonts.fitTexts(this.gv.$svg[0]);
    }
    this.setupNodeHighlighting();
    this.setupSmartDragBehavior();
    this.setupKeyboardShortcuts();
    this.setupSaveSvg();
    this.processSvgContent(this.gv.$svg);
    this.setupGraphTools();
    if (this.pendingSvgUrl) {
      const url = this.pendingSvgUrl;
      this.pendingSvgUrl = null;
      this.replaceGraph(url);
    }
  }

  // One handler on the graph group for all nodes, one for all element
  // boxes: binding one per node costs more than it saves on graphs with
  // thousands of them. A click follows the stream through elements;
  // Shift+click keeps to the drawn edges.
  setupNodeHighlighting() {
    const manager = this;
    this.streamHighlighter = new StreamHighlighter(this.gv, () => this.dumpSource());
    this.streamHighlighter.prepare();
    this.gv.$graph.on('click.svg-overlay', '.node', function (event) {
      manager.highlightNode(this, !event.shiftKey);
    });
    this.gv.$graph.on('click.svg-overlay', '.cluster', function (event) {
      const names = manager.streamHighlighter.padsOfCluster(this);
      if (names.length) {
        manager.streamHighlighter.select(names, !event.shiftKey);
        manager.highlightedNode = null;
      }
    });
  }

  // The node with everything downstream and upstream of it; without
  // `throughElements` the way of the last click (so a replaced graph shows
  // the same highlight).
  highlightNode(node, throughElements = this.throughElements !== false) {
    this.streamHighlighter.select([node.getAttribute('data-name')], throughElements);
    this.highlightedNode = node.getAttribute('data-name');
    this.throughElements = throughElements;
  }

  /** The entry of the gallery around this page that shows this graph, or null. */
  galleryEntry() {
    const gallery = GalleryDumps.ofParent();
    return gallery ? gallery.shownEntry(this.getSvgUrl()) : null;
  }

  /** The DOT text of the shown dump as the gallery received it, or null. */
  dumpSource() {
    const entry = this.galleryEntry();
    return entry && entry.record ? entry.record.content : null;
  }

  // Find, overview, downloads, dark graphs and comparison: made once, and
  // pointed at the new graph when the gallery replaces it.
  setupGraphTools() {
    if (!this.gv.$svg.length) {
      return;
    }
    if (this.graphFinder) {
      for (const tool of [this.graphFinder, this.graphMinimap, this.graphExporter, this.compareView]) {
        tool.setGraph(this.gv);
      }
      return;
    }
    this.graphFinder = new GraphFinder(this.gv);
    this.graphFinder.bind();
    this.graphMinimap = new GraphMinimap(this.gv);
    this.graphMinimap.bind();
    this.graphExporter = new GraphExporter(this.gv, {
      getSource: () => this.dumpSource(),
      isDark: () => document.body.classList.contains('dark-graph'),
      fileName: () => $('#title').text().trim(),
    });
    this.graphExporter.bind();
    $(document).on('keyup.svg-overlay-theme', (event) => {
      if (event.key === 'd' && !/^(INPUT|TEXTAREA)$/.test(event.target.nodeName)) {
        this.graphTheme.toggle();
      }
    });
    this.compareView = new CompareView(this.gv, GalleryDumps.ofParent(), () => this.galleryEntry());
    this.compareView.bind();
  }

  // Presses on label text select it instead of panning; links still take
  // the press so that their click is not read as a selection. Shift+click
  // highlights one hop: a press with Shift never extends a selection over
  // the labels between two clicks.
  setupSmartDragBehavior() {
    if (this.dragBehaviourSet) {
      return;
    }
    this.dragBehaviourSet = true;
    const graph = document.getElementById('graph');
    const navigation = this.pipelineNavigationManager;
    graph.addEventListener('mousedown', (event) => {
      if (event.shiftKey) {
        event.preventDefault();
        return;
      }
      const target = event.target;
      if (target.nodeName !== 'text' && target.nodeName !== 'tspan') {
        return;
      }
      if (navigation.isPipelineDotReference(target.textContent)) {
        return;
      }
      event.stopPropagation();
    }, true);
  }

  setupKeyboardShortcuts() {
    const gv = this.gv;
    $(document).on('keyup.svg-overlay', (event) => {
      // An empty graph area has nothing to zoom.
      const hasGraph = gv.$svg.length > 0;
      switch (event.key) {
        case 'Escape':
          gv.highlight();
          this.highlightedNode = null;
          break;
        case 'w':
          if (hasGraph) {
            gv.scaleInView(gv.zoom.percentage + 100);
          }
          break;
        case 's':
          if (hasGraph) {
            gv.scaleInView(SvgOverlayManager.zoomedOut(gv.zoom.percentage));
          }
          break;
        default:
          break;
      }
    });
  }

  setupSaveSvg() {
    $('#save-svg').on('click.svg-overlay', () => {
      const svg = $('#graph svg')[0];
      if (!svg) {
        return;
      }
      const blob = new Blob([GraphExporter.svgMarkup(svg)], { type: 'image/svg+xml;charset=utf-8' });
      GraphExporter.download(blob, `${$('#title').text().trim()}.svg`);
    });
  }

  /**
   * One step of s: down by 100 to the fitted size (100), then by halves,
   * so that a graph may be seen smaller than it fits, down to MIN_ZOOM.
   */
  static zoomedOut(percentage) {
    if (percentage > 100) {
      return Math.max(percentage - 100, 100);
    }
    return Math.max(percentage / 2, SvgOverlayManager.MIN_ZOOM);
  }

  static saveSelection() {
    const selection = window.getSelection();
    if (!selection.rangeCount || selection.isCollapsed) {
      return null;
    }
    return [selection.anchorNode, selection.anchorOffset, selection.focusNode, selection.focusOffset];
  }

  static restoreSelection(saved) {
    if (saved) {
      window.getSelection().setBaseAndExtent(...saved);
    }
  }

  // Links first: the shortening pass would cut the names they are read from.
  processSvgContent($svg) {
    this.pipelineNavigationManager.setupPipelineDotNavigation($svg);
    this.textEllipsizerManager.ellipsizeLongText($svg);
  }
}

// The smallest zoom in percent: an eighth of the fitted size.
SvgOverlayManager.MIN_ZOOM = 12.5;

if (typeof module !== 'undefined' && module.exports) {
  module.exports = SvgOverlayManager;
} else {
  window.SvgOverlayManager = SvgOverlayManager;
}
