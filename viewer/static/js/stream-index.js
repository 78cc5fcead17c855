/*
 * StreamIndex: the links of one displayed graph as adjacency lists, built
 * once, so that following a stream visits each node and link once instead
 * of scanning every edge for every node reached.
 *
 * Two kinds of links: the edges drawn in the SVG, and links through
 * elements (from an element's sink pads to its source pads), which the dump
 * writes as invisible edges, or not at all, and Graphviz leaves out.
 */
class StreamIndex {
  /**
   * `nodesByName` and `edgesByName` are the plug-in's maps; `innerLinks`
   * lists [from, to] node names of links through elements (may be empty).
   */
  constructor(nodesByName, edgesByName, innerLinks = []) {
    this.nodesByName = nodesByName;
    this.downstream = new Map();
    this.upstream = new Map();
    for (const name of Object.keys(edgesByName)) {
      const ends = StreamIndex.splitEdgeName(name, nodesByName);
      if (ends) {
        this.add(ends[0], ends[1], edgesByName[name], false);
      }
    }
    for (const [from, to] of innerLinks) {
      if (nodesByName[from] && nodesByName[to]) {
        this.add(from, to, null, true);
      }
    }
  }

  add(from, to, edge, inner) {
    StreamIndex.push(this.downstream, from, { node: to, edge, inner });
    StreamIndex.push(this.upstream, to, { node: from, edge, inner });
  }

  static push(map, key, value) {
    const list = map.get(key);
    if (list) {
      list.push(value);
    } else {
      map.set(key, [value]);
    }
  }

  /**
   * The node and edge elements of the stream through the named nodes: the
   * nodes themselves, everything upstream and everything downstream, with
   * the edges on the way. With `throughElements` false the walk keeps to
   * drawn edges, and so stops at the next element.
   */
  stream(startNames, throughElements = true) {
    const found = new Set();
    for (const name of startNames) {
      const node = this.nodesByName[name];
      if (node) {
        found.add(node);
      }
    }
    this.walk(startNames, this.downstream, throughElements, found);
    this.walk(startNames, this.upstream, throughElements, found);
    return Array.from(found);
  }

  walk(startNames, links, throughElements, found) {
    const seen = new Set(startNames);
    const queue = Array.from(seen);
    for (let i = 0; i < queue.length; i++) {
      const next = links.get(queue[i]);
      if (!next) {
        continue;
      }
      for (const link of next) {
        if (link.inner && !throughElements) {
          continue;
        }
        if (link.edge) {
          found.add(link.edge);
        }
        if (!seen.has(link.node)) {
          seen.add(link.node);
          queue.push(link.node);
          found.add(this.nodesByName[link.node]);
        }
      }
    }
  }

  /**
   * The two node names of an edge name "a->b". Names may themselves hold
   * "->", so the split is the one whose both sides name nodes.
   */
  static splitEdgeName(name, nodesByName) {
    let at = name.indexOf('->');
    while (at >= 0) {
      const from = name.slice(0, at);
      const to = name.slice(at + 2);
      if (nodesByName[from] && nodesByName[to]) {
        return [from, to];
      }
      at = name.indexOf('->', at + 1);
    }
    return null;
  }
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = StreamIndex;
} else {
  window.StreamIndex = StreamIndex;
}
