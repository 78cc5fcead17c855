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
  }

  setTitle() {
    const title = new URLSearchParams(window.location.search).get('title');
    if (title) {
      $('#title').text(title);
      document.title = `Dots viewer: ${title}`;
    }
  }

  init() {
    this.tooltipManager = new TooltipManager();
    this.pipelineNavigationManager = new PipelineNavigationManager(this.tooltipManager);
    this.textEllipsizerManager = new TextEllipsizerManager(
      this.tooltipManager, this.pipelineNavigationManager);
    this.setupGraphvizSvg();
  }

  setupGraphvizSvg() {
    const manager = this;
    $('#graph').graphviz({
      url: this.getSvgUrl(),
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
    this.setupNodeHighlighting();
    this.setupSmartDragBehavior();
    this.setupKeyboardShortcuts();
    this.setupSaveSvg();
    this.processSvgContent(this.gv.$svg);
  }

  // One handler on the graph group for all nodes: binding one per node
  // costs more than it saves on graphs with thousands of them.
  setupNodeHighlighting() {
    const gv = this.gv;
    gv.$graph.on('click.svg-overlay', '.node', function () {
      // Merged through a set: jQuery's `add` sorts into document order,
      // which is slow on large graphs.
      const $set = $([...new Set([
        this, ...gv.linkedFrom(this, true).get(), ...gv.linkedTo(this, true).get(),
      ])]);
      gv.highlight($set, true);
      // Moving the groups would drop a label selection that this click ended.
      const selection = SvgOverlayManager.saveSelection();
      gv.bringToFront($set);
      SvgOverlayManager.restoreSelection(selection);
    });
  }

  // Presses on label text select it instead of panning; links still take
  // the press so that their click is not read as a selection.
  setupSmartDragBehavior() {
    const graph = document.getElementById('graph');
    const navigation = this.pipelineNavigationManager;
    graph.addEventListener('mousedown', (event) => {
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
          break;
        case 'w':
          if (hasGraph) {
            gv.scaleInView(gv.zoom.percentage + 100);
          }
          break;
        case 's':
          if (hasGraph) {
            gv.scaleInView(Math.max(gv.zoom.percentage - 100, 100));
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
      const markup = new XMLSerializer().serializeToString(svg);
      const blob = new Blob([markup], { type: 'image/svg+xml;charset=utf-8' });
      const url = URL.createObjectURL(blob);
      const link = document.createElement('a');
      link.href = url;
      link.download = `${$('#title').text().trim()}.svg`;
      document.body.appendChild(link);
      link.click();
      document.body.removeChild(link);
      URL.revokeObjectURL(url);
    });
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

if (typeof module !== 'undefined' && module.exports) {
  module.exports = SvgOverlayManager;
} else {
  window.SvgOverlayManager = SvgOverlayManager;
}
