/*
 * PipelineDump: what a pipeline dump says, read from its parsed DOT graph.
 * Elements are the clusters that carry a label (type, name, state, then one
 * property=value per line); their pads are the nodes inside them or inside
 * their invisible pad holders (the _sink and _src clusters). Links are the
 * visible edges between pads, with their caps.
 *
 * Everything has a key made of names only (bin/element, bin/element:pad), so
 * that two dumps of one pipeline can be compared even when they come from
 * different processes, whose node ids differ.
 */
class PipelineDump {
  constructor(graph) {
    this.graph = graph;
    this.elements = [];
    this.elementsByKey = new Map();
    this.elementsByCluster = new Map();
    this.pads = [];
    this.padsByKey = new Map();
    this.padsByNode = new Map();
    this.links = [];
    this.linksByKey = new Map();
    this.read();
  }

  static fromText(text) {
    const parser = typeof DotParser !== 'undefined' ? DotParser : require('./dot-parser.js');
    return new PipelineDump(parser.parse(text));
  }

  /**
   * The dump of a DOT text, read once for all the overlay's tools: the
   * stream highlighter and the comparison read the same texts. A few of the
   * latest are kept; a dump is never changed once read.
   */
  static ofText(text) {
    const kept = PipelineDump.kept;
    let dump = kept.get(text);
    if (dump) {
      kept.delete(text);
    } else {
      dump = PipelineDump.fromText(text);
    }
    kept.set(text, dump);
    if (kept.size > PipelineDump.KEPT) {
      kept.delete(kept.keys().next().value);
    }
    return dump;
  }

  read() {
    const root = this.graph.root;
    const rootLabel = PipelineDump.labelLines(this.graph.attributes.label || '');
    this.name = rootLabel.length > 1 ? rootLabel[1].replace(/^<|>$/g, '') : (this.graph.id || '');
    this.readPads(root, null);
    this.readSubgraphs(root, null);
    for (const edge of this.graph.edges) {
      const tail = this.padsByNode.get(edge.tail);
      const head = this.padsByNode.get(edge.head);
      if (!tail || !head || /\binvis\b/.test(edge.attributes.style || '')) {
        continue;
      }
      const link = {
        key: `${tail.key}->${head.key}`,
        tail,
        head,
        edgeName: `${edge.tail}->${edge.head}`,
        caps: PipelineDump.labelLines(edge.attributes.label || '').map((line) => line.trim()).join('\n').trim(),
      };
      this.links.push(link);
      this.linksByKey.set(link.key, link);
    }
  }

  readSubgraphs(parent, parentElement) {
    for (const subgraph of parent.subgraphs) {
      if (PipelineDump.isPadHolder(subgraph)) {
        continue;
      }
      const lines = PipelineDump.labelLines(subgraph.attributes.label || '');
      if (!subgraph.id || !/^cluster/.test(subgraph.id) || lines.length < 2) {
        this.readSubgraphs(subgraph, parentElement);
        continue;
      }
      const element = PipelineDump.describeElement(lines);
      element.cluster = subgraph.id;
      element.parent = parentElement;
      element.key = parentElement ? `${parentElement.key}/${element.name}` : element.name;
      element.children = [];
      element.pads = [];
      if (parentElement) {
        parentElement.children.push(element);
      }
      this.elements.push(element);
      this.elementsByKey.set(element.key, element);
      this.elementsByCluster.set(subgraph.id, element);
      this.readPads(subgraph, element);
      for (const holder of subgraph.subgraphs) {
        if (PipelineDump.isPadHolder(holder)) {
          this.readPads(holder, element, /_src$/.test(holder.id) ? 'src' : /_sink$/.test(holder.id) ? 'sink' : null);
        }
      }
      this.readSubgraphs(subgraph, element);
    }
  }

  // The nodes written directly in `subgraph` that no inner subgraph claims.
  readPads(subgraph, element, direction = null) {
    for (const id of subgraph.nodes) {
      const node = this.graph.nodes.get(id);
      if (!node || node.subgraph !== subgraph || this.padsByNode.has(id)) {
        continue;
      }
      const lines = PipelineDump.labelLines(node.attributes.label || id);
      const pad = {
        node: id,
        name: lines[0],
        flags: lines[1] || '',
        element,
        direction: direction || PipelineDump.directionFromColour(node.attributes.fillcolor),
        ghost: /\bdashed\b/.test(node.attributes.style || ''),
      };
      pad.key = `${element ? element.key : ''}:${pad.name}`;
      if (element) {
        element.pads.push(pad);
      }
      this.pads.push(pad);
      this.padsByKey.set(pad.key, pad);
      this.padsByNode.set(id, pad);
    }
  }

  /**
   * Node-to-node links through elements: every sink pad of an element that
   * holds no elements itself reaches every one of its source pads. A bin's
   * data goes through its children, whose links the dump draws.
   */
  innerLinks() {
    const links = [];
    for (const element of this.elements) {
      if (element.children.length) {
        continue;
      }
      const sinks = element.pads.filter((pad) => pad.direction === 'sink');
      const sources = element.pads.filter((pad) => pad.direction === 'src');
      for (const sink of sinks) {
        for (const source of sources) {
          links.push([sink.node, source.node]);
        }
      }
    }
    return links;
  }

  /** The pads of an element, or of its descendants when it has none of its own. */
  padsOf(element) {
    if (element.pads.length) {
      return element.pads;
    }
    return element.children.flatMap((child) => this.padsOf(child));
  }

  static describeElement(lines) {
    const element = { type: lines[0], name: lines[1], state: '', properties: new Map() };
    let i = 2;
    if (lines[i] !== undefined && /^\[.*\]$/.test(lines[i].trim())) {
      element.state = lines[i].trim();
      i++;
    }
    for (; i < lines.length; i++) {
      const equals = lines[i].indexOf('=');
      if (equals > 0) {
        element.properties.set(lines[i].slice(0, equals), lines[i].slice(equals + 1));
      }
    }
    return element;
  }

  static isPadHolder(subgraph) {
    return /\binvis\b/.test(subgraph.attributes.style || '') && /_(sink|src)$/.test(subgraph.id || '');
  }

  static directionFromColour(fill) {
    const colour = (fill || '').toLowerCase();
    if (colour === '#aaaaff') {
      return 'sink';
    }
    if (colour === '#ffaaaa') {
      return 'src';
    }
    return null;
  }

  // A label's lines: Graphviz's \n, \l and \r escapes end lines.
  static labelLines(label) {
    const lines = String(label).split(/\\[nlr]/);
    if (lines.length > 1 && lines[lines.length - 1] === '') {
      lines.pop();
    }
    return lines;
  }
}

PipelineDump.KEPT = 4;
PipelineDump.kept = new Map();

if (typeof module !== 'undefined' && module.exports) {
  module.exports = PipelineDump;
} else {
  window.PipelineDump = PipelineDump;
}
