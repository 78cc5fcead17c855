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

  // GRAPHVIZSVG PUBLIC CLASS DEFINITION
  // ===================================

  var GraphvizSvg = function (element, options) {
    this.type = null;
    this.options = null;
    this.enabled = null;
    this.$element = null;

    this.init('graphviz.svg', element, options);
  };

  GraphvizSvg.VERSION = '1.0.1';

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
        if (!svg) {
          return;
        }
        that.$element.empty().append(document.adoptNode(svg));
        that.setup();
      });
    } else {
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
    var that = this;
    var options = this.options;
    var $element = this.$element;

    this.$svg = $element.children('svg');
    this.$graph = this.$svg.children('g').first();
    this.$background = this.$graph.children('polygon').first();
    this.$nodes = this.$graph.children('.node');
    this.$edges = this.$graph.children('.edge');
    this._nodesByName = Object.create(null);
    this._edgesByName = Object.create(null);

    $element.addClass('graphviz-svg');
    if (this.$background.length) {
      $element.css('background', this.$background.attr('fill'));
    }

    this.$nodes.each(function () {
      that.setupNodesEdges($(this), true);
    });
    this.$edges.each(function () {
      that.setupNodesEdges($(this), false);
    });

    var $title = this.$graph.children('title');
    this.$graph.attr('data-name', $title.text());
    $title.remove();

    if (options.zoom) {
      this.setupZoom();
    }

    if (options.ready) {
      options.ready.call(this);
    }
  };

  GraphvizSvg.prototype.setupNodesEdges = function ($el, isNode) {
    var that = this;
    var options = this.options;

    $el.find(SHAPES).each(function () {
      var $shape = $(this);
      $shape.data(COLOR_KEY, {
        fill: $shape.attr('fill'),
        stroke: $shape.attr('stroke')
      });
      if (isNode && options.shrink) {
        that.scaleNode($shape);
      }
    });

    var $title = $el.children('title');
    if ($title.length) {
      var title = $title.text();
      var name = title.replace(COMPASS, '');
      $el.attr('data-name', name);
      $title.remove();
      if (isNode) {
        this._nodesByName[name] = $el[0];
      } else {
        this._edgesByName[name] = $el[0];
      }

      // Graphviz writes the object's unabridged name (ports included) in a
      // comment before each group.
      var previous = $el[0].previousSibling;
      while (previous && previous.nodeType !== Node.COMMENT_NODE) {
        previous = previous.previousSibling;
      }
      if (previous) {
        var comment = decodeCharacterReferences($.trim(previous.nodeValue));
        if (comment && comment !== name) {
          $el.attr('data-comment', comment);
        }
      }
    }

    $el.children('a').each(function () {
      var $a = $(this);
      var title = $a.attr('xlink:title');
      if (!title) {
        return;
      }
      $a.attr('title', title);
      $a.removeAttr('xlink:title');
      if (options.tooltips) {
        options.tooltips.init.call(this, that.$element);
      }
    });
  };

  // Reads a text the way an HTML parser reads character data: references
  // are decoded, markup stays text.
  function decodeCharacterReferences(text) {
    var textarea = document.createElement('textarea');
    textarea.innerHTML = text;
    return textarea.value;
  }

  GraphvizSvg.prototype.setupZoom = function () {
    var that = this;
    var $element = this.$element;
    var $svg = this.$svg;

    this.zoom = {
      width: $svg.attr('width'),
      height: $svg.attr('height'),
      percentage: null
    };
    this.scaleView(100.0);

    $element.on('mousewheel.graphviz.svg', function (evt) {
      if (!evt.ctrlKey) {
        return;
      }
      var percentage = that.zoom.percentage + evt.deltaY * evt.deltaFactor;
      if (percentage < 100.0) {
        percentage = 100.0;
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
    var that = this;
    this.$svg.attr('width', percentage + '%');
    this.$svg.attr('height', percentage + '%');
    this.zoom.percentage = percentage;
    // Pinned tooltips follow their links.
    this.$nodes.add(this.$edges).children('a[title]').each(function () {
      that.options.tooltips.update.call(this);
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
    $(document).on('mousemove.graphviz.svg mouseenter.graphviz.svg', function (e) {
      that.mousePosition = { x: e.pageX, y: e.pageY };
    });
  };

  GraphvizSvg.prototype.scaleNode = function ($node) {
    var dx = this.options.shrink.x;
    var dy = this.options.shrink.y;
    var tagName = $node.prop('tagName');

    if (tagName === 'ellipse') {
      // A shape smaller than the shrink collapses to nothing, never below.
      $node.attr('rx', Math.max(parseFloat($node.attr('rx')) - dx, 0));
      $node.attr('ry', Math.max(parseFloat($node.attr('ry')) - dy, 0));
    } else if (tagName === 'polygon') {
      var points = [];
      $.each(($node.attr('points') || '').split(' '), function (i, pair) {
        var xy = pair.split(',');
        if (xy.length === 2) {
          points.push([parseFloat(xy[0]), parseFloat(xy[1])]);
        }
      });
      if (!points.length) {
        return;
      }
      // The bounding box of the points themselves: no layout needed.
      var minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
      $.each(points, function (i, p) {
        minX = Math.min(minX, p[0]);
        maxX = Math.max(maxX, p[0]);
        minY = Math.min(minY, p[1]);
        maxY = Math.max(maxY, p[1]);
      });
      var w = maxX - minX;
      var h = maxY - minY;
      var cx = minX + w / 2;
      var cy = minY + h / 2;
      var text = '';
      $.each(points, function (i, p) {
        // An axis without extent has nothing to shrink towards.
        var x = w > 0 ? p[0] + (cx - p[0]) / (w / 2) * dx : p[0];
        var y = h > 0 ? p[1] + (cy - p[1]) / (h / 2) * dy : p[1];
        text += x + ',' + y + ' ';
      });
      $node.attr('points', text);
    }
  };

  GraphvizSvg.prototype.findEdge = function (nodeName, testEdge, $retval) {
    var retval = [];
    for (var name in this._edgesByName) {
      var match = testEdge(nodeName, name);
      if (match) {
        if ($retval) {
          $retval.push(this._edgesByName[name]);
        }
        retval.push(match);
      }
    }
    return retval;
  };

  GraphvizSvg.prototype.findLinked = function (node, includeEdges, testEdge, $retval, found) {
    // Membership by a set: the result may grow to the whole graph.
    found = found || new Set($retval.get());
    // Edges go through a list of their own so that an edge met twice on a
    // cycle is kept once.
    var edges = includeEdges ? [] : null;
    var names = this.findEdge($(node).attr('data-name'), testEdge, edges);
    if (edges) {
      $.each(edges, function (i, edge) {
        if (!found.has(edge)) {
          found.add(edge);
          $retval.push(edge);
        }
      });
    }
    for (var i = 0; i < names.length; i++) {
      var n = this._nodesByName[names[i]];
      if (n && !found.has(n)) {
        found.add(n);
        $retval.push(n);
        this.findLinked(n, includeEdges, testEdge, $retval, found);
      }
    }
  };

  GraphvizSvg.prototype.linkedTo = function (node, includeEdges) {
    var $retval = $();
    this.findLinked(node, includeEdges, function (nodeName, edgeName) {
      var suffix = '->' + nodeName;
      if (edgeName.length > suffix.length && edgeName.slice(-suffix.length) === suffix) {
        return edgeName.slice(0, -suffix.length);
      }
      return null;
    }, $retval);
    return $retval;
  };

  GraphvizSvg.prototype.linkedFrom = function (node, includeEdges) {
    var $retval = $();
    this.findLinked(node, includeEdges, function (nodeName, edgeName) {
      var prefix = nodeName + '->';
      if (edgeName.length > prefix.length && edgeName.slice(0, prefix.length) === prefix) {
        return edgeName.slice(prefix.length);
      }
      return null;
    }, $retval);
    return $retval;
  };

  GraphvizSvg.prototype.tooltip = function ($elements, show) {
    var options = this.options;
    $elements.each(function () {
      $(this).children('a[title]').each(function () {
        if (show) {
          options.tooltips.show.call(this);
        } else {
          options.tooltips.hide.call(this);
        }
      });
    });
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
      $elements.detach().appendTo(this.$graph);
    }
  };

  GraphvizSvg.prototype.sendToBack = function ($elements) {
    if (this.$background.length) {
      $elements.insertAfter(this.$background);
    } else {
      $elements.detach().prependTo(this.$graph);
    }
  };

  GraphvizSvg.prototype.highlight = function ($elements, tooltips) {
    var that = this;
    var options = this.options;
    var $everything = this.$nodes.add(this.$edges);

    if ($elements && $elements.length > 0) {
      // The background is read once for the whole pass: reading it between
      // recolourings would recompute the page's styles every time.
      var bg = this.$element.css('background');
      var selected = new Set($elements.get());
      $everything.each(function () {
        if (!selected.has(this)) {
          var $this = $(this);
          that.colorElement($this, options.highlight.unselected, bg);
          that.tooltip($this);
        }
      });
      $elements.each(function () {
        that.colorElement($(this), options.highlight.selected, bg);
      });
      if (tooltips) {
        this.tooltip($elements, true);
      }
    } else {
      $everything.each(function () {
        that.restoreElement($(this));
      });
      this.tooltip($everything);
    }
  };

  GraphvizSvg.prototype.colorElement = function ($el, getColor, bg) {
    if (bg === undefined) {
      bg = this.$element.css('background');
    }
    $el.find(SHAPES).each(function () {
      var $shape = $(this);
      var color = $shape.data(COLOR_KEY);
      if (!color) {
        return;
      }
      // Path fills stay: only their strokes fade.
      if (color.fill && this.nodeName !== 'path') {
        $shape.attr('fill', getColor(color.fill, bg));
      }
      if (color.stroke) {
        $shape.attr('stroke', getColor(color.stroke, bg));
      }
    });
  };

  GraphvizSvg.prototype.restoreElement = function ($el) {
    $el.find(SHAPES).each(function () {
      var $shape = $(this);
      var color = $shape.data(COLOR_KEY);
      if (!color) {
        return;
      }
      if (color.fill) {
        $shape.attr('fill', color.fill);
      }
      if (color.stroke) {
        $shape.attr('stroke', color.stroke);
      }
    });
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

  // GRAPHVIZSVG PLUGIN DEFINITION
  // =============================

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

  // GRAPHVIZ NO CONFLICT
  // ====================

  $.fn.graphviz.noConflict = function () {
    $.fn.graphviz = old;
    return this;
  };
}(jQuery));
