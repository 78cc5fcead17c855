// The graphviz SVG plug-in on graphs that the bundle's Viz.js renders.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { applyPlugin, renderInHost, startEnvironment } from './harness.mjs';

let env;
before(async () => { env = await startEnvironment(); });
after(async () => { await env?.close(); });

const namesOf = (page, expression) => page.evaluate(
  (expression) => eval(expression).map((i, e) => e.getAttribute('data-name')).get().sort(),
  expression);

describe('setup', () => {
  test('names lose compass points, comments keep them, titles go', async () => {
    const page = await applyPlugin(env, 'digraph G { a:n -> b:sw; "w:east"; }');
    const result = await page.evaluate(() => ({
      nodes: Object.keys(gv.nodesByName()).sort(),
      edges: Object.keys(gv.edgesByName()),
      edgeComment: $(gv.edgesByName()['a->b']).attr('data-comment'),
      nodeComment: $(gv.nodesByName().wast).attr('data-comment'),
      plainComment: $(gv.nodesByName().a).attr('data-comment'),
      graphName: gv.$graph.attr('data-name'),
      titles: $('#container title').length,
      containerClass: $('#container').hasClass('graphviz-svg'),
      background: $('#container').css('background-color'),
      readyCalls: window.readyCalls,
    }));
    assert.deepEqual(result.nodes, ['a', 'b', 'wast']);
    assert.deepEqual(result.edges, ['a->b']);
    // Graphviz 12.2 writes the edge's comment without ports, a&#45;&gt;b:
    // decoded it equals the name, so nothing is stored.
    assert.equal(result.edgeComment, undefined);
    assert.equal(result.nodeComment, 'w:east');
    assert.equal(result.plainComment, undefined, 'a comment equal to the name is not stored');
    assert.equal(result.graphName, 'G');
    assert.equal(result.titles, 0);
    assert.ok(result.containerClass);
    assert.equal(result.background, 'rgb(255, 255, 255)');
    assert.equal(result.readyCalls, 1);
    await page.close();
  });

  test('comments are read as an HTML parser reads text', async () => {
    const cases = [
      // [comment as written, data-comment expected]
      ['x&#45;&gt;y', 'x->y'],
      ['&#233;t&#xE9; &amp; &lt;b&gt; &quot;q&quot; &apos;', 'été & <b> "q" \''],
      ['caf&eacute;', 'café'],
      ['&#128; &#0;', '€ \uFFFD'],
      ['a &amp b &copy', 'a & b ©'],
      ['  spaced  ', 'spaced'],
      ['n7', undefined], // the group's own name
    ];
    const page = await renderInHost(env, 'digraph { a }');
    const comments = await page.evaluate((cases) => {
      const groups = cases.map(([comment], i) => `<!-- ${comment} --><g class="node"><title>n${i + 1}</title></g>`);
      const markup = `<svg xmlns="http://www.w3.org/2000/svg"><g class="graph"><title>G</title>${groups.join('')}</g></svg>`;
      $('<div>').appendTo(document.body).graphviz({ svg: markup, ready() { window.gv = this; } });
      return cases.map((c, i) => gv.nodesByName()[`n${i + 1}`].getAttribute('data-comment') ?? undefined);
    }, cases);
    assert.deepEqual(comments, cases.map(([, expected]) => expected));
    await page.close();
  });

  test('node shapes are drawn inside by the shrink value', async () => {
    const dot = 'digraph { e; r [shape=box fixedsize=true width="1.3888889" height="0.6944444"]; }';
    const cases = [
      // [shrink option, expected inset x, expected inset y]
      [undefined, 3.25, 3.25],
      ['2px', 2, 2],
      [{ x: '1px', y: '0.2pt' }, 1, 6.5],
      [4, 4, 4],
    ];
    for (const [shrink, dx, dy] of cases) {
      const page = await renderInHost(env, dot);
      const result = await page.evaluate((shrink) => {
        const box = (points) => {
          const xy = points.trim().split(' ').map((p) => p.split(',').map(Number));
          const xs = xy.map((p) => p[0]);
          const ys = xy.map((p) => p[1]);
          return [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)];
        };
        const polygon = () => $(window.fixtureSvg).find('.node polygon')[0];
        const ellipse = () => $(window.fixtureSvg).find('.node ellipse')[0];
        const before = { box: box(polygon().getAttribute('points')), rx: +ellipse().getAttribute('rx'), ry: +ellipse().getAttribute('ry') };
        const options = { svg: window.fixtureSvg };
        if (shrink !== null) options.shrink = shrink;
        $('<div>').appendTo(document.body).graphviz(options);
        return { before, after: { box: box(polygon().getAttribute('points')), rx: +ellipse().getAttribute('rx'), ry: +ellipse().getAttribute('ry') } };
      }, shrink ?? null);
      const label = JSON.stringify(shrink);
      assert.equal(result.before.rx, 27, label);
      assert.equal(result.after.rx, 27 - dx, label);
      assert.equal(result.after.ry, result.before.ry - dy, label);
      const [x0, y0, x1, y1] = result.before.box;
      assert.equal(x1 - x0, 100, 'the fixture is a 100 by 50 rectangle');
      assert.equal(y1 - y0, 50);
      assert.deepEqual(result.after.box, [x0 + dx, y0 + dy, x1 - dx, y1 - dy], label);
      await page.close();
    }
  });

  test('units of the shrink value', async () => {
    const page = await renderInHost(env, 'digraph { a }');
    const values = await page.evaluate(() => {
      const convert = $.fn.graphviz.Constructor.prototype.convertToPx;
      return ['2px', '0.10pt', '1pt', '4', 7].map((v) => convert(v));
    });
    assert.deepEqual(values, [2, 3.25, 32.5, 4, 7]);
    await page.close();
  });

  test('only links that are direct children of a group get a tooltip', async () => {
    const dot = 'digraph { a [tooltip="tip <a> & more" URL="#a"]; b [tooltip="nested tip" URL="#b"]; a -> b; }';
    const page = await renderInHost(env, dot);
    const result = await page.evaluate(() => {
      // Graphviz wraps links in a group; lift node a's link out of it.
      const $wrapper = $(window.fixtureSvg).find('g.node').first().children('g');
      $wrapper.replaceWith($wrapper.children());
      $('<div id="container">').css({ width: 600, height: 400 }).appendTo(document.body)
        .graphviz({ svg: window.fixtureSvg, ready() { window.gv = this; } });
      const $direct = $(gv.nodesByName().a).children('a');
      const $nested = $(gv.nodesByName().b).find('a');
      return {
        directTitle: $direct.attr('data-original-title') ?? $direct.attr('title'),
        directHasTitle: $direct[0].hasAttribute('title'),
        directXlink: $direct[0].hasAttribute('xlink:title'),
        nestedTitle: $nested[0].hasAttribute('title'),
        nestedXlink: $nested.attr('xlink:title'),
      };
    });
    assert.equal(result.directTitle, 'tip <a> & more');
    assert.ok(result.directHasTitle);
    assert.ok(!result.directXlink);
    assert.ok(!result.nestedTitle);
    assert.equal(result.nestedXlink, 'nested tip');

    // Highlighting with tooltips pins them; a pinned one refuses to hide on
    // leaving; an empty highlight unpins and hides every one.
    const pinned = await page.evaluate(() => {
      gv.highlight($(gv.nodesByName().a), true);
      const $a = $(gv.nodesByName().a).children('a');
      $a.trigger('mouseleave');
      return { keep: $a.attr('data-tooltip-keepvisible'), shown: $('#container .tooltip').text() };
    });
    assert.equal(pinned.keep, 'true');
    assert.equal(pinned.shown, 'tip <a> & more');
    const afterZoom = await page.evaluate(() => { gv.scaleView(200); return $('#container .tooltip').length; });
    assert.equal(afterZoom, 1, 'a pinned tooltip follows the zoom');
    const cleared = await page.evaluate(() => {
      gv.highlight($());
      const $a = $(gv.nodesByName().a).children('a');
      return { keep: $a[0].hasAttribute('data-tooltip-keepvisible'), shown: $('#container .tooltip').length };
    });
    assert.deepEqual(cleared, { keep: false, shown: 0 });
    await page.close();
  });

  test('a failed fetch leaves the container as it was and never calls ready', async () => {
    const page = await renderInHost(env, 'digraph { a }');
    const result = await page.evaluate(async () => {
      const outcomes = [];
      for (const url of ['/no-such-graph.svg', '/overlay.html', '/css/graphviz.svg.css']) {
        let ready = false;
        const $c = $('<div><p>before</p></div>').appendTo(document.body);
        $c.graphviz({ url, ready() { ready = true; } });
        await new Promise((resolve) => setTimeout(resolve, 500));
        outcomes.push({ url, ready, html: $c.html(), marked: $c.hasClass('graphviz-svg') });
      }
      return outcomes;
    });
    for (const outcome of result) {
      assert.deepEqual(outcome, { url: outcome.url, ready: false, html: '<p>before</p>', marked: false });
    }
    await page.close();
  });
});

describe('connected nodes', () => {
  test('on a chain', async () => {
    const page = await applyPlugin(env, 'digraph { a -> b -> c -> d; }');
    const b = 'gv.nodesByName().b';
    assert.deepEqual(await namesOf(page, `gv.linkedFrom(${b}, true)`), ['b->c', 'c', 'c->d', 'd']);
    assert.deepEqual(await namesOf(page, `gv.linkedFrom(${b}, false)`), ['c', 'd']);
    assert.deepEqual(await namesOf(page, `gv.linkedTo(${b}, true)`), ['a', 'a->b']);
    assert.deepEqual(await namesOf(page, `gv.linkedTo(gv.nodesByName().a, true)`), []);
    await page.close();
  });

  test('on a cycle both searches end', async () => {
    const page = await applyPlugin(env, 'digraph { a -> b -> a; }');
    const a = 'gv.nodesByName().a';
    assert.deepEqual(await namesOf(page, `gv.linkedFrom(${a}, true)`), ['a', 'a->b', 'b', 'b->a']);
    assert.deepEqual(await namesOf(page, `gv.linkedTo(${a}, true)`), ['a', 'a->b', 'b', 'b->a']);
    await page.close();
  });

  test('edge ends that name no node are skipped, undirected edges never match', async () => {
    const page = await applyPlugin(env, 'graph { a -- b; }');
    assert.deepEqual(await namesOf(page, 'gv.linkedFrom(gv.nodesByName().a, true)'), []);
    await page.close();
    const page2 = await applyPlugin(env, 'digraph { a -> b; }');
    const names = await page2.evaluate(() => {
      // An edge whose far end is no node: the search goes no further than it.
      gv.edgesByName()['b->ghost'] = gv.edgesByName()['a->b'];
      return gv.linkedFrom(gv.nodesByName().a, false).map((i, e) => e.getAttribute('data-name')).get();
    });
    assert.deepEqual(names, ['b']);
    await page2.close();
  });
});

describe('highlight', () => {
  const dot = `digraph {
    a -> b;
    box [shape=box];
    round [shape=box style="rounded,filled" fillcolor="#ff0000"];
    b -> box;
  }`;
  const colours = (page) => page.evaluate(() => {
    const read = (group) => $(group).find('polygon, ellipse, path').map((i, s) => ({
      tag: s.nodeName, fill: s.getAttribute('fill'), stroke: s.getAttribute('stroke'),
    })).get();
    const result = {};
    for (const [name, group] of Object.entries(gv.nodesByName())) result[name] = read(group);
    for (const [name, group] of Object.entries(gv.edgesByName())) result[name] = read(group);
    return result;
  });

  test('dims everything outside the set towards the background and restores it', async () => {
    const page = await applyPlugin(env, dot);
    const loaded = await colours(page);
    assert.deepEqual(loaded.a, [{ tag: 'ellipse', fill: 'none', stroke: 'black' }]);
    assert.deepEqual(loaded.round.map((s) => s.tag), ['path']);

    await page.evaluate(() => gv.highlight($(gv.nodesByName().a).add(gv.edgesByName()['a->b'])));
    const dimmed = await colours(page);
    assert.deepEqual(dimmed.a, loaded.a, 'the set keeps its colours');
    assert.deepEqual(dimmed['a->b'], loaded['a->b']);
    assert.deepEqual(dimmed.b, [{ tag: 'ellipse', fill: 'rgb(255,255,255)', stroke: 'rgb(229,229,229)' }]);
    assert.deepEqual(dimmed.box, [{ tag: 'polygon', fill: 'rgb(255,255,255)', stroke: 'rgb(229,229,229)' }],
      'a polygon without fill becomes solid background');
    assert.deepEqual(dimmed.round, [{ tag: 'path', fill: '#ff0000', stroke: 'rgb(229,229,229)' }],
      'a path keeps its fill, only its stroke fades');
    assert.deepEqual(dimmed['b->box'], [
      { tag: 'path', fill: 'none', stroke: 'rgb(229,229,229)' },
      { tag: 'polygon', fill: 'rgb(229,229,229)', stroke: 'rgb(229,229,229)' },
    ]);

    for (const restore of ['gv.highlight()', 'gv.highlight($())']) {
      await page.evaluate(() => gv.highlight($(gv.nodesByName().b)));
      await page.evaluate(restore);
      assert.deepEqual(await colours(page), loaded, restore);
    }
    await page.close();
  });

  test('dims towards the container background when the graph has none', async () => {
    const page = await renderInHost(env, 'digraph { a -> b }');
    const result = await page.evaluate(() => {
      $(window.fixtureSvg).find('g.graph > polygon').remove();
      const $c = $('<div>').css('background', '#000000').appendTo(document.body);
      $c.graphviz({ svg: window.fixtureSvg, ready() { window.gv = this; } });
      $(gv.nodesByName().b).find('ellipse').attr('stroke', 'white');
      $(gv.nodesByName().b).find('ellipse').data('graphviz.svg.color').stroke = 'white';
      gv.highlight($(gv.nodesByName().a));
      return $(gv.nodesByName().b).find('ellipse').attr('stroke');
    });
    assert.equal(result, 'rgb(25,25,25)');
    await page.close();
  });
});

describe('wheel zoom', () => {
  // The overlay page's own tests zoom a fetched graph through the page;
  // these drive the plug-in alone, with the graph given either way.
  const cases = [
    // [how the graph is given, zoom option, zoom expected after Ctrl and the wheel]
    ['svg', undefined, 150],
    ['url', undefined, 150],
    ['svg', false, undefined],
  ];
  for (const [given, zoom, expected] of cases) {
    test(`graph by ${given}, zoom ${zoom ?? 'default'}`, async () => {
      const page = await renderInHost(env, 'digraph { a -> b -> c; }');
      await page.evaluate(({ given, zoom }) => new Promise((resolve) => {
        const options = { ready() { window.gv = this; resolve(); } };
        if (given === 'url') {
          const markup = new XMLSerializer().serializeToString(window.fixtureSvg);
          options.url = URL.createObjectURL(new Blob([markup], { type: 'image/svg+xml' }));
        } else {
          options.svg = window.fixtureSvg;
        }
        if (zoom !== undefined) options.zoom = zoom;
        $('<div id="container"></div>').css({ width: 600, height: 400, overflow: 'scroll' })
          .appendTo(document.body).graphviz(options);
      }), { given, zoom });
      const box = await page.locator('#container').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.keyboard.down('Control');
      await page.mouse.wheel(0, -50);
      await page.keyboard.up('Control');
      if (expected !== undefined) {
        await page.waitForFunction((p) => gv.zoom.percentage === p, expected, { timeout: 5000 }).catch(() => {});
      } else {
        await page.waitForTimeout(300);
      }
      const state = await page.evaluate(() => ({
        percentage: gv.zoom?.percentage,
        width: gv.$svg.attr('width'),
        handlers: ($._data($('#container')[0], 'events')?.mousewheel ?? []).length,
      }));
      if (expected === undefined) {
        // Without zoom nothing listens to the wheel and the size stays as loaded.
        assert.equal(state.handlers, 0);
        assert.equal(state.percentage, undefined);
        assert.match(state.width, /^[0-9.]+pt$/);
      } else {
        assert.deepEqual(state, { percentage: expected, width: `${expected}%`, handlers: 1 });
      }
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});

describe('ordering and the plug-in entry', () => {
  test('bringToFront and sendToBack move groups in the graph group', async () => {
    const page = await applyPlugin(env, 'digraph { a -> b; c; }');
    const order = () => page.evaluate(() => gv.$graph.children().map((i, e) => e.getAttribute('data-name') ?? e.nodeName).get());
    const loaded = await order();
    assert.equal(loaded[0], 'polygon');
    await page.evaluate(() => gv.bringToFront($(gv.nodesByName().a).add(gv.edgesByName()['a->b'])));
    assert.deepEqual((await order()).slice(-2), ['a', 'a->b']);
    await page.evaluate(() => gv.sendToBack($(gv.nodesByName().c)));
    assert.deepEqual((await order()).slice(0, 2), ['polygon', 'c']);
    await page.evaluate(() => { gv.$background.remove(); gv.$background = $(); gv.sendToBack($(gv.nodesByName().b)); });
    assert.equal((await order())[0], 'b');
    await page.close();
  });

  test('one instance per container: a second call sets nothing up again; methods by name reach it', async () => {
    const page = await applyPlugin(env, 'digraph { a -> b }');
    const result = await page.evaluate(() => {
      const $c = $('#container');
      const markup = new XMLSerializer().serializeToString(window.fixtureSvg);
      const handlers = (el) => Object.fromEntries(Object.entries($._data(el, 'events') ?? {}).map(([type, list]) => [type, list.length]));
      const wiring = () => ({
        container: handlers($c[0]), document: handlers(document),
        svgs: $c.find('svg').length, nodes: $c.find('g.node').length,
      });
      const before = wiring();
      const returned = $c.graphviz({ svg: markup, ready() { window.readyCalls += 100; } });
      const after = wiring();

      const reached = [];
      gv.probe = function (...args) { reached.push({ self: this, args }); };
      $c.graphviz('probe');

      // Two containers in one call: the known one keeps its instance, the new one gets its own.
      const $other = $('<div id="other"></div>').appendTo(document.body);
      $('#container, #other').graphviz({ svg: markup });
      const other = $other.data('graphviz.svg');
      other.scaleView(250);
      return {
        chained: returned[0] === $c[0], same: $c.data('graphviz.svg') === gv,
        readyCalls: window.readyCalls, before, after,
        reached: reached.length, reachedSelf: reached[0]?.self === gv, reachedArgs: reached[0]?.args.length,
        otherIsOwn: other instanceof $.fn.graphviz.Constructor && other !== gv && other.$element[0] === $other[0],
        zooms: [gv.zoom?.percentage, other.zoom?.percentage],
      };
    });
    assert.deepEqual(result.after, result.before, 'the second call re-rendered or bound handlers again');
    assert.ok(result.before.svgs === 1 && result.before.nodes === 2, JSON.stringify(result.before));
    assert.deepEqual(
      { chained: result.chained, same: result.same, readyCalls: result.readyCalls },
      { chained: true, same: true, readyCalls: 1 });
    assert.deepEqual({ reached: result.reached, self: result.reachedSelf, args: result.reachedArgs }, { reached: 1, self: true, args: 0 });
    assert.ok(result.otherIsOwn);
    assert.deepEqual(result.zooms, [100, 250], 'zooming one container changed the other');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('noConflict gives back what $.fn.graphviz was before and returns the plug-in', async () => {
    const page = await applyPlugin(env, 'digraph { a }');
    const result = await page.evaluate(() => {
      const plugin = $.fn.graphviz;
      const returned = plugin.noConflict();
      const restored = $.fn.graphviz;
      $.fn.graphviz = plugin;
      // Still usable under the name it was given back as.
      const $c = $('<div></div>').appendTo(document.body);
      returned.call($c, { svg: new XMLSerializer().serializeToString(window.fixtureSvg) });
      return { returnsPlugin: returned === plugin, restored: restored === undefined, works: $c.find('g.node').length };
    });
    assert.deepEqual(result, { returnsPlugin: true, restored: true, works: 1 });
    await page.close();
  });
});

describe('destroy', () => {
  const dot = 'digraph { a [tooltip="tip a" URL="#a"]; b [tooltip="tip b" URL="#b"]; a -> b; }';

  test('releases its own handlers, tooltips and data, and leaves another instance working', async () => {
    const page = await renderInHost(env, dot);
    const result = await page.evaluate(() => {
      const make = (id) => {
        let instance;
        const svg = window.fixtureSvg.cloneNode(true);
        // Lift the links out of Graphviz's wrapper so that they get tooltips.
        $(svg).find('g.node > g').each(function () { $(this).replaceWith($(this).children()); });
        $(`<div id="${id}">`).css({ width: 300, height: 200, overflow: 'scroll' }).appendTo(document.body)
          .graphviz({ svg, ready() { instance = this; } });
        return instance;
      };
      const documentHandlers = () => ($._data(document, 'events')?.mousemove ?? [])
        .filter((h) => h.namespace === 'graphviz.svg').length;
      // The host page may hold an instance of its own.
      const atStart = documentHandlers();
      const first = make('first');
      const second = make('second');
      const beforeDestroy = documentHandlers() - atStart;
      // A pinned tooltip is the hard case: it refuses to hide.
      first.highlight($(first.nodesByName().a), true);
      const links = $('#first a[title]').get();
      const shapes = $('#first').find('polygon, ellipse, path').get();
      const pinned = $('#first .tooltip').length;

      $('#first').graphviz('destroy');
      $(document).trigger($.Event('mousemove', { pageX: 7, pageY: 9 }));
      return {
        beforeDestroy,
        afterDestroy: documentHandlers() - atStart,
        pinned,
        containerEvents: $._data($('#first')[0], 'events') ?? null,
        instanceData: $('#first').data('graphviz.svg') ?? null,
        marked: $('#first').hasClass('graphviz-svg'),
        tooltipData: links.filter((a) => $.data(a, 'bs.tooltip')).length,
        linkEvents: links.filter((a) => $._data(a, 'events')).length,
        colorData: shapes.filter((s) => $.data(s, 'graphviz.svg.color')).length,
        graphKept: $('#first svg g.node').length,
        firstMouse: first.mousePosition ?? null,
        secondMouse: second.mousePosition,
        secondData: $('#second').data('graphviz.svg') === second,
        secondWheel: ($._data($('#second')[0], 'events')?.mousewheel ?? []).length,
      };
    });
    assert.deepEqual(result, {
      beforeDestroy: 2,
      afterDestroy: 1,
      pinned: 1,
      containerEvents: null,
      instanceData: null,
      marked: false,
      tooltipData: 0,
      linkEvents: 0,
      colorData: 0,
      graphKept: 2,
      firstMouse: null,
      secondMouse: { x: 7, y: 9 },
      secondData: true,
      secondWheel: 1,
    });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('an instance destroyed while its graph loads never sets it up; the container takes a new one', async () => {
    const page = await renderInHost(env, dot);
    const result = await page.evaluate(async () => {
      const markup = new XMLSerializer().serializeToString(window.fixtureSvg);
      const url = URL.createObjectURL(new Blob([markup], { type: 'image/svg+xml' }));
      const documentHandlers = () => ($._data(document, 'events')?.mousemove ?? [])
        .filter((h) => h.namespace === 'graphviz.svg').length;
      const atStart = documentHandlers();
      const $c = $('<div><p>before</p></div>').appendTo(document.body);
      let readyCalls = 0;
      $c.graphviz({ url, ready() { readyCalls += 1; } }).graphviz('destroy');
      await new Promise((resolve) => setTimeout(resolve, 300));
      const untouched = { readyCalls, html: $c.html(), events: $._data($c[0], 'events') ?? null,
        documentHandlers: documentHandlers() - atStart };
      let again = null;
      $c.graphviz({ svg: window.fixtureSvg, ready() { again = this; } });
      return { untouched, fresh: again !== null && $c.data('graphviz.svg') === again, nodes: Object.keys(again.nodesByName()).sort() };
    });
    assert.deepEqual(result, {
      untouched: { readyCalls: 0, html: '<p>before</p>', events: null, documentHandlers: 0 },
      fresh: true,
      nodes: ['a', 'b'],
    });
    await page.close();
  });
});
