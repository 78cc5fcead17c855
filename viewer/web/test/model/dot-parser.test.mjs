// The DOT reader of the web client, on the language's corners and on the
// shape of the framework's dumps.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';

const require = createRequire(import.meta.url);
const DotParser = require('../../../static/js/dot-parser.js');

const edgesOf = (graph) => graph.edges.map((e) => `${e.tail}${e.tailPort ? `:${e.tailPort}` : ''}->${e.head}${e.headPort ? `:${e.headPort}` : ''}`);

describe('DotParser', () => {
  test('statements, ids and attributes', () => {
    const cases = [
      ['chains give one edge per step', 'digraph { a -> b -> c }', (g) => assert.deepEqual(edgesOf(g), ['a->b', 'b->c'])],
      ['ports and compass points stay apart from the node', 'digraph { a:p1:ne -> b:w }',
        (g) => assert.deepEqual(edgesOf(g), ['a:p1:ne->b:w'])],
      ['a subgraph as an edge end stands for its nodes', 'digraph { a -> { b c } }',
        (g) => assert.deepEqual(edgesOf(g), ['a->b', 'a->c'])],
      ['quoted ids join with + and keep \\" and line escapes', 'digraph { "x" + "y\\"z" [label="1\\n2\\l"] }',
        (g) => { assert.ok(g.nodes.has('xy"z')); assert.equal(g.nodes.get('xy"z').attributes.label, '1\\n2\\l'); }],
      ['an escaped line end continues the string', 'digraph { "long\\\nname" }', (g) => assert.ok(g.nodes.has('longname'))],
      ['HTML strings nest angle brackets', 'digraph { a [label=<<b>x</b>>] }', (g) => assert.equal(g.nodes.get('a').attributes.label, '<b>x</b>')],
      ['numerals and non-ASCII names', 'graph { -1.5 -- .5; été }', (g) => assert.deepEqual([...g.nodes.keys()], ['-1.5', '.5', 'été'])],
      ['comments of three kinds', 'digraph {\n# line\na // x\n/* b */ c\n}', (g) => assert.deepEqual([...g.nodes.keys()], ['a', 'c'])],
      ['defaults apply to later statements in scope only', 'digraph { node [shape=box]; a; subgraph s { node [color=red]; b } c }',
        (g) => {
          assert.equal(g.nodes.get('a').attributes.shape, 'box');
          assert.equal(g.nodes.get('b').attributes.color, 'red');
          assert.equal(g.nodes.get('c').attributes.color, undefined);
        }],
      ['graph attributes as statements and as lists', 'strict digraph G { rankdir=LR; graph [label="t"] }',
        (g) => { assert.equal(g.strict, true); assert.equal(g.id, 'G'); assert.equal(g.attributes.rankdir, 'LR'); assert.equal(g.attributes.label, 't'); }],
      ['keywords are case-blind, quoted ones are names', 'DiGraph { "node" -> Edge }', (g) => assert.deepEqual(edgesOf(g), ['node->Edge'])],
    ];
    for (const [what, text, check] of cases) {
      check(DotParser.parse(text), what);
    }
  });

  test('a node belongs to the subgraph that named it first, and to the enclosing ones', () => {
    const g = DotParser.parse('digraph { subgraph cluster_a { subgraph cluster_b { p } } p -> q }');
    const [a] = g.root.subgraphs;
    const [b] = a.subgraphs;
    assert.equal(g.nodes.get('p').subgraph, b);
    assert.equal(g.nodes.get('q').subgraph, g.root);
    assert.deepEqual(a.nodes, ['p']);
    assert.deepEqual(g.root.nodes, ['p', 'q']);
  });

  test('what cannot be read ends in a DotSyntaxError with its offset', () => {
    const cases = ['', 'digraph', 'digraph {', 'digraph { a -> }', 'digraph { "open }', 'digraph { /* open }',
      'digraph { a [b=] }', 'digraph { a } b', 'digraph { <x }', 'digraph { $ }', 'foo { }', 'digraph { a = }',
      `digraph { ${'subgraph { '.repeat(300)}${'} '.repeat(300)}}`];
    for (const text of cases) {
      assert.throws(() => DotParser.parse(text), (error) => error instanceof DotParser.SyntaxError && Number.isInteger(error.offset), text);
    }
  });
});
