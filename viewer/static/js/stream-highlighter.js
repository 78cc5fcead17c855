/*
 * StreamHighlighter: a click on a pad, or on an element's box, highlights
 * the whole stream through it, upstream to its sources and downstream to its
 * sinks, across elements and bins; Shift+click keeps to the drawn edges
 * (one hop between elements). The links are indexed once per graph, with
 * the links through elements taken from the dump's source.
 */
class StreamHighlighter {
  /** `getSource` returns the DOT text of the graph shown in `gv`, or null. */
  constructor(gv, getSource) {
    this.gv = gv;
    this.getSource = getSource;
    this.cache = null;
  }

  /** Indexes while the user looks, so that the first click is as quick as the rest. */
  prepare() {
    const idle = window.requestIdleCallback || ((callback) => setTimeout(callback, 0));
    idle(() => this.current());
  }

  /** The index and the dump of the graph shown now, built when either changed. */
  current() {
    const graph = this.gv.$graph[0];
    const source = this.getSource ? this.getSource() : null;
    if (!this.cache || this.cache.graph !== graph || this.cache.source !== source) {
      let dump = null;
      if (source) {
        try {
          dump = PipelineDump.ofText(source);
        } catch (error) {
          console.warn(`Links through elements unknown: ${error.message}`);
        }
      }
      this.cache = {
        graph,
        source,
        dump,
        index: new StreamIndex(this.gv.nodesByName(), this.gv.edgesByName(), dump ? dump.innerLinks() : []),
      };
    }
    return this.cache;
  }

  padsOfCluster(cluster) {
    const { dump } = this.current();
    const title = cluster.querySelector('title');
    const element = dump && title ? dump.elementsByCluster.get(title.textContent) : null;
    return element ? dump.padsOf(element).map((pad) => pad.node) : [];
  }

  /** Highlights the stream through the named nodes and returns its groups. */
  select(names, throughElements) {
    const members = this.current().index.stream(names, throughElements);
    const $set = $(members);
    this.gv.highlight($set, true);
    // Moving the groups would drop a label selection that this click ended.
    const selection = SvgOverlayManager.saveSelection();
    this.gv.bringToFront($set);
    SvgOverlayManager.restoreSelection(selection);
    return members;
  }
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = StreamHighlighter;
} else {
  window.StreamHighlighter = StreamHighlighter;
}
