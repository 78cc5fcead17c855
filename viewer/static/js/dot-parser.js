/*
 * DotParser: reads the DOT language into plain objects — the graph with its
 * attributes, the tree of subgraphs, every node with the subgraph that first
 * named it, and every edge (a chain a -> b -> c gives two). Node and edge
 * attributes include the defaults in force where they were written.
 *
 * Dumps arrive from any process that writes into the watched folder, so the
 * parser treats its input as untrusted: anything it cannot read ends in a
 * DotSyntaxError, never in another exception, and nesting is bounded.
 */
class DotSyntaxError extends Error {
  constructor(message, offset) {
    super(`${message} at offset ${offset}`);
    this.name = 'DotSyntaxError';
    this.offset = offset;
  }
}

class DotParser {
  constructor(text) {
    this.text = String(text);
    this.pos = 0;
    this.token = null;
    this.depth = 0;
  }

  static parse(text) {
    return new DotParser(text).parseGraph();
  }

  parseGraph() {
    this.next();
    const graph = {
      strict: false,
      directed: true,
      id: null,
      attributes: Object.create(null),
      root: null,
      nodes: new Map(),
      edges: [],
      subgraphs: [],
    };
    if (this.isKeyword('strict')) {
      graph.strict = true;
      this.next();
    }
    if (this.isKeyword('digraph')) {
      graph.directed = true;
    } else if (this.isKeyword('graph')) {
      graph.directed = false;
    } else {
      this.fail('expected graph or digraph');
    }
    this.next();
    if (this.token.type === 'id') {
      graph.id = this.token.value;
      this.next();
    }
    this.graph = graph;
    graph.root = this.newSubgraph(graph.id, null, { node: Object.create(null), edge: Object.create(null) });
    graph.root.attributes = graph.attributes;
    this.expect('{');
    this.parseStatements(graph.root);
    this.expect('}');
    if (this.token.type !== 'end') {
      this.fail('text after the graph');
    }
    return graph;
  }

  newSubgraph(id, parent, defaults) {
    const subgraph = {
      id,
      parent,
      attributes: Object.create(null),
      subgraphs: [],
      nodes: [],
      nodeSet: new Set(),
      defaults: { node: Object.assign(Object.create(null), defaults.node), edge: Object.assign(Object.create(null), defaults.edge) },
    };
    if (parent) {
      parent.subgraphs.push(subgraph);
    }
    this.graph.subgraphs.push(subgraph);
    return subgraph;
  }

  parseStatements(scope) {
    while (this.token.type !== '}' && this.token.type !== 'end') {
      this.parseStatement(scope);
      if (this.token.type === ';') {
        this.next();
      }
    }
  }

  parseStatement(scope) {
    const token = this.token;
    if (token.type === 'id' && !token.quoted && /^(graph|node|edge)$/i.test(token.value)) {
      const kind = token.value.toLowerCase();
      this.next();
      const attributes = this.parseAttributeLists(true);
      if (kind === 'graph') {
        Object.assign(scope.attributes, attributes);
      } else {
        Object.assign(scope.defaults[kind], attributes);
      }
      return;
    }
    let first;
    if (this.isSubgraphStart()) {
      first = { subgraph: this.parseSubgraph(scope) };
    } else if (token.type === 'id') {
      this.next();
      if (this.token.type === '=') {
        this.next();
        scope.attributes[token.value] = this.expectId();
        return;
      }
      first = this.parseNodeRest(token.value);
    } else {
      this.fail(`unexpected ${token.type}`);
    }
    if (this.token.type === '->' || this.token.type === '--') {
      this.parseEdgeChain(scope, first);
    } else if (first.subgraph === undefined) {
      const node = this.mentionNode(scope, first.id);
      Object.assign(node.attributes, this.parseAttributeLists(false));
    }
  }

  parseNodeRest(id) {
    const end = { id, port: null };
    if (this.token.type === ':') {
      this.next();
      end.port = this.expectId();
      if (this.token.type === ':') {
        this.next();
        end.port += `:${this.expectId()}`;
      }
    }
    return end;
  }

  parseEdgeChain(scope, first) {
    const ends = [first];
    while (this.token.type === '->' || this.token.type === '--') {
      this.next();
      if (this.isSubgraphStart()) {
        ends.push({ subgraph: this.parseSubgraph(scope) });
      } else {
        ends.push(this.parseNodeRest(this.expectId()));
      }
    }
    const attributes = this.parseAttributeLists(false);
    for (const end of ends) {
      if (end.subgraph === undefined) {
        this.mentionNode(scope, end.id);
      }
    }
    for (let i = 0; i + 1 < ends.length; i++) {
      for (const tail of this.endNodes(ends[i])) {
        for (const head of this.endNodes(ends[i + 1])) {
          this.graph.edges.push({
            tail: tail.id,
            head: head.id,
            tailPort: tail.port,
            headPort: head.port,
            attributes: Object.assign(Object.create(null), scope.defaults.edge, attributes),
            subgraph: scope,
          });
        }
      }
    }
  }

  // The nodes an edge end stands for: one node, or every node of a subgraph.
  endNodes(end) {
    if (end.subgraph === undefined) {
      return [end];
    }
    const ids = new Set();
    const collect = (subgraph) => {
      subgraph.nodes.forEach((id) => ids.add(id));
      subgraph.subgraphs.forEach(collect);
    };
    collect(end.subgraph);
    return Array.from(ids, (id) => ({ id, port: null }));
  }

  mentionNode(scope, id) {
    let node = this.graph.nodes.get(id);
    if (!node) {
      node = { id, attributes: Object.assign(Object.create(null), scope.defaults.node), subgraph: scope };
      this.graph.nodes.set(id, node);
    }
    addNode(scope, id);
    return node;
  }

  isSubgraphStart() {
    return this.token.type === '{' || this.isKeyword('subgraph');
  }

  parseSubgraph(scope) {
    let id = null;
    if (this.isKeyword('subgraph')) {
      this.next();
      if (this.token.type === 'id') {
        id = this.token.value;
        this.next();
      }
    }
    if (++this.depth > DotParser.MAX_DEPTH) {
      this.fail('subgraphs nested too deep');
    }
    const subgraph = this.newSubgraph(id, scope, scope.defaults);
    this.expect('{');
    this.parseStatements(subgraph);
    this.expect('}');
    this.depth--;
    // Nodes named inside are also nodes of the enclosing graph.
    for (const nodeId of subgraph.nodes) {
      addNode(scope, nodeId);
    }
    return subgraph;
  }

  parseAttributeLists(required) {
    const attributes = Object.create(null);
    if (required && this.token.type !== '[') {
      this.fail('expected [');
    }
    while (this.token.type === '[') {
      this.next();
      while (this.token.type !== ']') {
        const key = this.expectId();
        let value = 'true';
        if (this.token.type === '=') {
          this.next();
          value = this.expectId();
        }
        attributes[key] = value;
        if (this.token.type === ';' || this.token.type === ',') {
          this.next();
        }
      }
      this.next();
    }
    return attributes;
  }

  isKeyword(word) {
    return this.token.type === 'id' && !this.token.quoted && this.token.value.toLowerCase() === word;
  }

  expect(type) {
    if (this.token.type !== type) {
      this.fail(`expected ${type}, found ${this.token.type}`);
    }
    this.next();
  }

  expectId() {
    if (this.token.type !== 'id') {
      this.fail(`expected an identifier, found ${this.token.type}`);
    }
    const value = this.token.value;
    this.next();
    return value;
  }

  fail(message) {
    throw new DotSyntaxError(message, this.token ? this.token.offset : this.pos);
  }

  // Tokens: punctuation, edge operators, and identifiers (names, numerals,
  // quoted strings joined by +, and HTML strings).
  next() {
    this.skipSpaceAndComments();
    const text = this.text;
    const start = this.pos;
    if (start >= text.length) {
      this.token = { type: 'end', offset: start };
      return;
    }
    const c = text[start];
    if ('{}[];,=:'.includes(c)) {
      this.pos++;
      this.token = { type: c, offset: start };
      return;
    }
    if (c === '-' && (text[start + 1] === '>' || text[start + 1] === '-')) {
      this.pos += 2;
      this.token = { type: text.slice(start, start + 2), offset: start };
      return;
    }
    if (c === '"') {
      let value = this.readQuoted();
      for (;;) {
        const save = this.pos;
        this.skipSpaceAndComments();
        if (text[this.pos] === '+') {
          this.pos++;
          this.skipSpaceAndComments();
          if (text[this.pos] !== '"') {
            throw new DotSyntaxError('expected a quoted string after +', this.pos);
          }
          value += this.readQuoted();
        } else {
          this.pos = save;
          break;
        }
      }
      this.token = { type: 'id', value, quoted: true, offset: start };
      return;
    }
    if (c === '<') {
      this.token = { type: 'id', value: this.readHtml(), quoted: true, html: true, offset: start };
      return;
    }
    DotParser.BARE.lastIndex = start;
    const match = DotParser.BARE.exec(text);
    if (!match) {
      throw new DotSyntaxError(`unexpected character ${JSON.stringify(c)}`, start);
    }
    this.pos += match[0].length;
    this.token = { type: 'id', value: match[0], quoted: false, offset: start };
  }

  // A double-quoted string; only \" is an escape, other backslashes stay
  // (Graphviz gives \n, \l and \r their meaning in labels).
  readQuoted() {
    const text = this.text;
    let value = '';
    let i = this.pos + 1;
    for (;;) {
      const close = text.indexOf('"', i);
      if (close < 0) {
        throw new DotSyntaxError('unterminated string', this.pos);
      }
      let backslashes = 0;
      for (let j = close - 1; j >= i && text[j] === '\\'; j--) {
        backslashes++;
      }
      value += text.slice(i, close);
      if (backslashes % 2 === 1) {
        value = `${value.slice(0, -1)}"`;
        i = close + 1;
        continue;
      }
      this.pos = close + 1;
      return value.replace(/\\\n/g, '');
    }
  }

  readHtml() {
    const text = this.text;
    let depth = 0;
    for (let i = this.pos; i < text.length; i++) {
      if (text[i] === '<') {
        depth++;
      } else if (text[i] === '>' && --depth === 0) {
        const value = text.slice(this.pos + 1, i);
        this.pos = i + 1;
        return value;
      }
    }
    throw new DotSyntaxError('unterminated HTML string', this.pos);
  }

  skipSpaceAndComments() {
    const text = this.text;
    for (;;) {
      DotParser.SPACE.lastIndex = this.pos;
      if (DotParser.SPACE.test(text)) {
        this.pos = DotParser.SPACE.lastIndex;
      }
      const c = text[this.pos];
      const lineStart = this.pos === 0 || text[this.pos - 1] === '\n';
      if (c === '/' && text[this.pos + 1] === '/') {
        this.skipLine();
      } else if (c === '#' && lineStart) {
        this.skipLine();
      } else if (c === '/' && text[this.pos + 1] === '*') {
        const end = text.indexOf('*/', this.pos + 2);
        if (end < 0) {
          throw new DotSyntaxError('unterminated comment', this.pos);
        }
        this.pos = end + 2;
      } else {
        return;
      }
    }
  }

  skipLine() {
    const end = this.text.indexOf('\n', this.pos);
    this.pos = end < 0 ? this.text.length : end + 1;
  }
}

function addNode(subgraph, id) {
  if (!subgraph.nodeSet.has(id)) {
    subgraph.nodeSet.add(id);
    subgraph.nodes.push(id);
  }
}

// Names (letters, digits, underscores and characters past ASCII, not
// starting with a digit) and numerals.
DotParser.BARE = /(?:[A-Za-z_\u0080-\uffff][A-Za-z0-9_\u0080-\uffff]*|-?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?))/y;
DotParser.SPACE = /\s+/y;
DotParser.MAX_DEPTH = 256;
DotParser.SyntaxError = DotSyntaxError;

if (typeof module !== 'undefined' && module.exports) {
  module.exports = DotParser;
} else {
  window.DotParser = DotParser;
}
