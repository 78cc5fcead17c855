/*
 * GraphFonts: graph labels are drawn in the faces whose widths the layout
 * measured. Graphviz, as the browser runs it, has no fonts: it estimates a
 * text's width from tables of Arial, Courier and Times, and from Times for
 * any face it does not know (sans, monospace, Bitstream Vera Sans...). The
 * page, left alone, draws those in its own faces, wider, and labels run out
 * of their boxes.
 *
 * So every face a dump names is mapped, before the layout, to the one of
 * the three that it looks like (`forLayout`); the page draws the three with
 * Arimo, Cousine and Tinos, served with it, whose glyphs are exactly as wide
 * (css/graph-fonts.css, dist/fonts.css). A saved SVG names Arial, Courier and
 * Times, which are as wide wherever it is opened.
 *
 * Beyond ASCII, Graphviz counts a fixed width per byte of UTF-8, which for
 * some letters (capitals with accents, most scripts) is narrower than the
 * glyph: `fitTexts` draws those texts squeezed into the width that the
 * layout gave them.
 */
class GraphFonts {
  /** The kind of a face: 'mono', 'serif' or 'sans'. */
  static kindOf(face) {
    const name = String(face).toLowerCase();
    if (/mono|courier|consol|menlo|fixed|typewriter|\bcode\b/.test(name)) {
      return 'mono';
    }
    if (/sans|arial|helvetica|verdana|vera|dejavu|liberation|lato|roboto|ubuntu|cantarell|noto/.test(name)) {
      return 'sans';
    }
    return 'serif';
  }

  /**
   * The DOT text with each face it names (fontname, labelfontname, the face
   * of HTML labels) replaced by the face Graphviz measures for its kind.
   * Quoted strings other than those values, and comments, stay as they are.
   */
  static forLayout(dot) {
    return dot.replace(GraphFonts.FACE_OR_SKIPPED, (match, attribute, equals, value) => {
      if (attribute === undefined) {
        return match;
      }
      const quoted = value.startsWith('"');
      const face = quoted ? value.slice(1, -1).replace(/\\(.)/g, '$1') : value;
      return `${attribute}${equals}"${GraphFonts.LAYOUT_FACES[GraphFonts.kindOf(face)]}"`;
    });
  }

  /** The families to draw a text with, given the `font-family` that Graphviz wrote, or null. */
  static pageFamily(svgFamily) {
    return GraphFonts.PAGE_FAMILIES[svgFamily] || null;
  }

  /**
   * Squeezes every text of `svg` beyond ASCII that would be drawn wider
   * than the layout measured it into that width. Resolves once the faces
   * are loaded and the texts fitted.
   */
  static async fitTexts(svg, doc = document) {
    // Graphviz writes the spaces it measured as no-break spaces.
    const beyondAscii = /[^\x00-\x7f\u00a0]/;
    const texts = Array.from(svg.querySelectorAll('text')).filter((text) => beyondAscii.test(text.textContent));
    if (!texts.length) {
      return 0;
    }
    const canvas = doc.createElement('canvas').getContext('2d');
    canvas.fontKerning = 'none';
    let fitted = 0;
    for (const text of texts) {
      const kind = GraphFonts.KIND_OF_SVG_FAMILY[text.getAttribute('font-family')];
      if (!kind) {
        continue;
      }
      const size = parseFloat(text.getAttribute('font-size')) || 14;
      const weight = text.getAttribute('font-weight') || 'normal';
      const font = `${weight} ${size}px ${GraphFonts.SERVED[kind]}`;
      const content = text.textContent.replace(/\u00a0/g, ' ');
      if (doc.fonts) {
        await doc.fonts.load(font, content);
      }
      canvas.font = font;
      const ascii = content.replace(/[^\x00-\x7f]/g, '');
      const bytes = new TextEncoder().encode(content).length - ascii.length;
      const measured = canvas.measureText(ascii).width + bytes * GraphFonts.EM_PER_BYTE[kind] * size;
      if (canvas.measureText(content).width > measured + 0.01) {
        text.setAttribute('textLength', measured.toFixed(2));
        text.setAttribute('lengthAdjust', 'spacingAndGlyphs');
        fitted += 1;
      }
    }
    return fitted;
  }
}

// A face value (group 1: attribute and 2: equals sign, 3: value), or a
// quoted string or a comment, which are passed over whole.
GraphFonts.FACE_OR_SKIPPED = /\b(fontname|labelfontname|face)(\s*=\s*)("(?:[^"\\]|\\.)*"|[\w.-]+)|"(?:[^"\\]|\\.)*"|\/\/[^\n]*|\/\*[\s\S]*?\*\//gi;

// What the layout is told, by kind, and what Graphviz then writes as
// `font-family` in the SVG.
GraphFonts.LAYOUT_FACES = { sans: 'Arial', mono: 'Courier', serif: 'Times-Roman' };
GraphFonts.KIND_OF_SVG_FAMILY = { Arial: 'sans', 'Courier,monospace': 'mono', 'Times,serif': 'serif' };

// The served faces, as wide as Graphviz's tables, by kind.
GraphFonts.SERVED = { sans: 'Arimo', mono: 'Cousine', serif: 'Tinos' };
GraphFonts.PAGE_FAMILIES = {
  Arial: 'Arimo, Arial, sans-serif',
  'Courier,monospace': 'Cousine, "Courier New", Courier, monospace',
  'Times,serif': 'Tinos, "Times New Roman", Times, serif',
};

// Graphviz's width of each UTF-8 byte beyond ASCII, in ems of the face.
GraphFonts.EM_PER_BYTE = { sans: 0.2779, mono: 0.6001, serif: 0.25 };

if (typeof module !== 'undefined' && module.exports) {
  module.exports = GraphFonts;
} else {
  window.GraphFonts = GraphFonts;
}
