/*
 * GraphPainter: draws the shown graph's SVG on a 2D canvas as it stands
 * (shortened labels, highlight colours), shape by shape. Graphviz writes few
 * kinds of shapes; drawing them costs a fraction of loading the markup as
 * an image, which parses it again and lays its thousands of texts out in a
 * document of its own. What a graph image would not show either (the page's
 * style sheets, pictures from files) is left out.
 */
class GraphPainter {
  constructor(context) {
    this.context = context;
  }

  /** Paints `svg` with its view box filling `width` × `height` pixels. */
  paint(svg, width, height) {
    const box = svg.viewBox && svg.viewBox.baseVal;
    const context = this.context;
    context.save();
    if (box && box.width > 0 && box.height > 0) {
      context.scale(width / box.width, height / box.height);
      context.translate(-box.x, -box.y);
    }
    this.paintChildren(svg, GraphPainter.INITIAL);
    context.restore();
  }

  paintChildren(parent, inherited) {
    for (let child = parent.firstElementChild; child; child = child.nextElementSibling) {
      this.paintElement(child, inherited);
    }
  }

  paintElement(element, inherited) {
    const draw = GraphPainter.SHAPES[element.localName];
    const container = GraphPainter.CONTAINERS.has(element.localName);
    if (!draw && !container && element.localName !== 'text') {
      return;
    }
    const style = GraphPainter.styleOf(element, inherited);
    if (style.display === 'none') {
      return;
    }
    const context = this.context;
    const transform = element.transform && element.transform.baseVal.numberOfItems
      ? element.transform.baseVal.consolidate().matrix : null;
    if (transform) {
      context.save();
      context.transform(transform.a, transform.b, transform.c, transform.d, transform.e, transform.f);
    }
    if (container) {
      this.paintChildren(element, style);
    } else if (style.visibility !== 'hidden') {
      if (draw) {
        this.paintShape(draw(element), style);
      } else {
        this.paintText(element, style);
      }
    }
    if (transform) {
      context.restore();
    }
  }

  paintShape(path, style) {
    const context = this.context;
    if (GraphPainter.visible(style.fill)) {
      context.globalAlpha = style.fillOpacity;
      context.fillStyle = '#000000';
      context.fillStyle = style.fill;
      context.fill(path, style.fillRule);
    }
    if (GraphPainter.visible(style.stroke) && style.strokeWidth > 0) {
      context.globalAlpha = style.strokeOpacity;
      context.strokeStyle = '#000000';
      context.strokeStyle = style.stroke;
      context.lineWidth = style.strokeWidth;
      context.setLineDash(style.dash);
      context.stroke(path);
    }
  }

  paintText(text, style) {
    const spans = text.getElementsByTagName('tspan');
    if (!spans.length) {
      // A text fitted into the width its layout gave it (GraphFonts.fitTexts) is squeezed alike.
      const fitted = GraphPainter.number(text, 'textLength', undefined);
      this.paintLine(GraphPainter.spaced(text.textContent), GraphPainter.number(text, 'x', 0), GraphPainter.number(text, 'y', 0), style, fitted);
      return;
    }
    for (const span of spans) {
      const spanStyle = GraphPainter.styleOf(span, style);
      if (spanStyle.display !== 'none' && spanStyle.visibility !== 'hidden') {
        this.paintLine(GraphPainter.spaced(span.textContent), GraphPainter.number(span, 'x', GraphPainter.number(text, 'x', 0)),
          GraphPainter.number(span, 'y', GraphPainter.number(text, 'y', 0)), spanStyle);
      }
    }
  }

  paintLine(line, x, y, style, maxWidth = undefined) {
    const context = this.context;
    if (!line || !GraphPainter.visible(style.fill)) {
      return;
    }
    context.globalAlpha = style.fillOpacity;
    context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize}px ${GraphPainter.fontFamily(style.fontFamily)}`;
    context.textAlign = GraphPainter.ALIGN[style.textAnchor] || 'left';
    context.textBaseline = 'alphabetic';
    context.fillStyle = '#000000';
    context.fillStyle = style.fill;
    if (maxWidth === undefined) {
      context.fillText(line, x, y);
    } else {
      context.fillText(line, x, y, maxWidth);
    }
  }

  /** The presentation of `element`: its attributes and inline style over what it inherits. */
  static styleOf(element, inherited) {
    let style = inherited;
    const inline = element.hasAttribute('style') ? element.style : null;
    for (const [name, key, read] of GraphPainter.PROPERTIES) {
      const value = (inline && inline.getPropertyValue(name)) || element.getAttribute(name);
      if (value !== null && value !== '' && value !== 'inherit') {
        if (style === inherited) {
          style = { ...inherited };
        }
        style[key] = read(value.trim());
      }
    }
    return style;
  }

  // White space as SVG text shows it: line breaks gone, runs of spaces
  // one, none at the ends (Graphviz writes kept spaces as no-break ones).
  static spaced(text) {
    return text.replace(/[\r\n]+/g, '').replace(/[\t ]+/g, ' ').replace(/^ | $/g, '');
  }

  static visible(paint) {
    return paint !== 'none' && paint !== 'transparent';
  }

  static number(element, name, fallback) {
    const value = parseFloat(element.getAttribute(name));
    return Number.isFinite(value) ? value : fallback;
  }

  // Labels are drawn in the faces the page draws them with (GraphFonts);
  // family names with spaces are quoted for the canvas' font shorthand.
  static fontFamily(families) {
    const served = typeof GraphFonts !== 'undefined' ? GraphFonts.pageFamily(families) : null;
    return (served || families).split(',').map((family) => {
      const name = family.trim();
      return /\s/.test(name) && !/^["']/.test(name) ? `"${name.replace(/"/g, '')}"` : name;
    }).join(', ');
  }

  static points(element, close) {
    const numbers = (element.getAttribute('points') || '').trim().split(/[\s,]+/).map(Number);
    const path = new Path2D();
    for (let i = 0; i + 1 < numbers.length; i += 2) {
      if (i === 0) {
        path.moveTo(numbers[i], numbers[i + 1]);
      } else {
        path.lineTo(numbers[i], numbers[i + 1]);
      }
    }
    if (close) {
      path.closePath();
    }
    return path;
  }
}

GraphPainter.CONTAINERS = new Set(['svg', 'g', 'a', 'switch']);

// The outline of each kind of shape, as a path.
GraphPainter.SHAPES = {
  polygon: (element) => GraphPainter.points(element, true),
  polyline: (element) => GraphPainter.points(element, false),
  path: (element) => new Path2D(element.getAttribute('d') || ''),
  ellipse: (element) => {
    const path = new Path2D();
    const at = (name) => GraphPainter.number(element, name, 0);
    path.ellipse(at('cx'), at('cy'), Math.abs(at('rx')), Math.abs(at('ry')), 0, 0, 2 * Math.PI);
    return path;
  },
  circle: (element) => {
    const path = new Path2D();
    const at = (name) => GraphPainter.number(element, name, 0);
    path.arc(at('cx'), at('cy'), Math.abs(at('r')), 0, 2 * Math.PI);
    return path;
  },
  rect: (element) => {
    const path = new Path2D();
    const at = (name) => GraphPainter.number(element, name, 0);
    path.rect(at('x'), at('y'), at('width'), at('height'));
    return path;
  },
  line: (element) => {
    const path = new Path2D();
    const at = (name) => GraphPainter.number(element, name, 0);
    path.moveTo(at('x1'), at('y1'));
    path.lineTo(at('x2'), at('y2'));
    return path;
  },
};

GraphPainter.ALIGN = { start: 'left', middle: 'center', end: 'right' };

// Presentation attributes as Graphviz writes them: [attribute, key, reader].
GraphPainter.PROPERTIES = (() => {
  const text = (value) => value;
  const size = (value) => {
    const parsed = parseFloat(value);
    return Number.isFinite(parsed) ? parsed : 0;
  };
  const fraction = (value) => {
    const parsed = parseFloat(value);
    return Number.isFinite(parsed) ? Math.min(Math.max(parsed, 0), 1) : 1;
  };
  const dashes = (value) => (value === 'none' ? [] : value.split(/[\s,]+/).map(Number).filter((n) => Number.isFinite(n) && n >= 0));
  return [
    ['fill', 'fill', text],
    ['stroke', 'stroke', text],
    ['stroke-width', 'strokeWidth', size],
    ['stroke-dasharray', 'dash', dashes],
    ['fill-opacity', 'fillOpacity', fraction],
    ['stroke-opacity', 'strokeOpacity', fraction],
    ['fill-rule', 'fillRule', (value) => (value === 'evenodd' ? 'evenodd' : 'nonzero')],
    ['font-family', 'fontFamily', text],
    ['font-size', 'fontSize', size],
    ['font-weight', 'fontWeight', text],
    ['font-style', 'fontStyle', text],
    ['text-anchor', 'textAnchor', text],
    ['display', 'display', text],
    ['visibility', 'visibility', text],
  ];
})();

// SVG's initial values; the font is the browser's default for SVG text.
GraphPainter.INITIAL = {
  fill: '#000000',
  stroke: 'none',
  strokeWidth: 1,
  dash: [],
  fillOpacity: 1,
  strokeOpacity: 1,
  fillRule: 'nonzero',
  fontFamily: 'serif',
  fontSize: 16,
  fontWeight: 'normal',
  fontStyle: 'normal',
  textAnchor: 'start',
  display: 'inline',
  visibility: 'visible',
};

if (typeof module !== 'undefined' && module.exports) {
  module.exports = GraphPainter;
} else {
  window.GraphPainter = GraphPainter;
}
