// Paints a laid-out graph into a PNG picture, off the page's thread. A big
// graph's SVG costs the page seconds to parse and lay out its thousands of
// texts when shown as an image; a picture of the size a preview shows costs
// it nothing. The drawing comes from Graphviz's JSON output, whose drawing
// operations (xdot) say what to draw where: polygons, ellipses, Bézier
// splines, polylines and texts, with pen and fill colours, fonts and styles.

// The longer edge of the picture, in pixels: sharp at a preview's size.
const MAX_EDGE = 2048;
// Texts smaller than this on the picture are drawn as a grey bar.
const MIN_TEXT_PX = 4;

/** The PNG (a Blob) of the graph that `json` (Graphviz's JSON output) describes. */
export function paintPreview(json) {
  const graph = JSON.parse(json);
  const [x0, y0, x1, y1] = String(graph.bb ?? '0,0,1,1').split(',').map(Number);
  const width = Math.max(1, x1 - x0);
  const height = Math.max(1, y1 - y0);
  // Graphviz works in points at 72 per inch, the SVG in pixels at 96.
  const scale = Math.min(96 / 72, MAX_EDGE / width, MAX_EDGE / height);
  const canvas = new OffscreenCanvas(Math.max(1, Math.round(width * scale)), Math.max(1, Math.round(height * scale)));
  const context = canvas.getContext('2d');
  // Graphviz's y axis points up.
  context.setTransform(scale, 0, 0, -scale, -x0 * scale, y1 * scale);
  const pen = new Pen(context, scale);
  pen.draw(graph._draw_);
  pen.draw(graph._ldraw_);
  for (const object of graph.objects ?? []) {
    pen.draw(object._draw_);
    pen.draw(object._ldraw_);
  }
  for (const edge of graph.edges ?? []) {
    for (const ops of [edge._draw_, edge._hdraw_, edge._tdraw_, edge._ldraw_, edge._hldraw_, edge._tldraw_]) pen.draw(ops, { edge: true });
  }
  return canvas.convertToBlob({ type: 'image/png' });
}

/** The drawing state of one list of operations, and how each is drawn. */
class Pen {
  constructor(context, scale) {
    this.context = context;
    this.scale = scale;
  }

  draw(ops, { edge = false } = {}) {
    if (!ops) return;
    // Each list starts afresh, as Graphviz writes each with its own state.
    this.stroke = '#000000';
    this.fill = '#000000';
    this.filled = false;
    this.font = { size: 14, face: 'Times-Roman' };
    this.lineWidth = 1;
    this.dash = [];
    this.invisible = false;
    for (const op of ops) this.apply(op, edge);
  }

  apply(op, edge) {
    switch (op.op) {
      case 'c': this.stroke = colourOf(op); break;
      case 'C': this.fill = colourOf(op); this.filled = true; break;
      case 'F': this.font = { size: op.size, face: op.face }; break;
      case 'S': this.setStyle(op.style); break;
      case 'P': this.path(op.points, true, { fill: true }); break;
      case 'p': this.path(op.points, true, {}); break;
      case 'L': this.path(op.points, false, {}); break;
      // Edges are open splines; a closed one is a node's rounded outline.
      case 'b':
      case 'B': this.spline(op.points, { fill: !edge && this.filled && (op.op === 'b' || isClosed(op.points)) }); break;
      case 'E':
      case 'e': this.ellipse(op.rect, op.op === 'E'); break;
      case 'T': this.text(op); break;
      default: break;
    }
  }

  setStyle(style) {
    const width = /^setlinewidth\((\d*\.?\d+)\)$/.exec(style);
    if (width) this.lineWidth = Number(width[1]);
    else if (style === 'dashed') this.dash = [5, 2];
    else if (style === 'dotted') this.dash = [1, 5];
    else if (style === 'solid') this.dash = [];
    else if (style === 'bold') this.lineWidth = 2;
    else if (style === 'invis' || style === 'invisible') this.invisible = true;
  }

  finish({ fill }) {
    if (this.invisible) return;
    const { context } = this;
    if (fill) {
      context.fillStyle = this.fill;
      context.fill();
    }
    context.strokeStyle = this.stroke;
    context.lineWidth = this.lineWidth;
    context.setLineDash(this.dash);
    context.stroke();
  }

  path(points, closed, how) {
    if (!points?.length) return;
    const { context } = this;
    context.beginPath();
    context.moveTo(points[0][0], points[0][1]);
    for (const [x, y] of points.slice(1)) context.lineTo(x, y);
    if (closed) context.closePath();
    this.finish(how);
  }

  spline(points, how) {
    if (!points?.length) return;
    const { context } = this;
    context.beginPath();
    context.moveTo(points[0][0], points[0][1]);
    for (let i = 1; i + 2 < points.length; i += 3) {
      context.bezierCurveTo(points[i][0], points[i][1], points[i + 1][0], points[i + 1][1], points[i + 2][0], points[i + 2][1]);
    }
    this.finish(how);
  }

  ellipse([x, y, rx, ry], fill) {
    const { context } = this;
    context.beginPath();
    context.ellipse(x, y, Math.abs(rx), Math.abs(ry), 0, 0, 2 * Math.PI);
    this.finish({ fill });
  }

  text({ pt: [x, y], align, width, text }) {
    if (this.invisible) return;
    const { context, scale } = this;
    const size = this.font.size;
    const left = align === 'l' ? x : align === 'r' ? x - width : x - width / 2;
    context.save();
    context.fillStyle = this.stroke;
    if (size * scale < MIN_TEXT_PX) {
      // Too small to read: where the text is, not what it says.
      context.globalAlpha = 0.35;
      context.fillRect(left, y, width, size * 0.6);
    } else {
      // Texts are drawn upright: undo the flip around their baseline.
      context.translate(left, y);
      context.scale(1, -1);
      context.font = `${size}px ${fontFamily(this.font.face)}`;
      context.textBaseline = 'alphabetic';
      context.fillText(text, 0, 0, width);
    }
    context.restore();
  }
}

function isClosed(points) {
  const first = points[0];
  const last = points[points.length - 1];
  return points.length > 3 && first[0] === last[0] && first[1] === last[1];
}

/** A canvas colour of a colour operation; a gradient is drawn with its first stop. */
function colourOf(op) {
  if (op.grad && op.grad !== 'none') return op.stops?.[0]?.color ?? '#000000';
  return op.color ?? '#000000';
}

function fontFamily(face) {
  if (/courier|mono/i.test(face)) return 'monospace';
  if (/times|serif/i.test(face) && !/sans/i.test(face)) return 'serif';
  return 'sans-serif';
}
