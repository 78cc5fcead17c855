/*
 * jquery.graphviz.svg: makes a Graphviz-generated SVG interactive.
 *
 * Indexes nodes and edges by name, remembers the colours of their shapes,
 * draws node outlines slightly inside their drawn size, turns link titles
 * into tooltips, zooms around the pointer, finds everything upstream and
 * downstream of a node and highlights a set by dimming everything else.
 *
 * Needs jQuery, jQuery Color, jQuery Mousewheel and Bootstrap's tooltip
 * plug-in, all loaded before this script.
 */
(function ($) {
  'use strict';

  var GraphvizSvg = function (element, options) {
    this.type = null;
    this.options = null;
    this.enabled = null;
    this.$element = null;

    this.init('graphviz.svg', element, options);
  };

  // Factor for the `pt` unit of the shrink option; a tuned value, not the
  // typographic 1.333.
  GraphvizSvg.GVPT_2_PX = 32.5;

  GraphvizSvg.DEFAULTS = {
    url: null,
    svg: null,
    shrink: '0.10pt',
    tooltips: {
      init: function ($graph) {
        var $a = $(this);
        $a.tooltip({
          container: $graph,
          placement: 'auto left',
          animation: false,
          viewport: null
        }).on('hide.bs.tooltip', function () {
          // A pinned tooltip stays until it is hidden through `hide`.
          if ($a.attr('data-tooltip-keepvisible')) {
            return false;
          }
        });
      },
      show: function () {
        var $a = $(this);
        $a.attr('data-tooltip-keepvisible', true);
        $a.tooltip('show');
      },
      hide: function () {
        var $a = $(this);
        $a.removeAttr('data-tooltip-keepvisible');
        $a.tooltip('hide');
      },
      update: function () {
        var $a = $(this);
        if ($a.attr('data-tooltip-keepvisible')) {
          // Showing again places the tooltip anew after a zoom.
          $a.tooltip('show');
        }
      }
    },
    zoom: true,
    // The smallest zoom the wheel gives, in percent (100 fits the graph).
    minZoom: 100,
    highlight: {
      selected: function (col, bg) {
        return col;
      },
      unselected: function (col, bg) {
        return $.Color(col).transition(bg, 0.9);
      }
    },
    ready: null
  };

  var SHAPES = 'polygon, ellipse, path';
  var COLOR_KEY = 'graphviz.svg.color';
  // Compass points of edge ends (a:n, b:sw) and of record ports (w:east).
  var COMPASS = /:[snew][ew]?/g;

  GraphvizSvg.prototype.init = function (type, element, options) {
    this.enabled = true;
    this.type = type;
    this.$element = $(element);
    this.options = this.getOptions(options);

    if (this.options.shrink) {
      var shrink = this.options.shrink;
      if (typeof shrink !== 'object') {
        shrink = { x: shrink, y: shrink };
      }
      this.options.shrink = {
        x: this.convertToPx(shrink.x),
        y: this.convertToPx(shrink.y)
      };
    }

    // Stored before setup so that a `ready` that runs at once finds it.
    this.$element.data(this.type, this);

    var that = this;
    if (options && options.url) {
      $.ajax({
        url: options.url,
        dataType: 'xml'
      }).done(function (xml) {
        var svg = $(xml).find('svg')[0];
        // Nothing to do for an instance destroyed while the graph loaded.
        if (!svg || that.$element.data(that.type) !== that) {
          return;
        }
        that.bindWheel();
        // A plain append: jQuery's would search the whole graph for scripts to run.
        that.$element.empty()[0].appendChild(document.adoptNode(svg));
        that.setup();
      });
    } else {
      this.bindWheel();
      if (options && options.svg) {
        this.$element.empty().append(options.svg);
      }
      this.setup();
    }

    this.onMouseUpdate();
  };

  GraphvizSvg.prototype.getDefaults = function () {
    return GraphvizSvg.DEFAULTS;
  };

  GraphvizSvg.prototype.getOptions = function (options) {
    return $.extend({}, this.getDefaults(), this.$element.data(), options);
  };

  GraphvizSvg.prototype.convertToPx = function (val) {
    if (typeof val !== 'string') {
      return val;
    }
    if (/px$/.test(val)) {
      return parseFloat(val.slice(0, -2));
    }
    if (/pt$/.test(val)) {
      return parseFloat(val.slice(0, -2)) * GraphvizSvg.GVPT_2_PX;
    }
    return parseFloat(val);
  };

  GraphvizSvg.prototype.setup = function () {
    var options = this.options;
    var $element = this.$element;

    // Found by walking the children: jQuery's filters would run its
    // selector engine over every one of thousands of groups.
    var svg = childNamed(this.$element[0], 'svg');
    var graph = svg && childNamed(svg, 'g');
    var nodes = [];
    var edges = [];
    var background = null;
    for (var child = graph && graph.firstElementChild; child; child = child.nextElementSibling) {
      if (!background && child.localName === 'polygon') {
        background = child;
      }
      if (child.classList.contains('node')) {
        nodes.push(child);
      }
      if (child.classList.contains('edge')) {
        edges.push(child);
      }
    }
    this.$svg = $(svg ? [svg] : []);
    this.$graph = $(graph ? [graph] : []);
    this.$background = $(background ? [background] : []);
    this.$nodes = $(nodes);
    this.$edges = $(edges);
    this._nodesByName = Object.create(null);
    this._edgesByName = Object.create(null);
    // Kept apart so that highlighting and zooming never search or sort the
    // document again: per group its shapes with their loaded colours and its
    // titled links, and all groups in one list (jQuery's `add` would sort
    // them into document order, which is slow on large graphs).
    this._groups = nodes.concat(edges);
    this._shapes = new Map();
    this._links = new Map();

    $element.addClass('graphviz-svg');
    if (background) {
      $element.css('background', attribute(background, 'fill'));
    }

    var i;
    for (i = 0; i < nodes.length; i++) {
      this.setupNodesEdges(nodes[i], true);
    }
    for (i = 0; i < edges.length; i++) {
      this.setupNodesEdges(edges[i], false);
    }

    if (graph) {
      var title = childNamed(graph, 'title');
      graph.setAttribute('data-name', title ? title.textContent : '');
      if (title) {
        graph.removeChild(title);
      }
    }

    if (options.zoom) {
      this.setupZoom();
    }

    if (options.ready) {
      options.ready.call(this);
    }
  };

  // The first element child with that local name, or null.
  function childNamed(parent, name) {
    for (var child = parent.firstElementChild; child; child = child.nextElementSibling) {
      if (child.localName === name) {
        return child;
      }
    }
    return null;
  }

  // `group` is the node's or edge's group, as an element or a jQuery set.
  // Plain DOM calls: setup runs this for every one of thousands of groups.
  GraphvizSvg.prototype.setupNodesEdges = function (group, isNode) {
    var options = this.options;
    if (group instanceof $) {
      group = group[0];
    }

    var shapes = [];
    var found = group.querySelectorAll(SHAPES);
    for (var i = 0; i < found.length; i++) {
      var shape = found[i];
      var color = {
        fill: attribute(shape, 'fill'),
        stroke: attribute(shape, 'stroke')
      };
      $.data(shape, COLOR_KEY, color);
      shapes.push({ shape: shape, color: color });
      if (isNode && options.shrink) {
        this.scaleNode(shape);
      }
    }
    this._shapes.set(group, shapes);

    var titleElement = childNamed(group, 'title');
    if (titleElement) {
      var name = titleElement.textContent.replace(COMPASS, '');
      group.setAttribute('data-name', name);
      group.removeChild(titleElement);
      if (isNode) {
        this._nodesByName[name] = group;
      } else {
        this._edgesByName[name] = group;
      }

      // Graphviz writes the object's unabridged name (ports included) in a
      // comment before each group.
      var previous = group.previousSibling;
      while (previous && previous.nodeType !== Node.COMMENT_NODE) {
        previous = previous.previousSibling;
      }
      if (previous) {
        var comment = decodeCharacterReferences(previous.nodeValue.trim());
        if (comment && comment !== name) {
          group.setAttribute('data-comment', comment);
        }
      }
    }

    var links = [];
    for (var a = group.firstElementChild; a; a = a.nextElementSibling) {
      if (a.localName !== 'a') {
        continue;
      }
      var tip = a.getAttribute('xlink:title');
      if (!tip) {
        continue;
      }
      a.setAttribute('title', tip);
      a.removeAttribute('xlink:title');
      links.push(a);
      if (options.tooltips) {
        options.tooltips.init.call(a, this.$element);
      }
    }
    this._links.set(group, links);
  };

  // The attribute's value, undefined when it is absent (as jQuery's attr).
  function attribute(element, name) {
    var value = element.getAttribute(name);
    return value === null ? undefined : value;
  }

  function setAttribute(element, name, value) {
    value = String(value);
    if (element.getAttribute(name) !== value) {
      element.setAttribute(name, value);
    }
  }

  var decoder = null;
  // What Graphviz writes into comments: numeric references and the five
  // XML names. Anything else goes through the browser's own parser.
  var COMMON_REFERENCE = /&(?:#([0-9]{1,6})|#[xX]([0-9a-fA-F]{1,6})|(amp|lt|gt|quot|apos));/g;
  var NAMED = { amp: '&', lt: '<', gt: '>', quot: '"', apos: '\'' };

  // Reads a text the way an HTML parser reads character data: references
  // are decoded, markup stays text.
  function decodeCharacterReferences(text) {
    if (text.indexOf('&') < 0) {
      return text;
    }
    var plain = true;
    var decoded = text.replace(COMMON_REFERENCE, function (match, dec, hex, name) {
      if (name) {
        return NAMED[name];
      }
      var code = dec ? parseInt(dec, 10) : parseInt(hex, 16);
      // The parser maps control and surrogate codes its own way.
      if (code < 0x20 || (code >= 0x7f && code < 0xa0) || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
        plain = false;
        return match;
      }
      return String.fromCodePoint(code);
    });
    if (plain && text.replace(COMMON_REFERENCE, '').indexOf('&') < 0) {
      return decoded;
    }
    decoder = decoder || document.createElement('textarea');
    decoder.innerHTML = text;
    return decoder.value;
  }

  GraphvizSvg.prototype.setupZoom = function () {
    var $svg = this.$svg;

    this.zoom = {
      width: $svg.attr('width'),
      height: $svg.attr('height'),
      percentage: null
    };
    this.scaleView(100.0);
  };

  // Bound before the graph goes into the container: jQuery Mousewheel
  // measures the container when its first handler is bound, and measuring
  // with the graph inside would lay the whole graph out once more, only for
  // setup to change it again. The handler waits for the zoom's set-up.
  GraphvizSvg.prototype.bindWheel = function () {
    var that = this;
    if (!this.options.zoom) {
      return;
    }
    this.$element.on('mousewheel.graphviz.svg', function (evt) {
      if (!evt.ctrlKey || !that.zoom) {
        return;
      }
      var percentage = that.zoom.percentage + evt.deltaY * evt.deltaFactor;
      if (percentage < that.options.minZoom) {
        percentage = that.options.minZoom;
      }
      that.zoomAround(percentage, evt.pageX, evt.pageY);
      // Neither the page zooms nor the container scrolls.
      return false;
    });
  };

  // Resizes to `percentage` and scrolls the container so that the graph
  // point under the page position (x, y) stays under it.
  GraphvizSvg.prototype.zoomAround = function (percentage, x, y) {
    var $element = this.$element;
    var $svg = this.$svg;
    if (!$svg.length) {
      return;
    }

    var svgOffset = $svg.offset();
    var rx = (x - svgOffset.left) / $svg.width();
    var ry = (y - svgOffset.top) / $svg.height();
    var elementOffset = $element.offset();
    var px = x - elementOffset.left;
    var py = y - elementOffset.top;

    this.scaleView(percentage);

    $element.scrollLeft((rx * $svg.width()) + 0.5 - px);
    $element.scrollTop((ry * $svg.height()) + 0.5 - py);
  };

  GraphvizSvg.prototype.scaleView = function (percentage) {
    var update = this.options.tooltips.update;
    this.$svg.attr('width', percentage + '%');
    this.$svg.attr('height', percentage + '%');
    this.zoom.percentage = percentage;
    // Pinned tooltips follow their links.
    this._links.forEach(function (links) {
      for (var i = 0; i < links.length; i++) {
        update.call(links[i]);
      }
    });
  };

  GraphvizSvg.prototype.scaleInView = function (percentage) {
    var position = this.mousePosition || this.visibleCentre();
    this.zoomAround(percentage, position.x, position.y);
  };

  // Page position of the centre of the part of the container that the
  // window shows: where keyboard zoom anchors before the pointer has moved.
  GraphvizSvg.prototype.visibleCentre = function () {
    var rect = this.$element[0].getBoundingClientRect();
    var left = Math.max(rect.left, 0);
    var top = Math.max(rect.top, 0);
    var right = Math.min(rect.left + this.$element[0].clientWidth, window.innerWidth);
    var bottom = Math.min(rect.top + this.$element[0].clientHeight, window.innerHeight);
    return {
      x: (left + right) / 2 + window.pageXOffset,
      y: (top + bottom) / 2 + window.pageYOffset
    };
  };

  GraphvizSvg.prototype.onMouseUpdate = function () {
    var that = this;
    // Kept, so that destroy removes this instance's handler and no other's.
    this._trackMouse = function (e) {
      that.mousePosition = { x: e.pageX, y: e.pageY };
    };
    $(document).on('mousemove.graphviz.svg mouseenter.graphviz.svg', this._trackMouse);
  };

  // Releases what the instance bound and stored: its handlers on the
  // container and the document, the tooltips of its links and its data.
  // The graph itself stays in the container.
  GraphvizSvg.prototype.destroy = function () {
    $(document).off('mousemove.graphviz.svg mouseenter.graphviz.svg', this._trackMouse);
    this.$element.off('.graphviz.svg');
    if (this._links) {
      this._links.forEach(function (links) {
        // A pinned tooltip refuses to hide, and Bootstrap releases a
        // tooltip only once it is hidden.
        $(links).filter(function () {
          return $.data(this, 'bs.tooltip');
        }).removeAttr('data-tooltip-keepvisible').tooltip('destroy');
      });
    }
    if (this._shapes) {
      this._shapes.forEach(function (shapes) {
        for (var i = 0; i < shapes.length; i++) {
          $.removeData(shapes[i].shape, COLOR_KEY);
        }
      });
    }
    this.$element.removeData(this.type).removeClass('graphviz-svg');
    this.enabled = false;
  };

  // `shape` is an element or a jQuery set holding one.
  GraphvizSvg.prototype.scaleNode = function (shape) {
    var dx = this.options.shrink.x;
    var dy = this.options.shrink.y;
    if (shape instanceof $) {
      shape = shape[0];
    }
    var tagName = shape.localName;

    if (tagName === 'ellipse') {
      // A shape smaller than the shrink collapses to nothing, never below.
      shape.setAttribute('rx', Math.max(parseFloat(shape.getAttribute('rx')) - dx, 0));
      shape.setAttribute('ry', Math.max(parseFloat(shape.getAttribute('ry')) - dy, 0));
    } else if (tagName === 'polygon') {
      var points = [];
      var pairs = (shape.getAttribute('points') || '').split(' ');
      var i;
      for (i = 0; i < pairs.length; i++) {
        var xy = pairs[i].split(',');
        if (xy.length === 2) {
          points.push([parseFloat(xy[0]), parseFloat(xy[1])]);
        }
      }
      if (!points.length) {
        return;
      }
      // The bounding box of the points themselves: no layout needed.
      var minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
      for (i = 0; i < points.length; i++) {
        minX = Math.min(minX, points[i][0]);
        maxX = Math.max(maxX, points[i][0]);
        minY = Math.min(minY, points[i][1]);
        maxY = Math.max(maxY, points[i][1]);
      }
      var w = maxX - minX;
      var h = maxY - minY;
      var cx = minX + w / 2;
      var cy = minY + h / 2;
      var text = '';
      for (i = 0; i < points.length; i++) {
        var p = points[i];
        // An axis without extent has nothing to shrink towards.
        var x = w > 0 ? p[0] + (cx - p[0]) / (w / 2) * dx : p[0];
        var y = h > 0 ? p[1] + (cy - p[1]) / (h / 2) * dy : p[1];
        text += x + ',' + y + ' ';
      }
      shape.setAttribute('points', text);
    }
  };

  // `edgeNames`, when given, is the list of the edge map's names, taken once
  // for a whole search.
  GraphvizSvg.prototype.findEdge = function (nodeName, testEdge, $retval, edgeNames) {
    var retval = [];
    var names = edgeNames || Object.keys(this._edgesByName);
    for (var i = 0; i < names.length; i++) {
      var match = testEdge(nodeName, names[i]);
      if (match) {
        if ($retval) {
          $retval.push(this._edgesByName[names[i]]);
        }
        retval.push(match);
      }
    }
    return retval;
  };

  GraphvizSvg.prototype.findLinked = function (node, includeEdges, testEdge, $retval, found, edgeNames) {
    // Membership by a set: the result may grow to the whole graph.
    found = found || new Set($retval.get());
    edgeNames = edgeNames || Object.keys(this._edgesByName);
    // Edges go through a list of their own so that an edge met twice on a
    // cycle is kept once.
    var edges = includeEdges ? [] : null;
    var names = this.findEdge(node.getAttribute('data-name'), testEdge, edges, edgeNames);
    if (edges) {
      for (var e = 0; e < edges.length; e++) {
        if (!found.has(edges[e])) {
          found.add(edges[e]);
          $retval.push(edges[e]);
        }
      }
    }
    for (var i = 0; i < names.length; i++) {
      var n = this._nodesByName[names[i]];
      if (n && !found.has(n)) {
        found.add(n);
        $retval.push(n);
        this.findLinked(n, includeEdges, testEdge, $retval, found, edgeNames);
      }
    }
  };

  // Edge tests, given a node name and an edge name: the name of the node at
  // the other end, or null. The search calls them for every edge for every
  // node it reaches, so each keeps the text it looks for between calls.
  function edgeInto() {
    var lastName = null;
    var suffix = null;
    return function (nodeName, edgeName) {
      if (nodeName !== lastName) {
        lastName = nodeName;
        suffix = '->' + nodeName;
      }
      if (edgeName.length > suffix.length && edgeName.endsWith(suffix)) {
        return edgeName.slice(0, -suffix.length);
      }
      return null;
    };
  }

  function edgeOutOf() {
    var lastName = null;
    var prefix = null;
    return function (nodeName, edgeName) {
      if (nodeName !== lastName) {
        lastName = nodeName;
        prefix = nodeName + '->';
      }
      if (edgeName.length > prefix.length && edgeName.startsWith(prefix)) {
        return edgeName.slice(prefix.length);
      }
      return null;
    };
  }

  GraphvizSvg.prototype.linkedTo = function (node, includeEdges) {
    var $retval = $();
    this.findLinked($(node)[0], includeEdges, edgeInto(), $retval);
    return $retval;
  };

  GraphvizSvg.prototype.linkedFrom = function (node, includeEdges) {
    var $retval = $();
    this.findLinked($(node)[0], includeEdges, edgeOutOf(), $retval);
    return $retval;
  };

  GraphvizSvg.prototype.tooltip = function ($elements, show) {
    var that = this;
    $elements.each(function () {
      that.tooltipLinks(this, show);
    });
  };

  GraphvizSvg.prototype.tooltipLinks = function (group, show) {
    var callback = show ? this.options.tooltips.show : this.options.tooltips.hide;
    var links = this._links.get(group) || $(group).children('a[title]').get();
    for (var i = 0; i < links.length; i++) {
      callback.call(links[i]);
    }
  };

  GraphvizSvg.prototype.bringToFront = function ($elements) {
    // A set that is already drawn last stays put: re-inserting groups under
    // the pointer makes the browser send fresh pointer entries to them.
    var $tail = this.$graph.children().slice(-$elements.length);
    var inPlace = $elements.length > 0 && $tail.length === $elements.length;
    for (var i = 0; inPlace && i < $elements.length; i++) {
      inPlace = $tail[i] === $elements[i];
    }
    if (!inPlace) {
      var graph = this.$graph[0];
      $elements.each(function () {
        graph.appendChild(this);
      });
    }
  };

  GraphvizSvg.prototype.sendToBack = function ($elements) {
    var graph = this.$graph[0];
    var before = this.$background.length ? this.$background[0].nextSibling : graph.firstChild;
    $elements.each(function () {
      if (this !== before) {
        graph.insertBefore(this, before);
      } else {
        before = this.nextSibling;
      }
    });
  };

  GraphvizSvg.prototype.highlight = function ($elements, tooltips) {
    var groups = this._groups;
    var i;

    if ($elements && $elements.length > 0) {
      // The background is read once for the whole pass: reading it between
      // recolourings would recompute the page's styles every time. Graphs
      // use few colours, so each is worked out once per pass.
      var bg = this.$element.css('background');
      var unselected = memoize(this.options.highlight.unselected, bg);
      var selected = memoize(this.options.highlight.selected, bg);
      var members = new Set($elements.get());
      for (i = 0; i < groups.length; i++) {
        if (!members.has(groups[i])) {
          colorShapes(this.shapesOf(groups[i]), unselected, bg);
          this.tooltipLinks(groups[i], false);
        }
      }
      var that = this;
      $elements.each(function () {
        colorShapes(that.shapesOf(this), selected, bg);
      });
      if (tooltips) {
        this.tooltip($elements, true);
      }
    } else {
      for (i = 0; i < groups.length; i++) {
        restoreShapes(this.shapesOf(groups[i]));
        this.tooltipLinks(groups[i], false);
      }
    }
  };

  // The colour callback for one pass over a fixed background, asked once per colour.
  function memoize(getColor, bg) {
    var results = new Map();
    return function (color) {
      var result = results.get(color);
      if (result === undefined) {
        result = String(getColor(color, bg));
        results.set(color, result);
      }
      return result;
    };
  }

  // The shapes of a group (element or jQuery set) with their loaded colours.
  GraphvizSvg.prototype.shapesOf = function (group) {
    var element = group instanceof $ ? group[0] : group;
    var shapes = this._shapes && this._shapes.get(element);
    if (shapes) {
      return shapes;
    }
    return $(group).find(SHAPES).map(function () {
      return { shape: this, color: $.data(this, COLOR_KEY) };
    }).get();
  };

  function colorShapes(shapes, getColor, bg) {
    for (var i = 0; i < shapes.length; i++) {
      var shape = shapes[i].shape;
      var color = shapes[i].color;
      if (!color) {
        continue;
      }
      // Path fills stay: only their strokes fade.
      if (color.fill && shape.nodeName !== 'path') {
        setAttribute(shape, 'fill', getColor(color.fill, bg));
      }
      if (color.stroke) {
        setAttribute(shape, 'stroke', getColor(color.stroke, bg));
      }
    }
  }

  function restoreShapes(shapes) {
    for (var i = 0; i < shapes.length; i++) {
      var color = shapes[i].color;
      if (!color) {
        continue;
      }
      if (color.fill) {
        setAttribute(shapes[i].shape, 'fill', color.fill);
      }
      if (color.stroke) {
        setAttribute(shapes[i].shape, 'stroke', color.stroke);
      }
    }
  }

  GraphvizSvg.prototype.colorElement = function ($el, getColor, bg) {
    if (bg === undefined) {
      bg = this.$element.css('background');
    }
    colorShapes(this.shapesOf($el), getColor, bg);
  };

  GraphvizSvg.prototype.restoreElement = function ($el) {
    restoreShapes(this.shapesOf($el));
  };

  GraphvizSvg.prototype.nodes = function () {
    return this.$nodes;
  };

  GraphvizSvg.prototype.edges = function () {
    return this.$edges;
  };

  GraphvizSvg.prototype.nodesByName = function () {
    return this._nodesByName;
  };

  GraphvizSvg.prototype.edgesByName = function () {
    return this._edgesByName;
  };

  function Plugin(option) {
    return this.each(function () {
      var $this = $(this);
      var data = $this.data('graphviz.svg');
      var options = typeof option === 'object' && option;

      if (!data) {
        $this.data('graphviz.svg', (data = new GraphvizSvg(this, options)));
      }
      if (typeof option === 'string') {
        data[option]();
      }
    });
  }

  var old = $.fn.graphviz;

  $.fn.graphviz = Plugin;
  $.fn.graphviz.Constructor = GraphvizSvg;

  $.fn.graphviz.noConflict = function () {
    $.fn.graphviz = old;
    return this;
  };
}(jQuery));
