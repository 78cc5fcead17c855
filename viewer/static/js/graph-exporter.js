/*
 * GraphExporter: the overlay's downloads. "Save PNG" draws the graph at its
 * natural size times twice the screen's pixel ratio, on the background it
 * is shown on (dark graphs stay dark); "Save DOT" saves the dump's source
 * text as received. Saved SVG markup carries the full text of every
 * shortened label in a <title> of that label, which viewers show on hover.
 */
class GraphExporter {
  /** `getSource` returns the dump's DOT text or null; `isDark` whether the graph is shown dark. */
  constructor(gv, { getSource = () => null, isDark = () => false, fileName = () => 'graph' } = {}) {
    this.gv = gv;
    this.getSource = getSource;
    this.isDark = isDark;
    this.fileName = fileName;
  }

  setGraph(gv) {
    this.gv = gv;
  }

  bind() {
    $('#save-png').on('click.graph-exporter', () => this.savePng());
    $('#save-dot').on('click.graph-exporter', () => this.saveDot());
    $('#save-dot').prop('disabled', !this.getSource());
  }

  /** The SVG's markup, with the full texts of shortened labels kept in <title>s. */
  static svgMarkup(svg) {
    const copy = svg.cloneNode(true);
    const originals = svg.querySelectorAll('text, tspan');
    const copies = copy.querySelectorAll('text, tspan');
    for (let i = 0; i < originals.length; i++) {
      const full = $.data(originals[i], 'original-text');
      if (full !== undefined) {
        const title = document.createElementNS('http://www.w3.org/2000/svg', 'title');
        title.textContent = full;
        copies[i].insertBefore(title, copies[i].firstChild);
      }
    }
    return new XMLSerializer().serializeToString(copy);
  }

  /** The natural size of the graph in CSS pixels. */
  naturalSize() {
    const svg = this.gv.$svg[0];
    const box = svg.viewBox.baseVal;
    const width = GraphFinder.naturalWidth(this.gv) || box.width;
    return { width, height: width * box.height / box.width };
  }

  /** Pixel scale of the PNG: twice the screen's ratio, less when the canvas would be too large. */
  static pngScale(size, ratio = window.devicePixelRatio || 1) {
    const MAX_SIDE = 16384;
    const MAX_AREA = 120e6;
    let scale = 2 * ratio;
    scale = Math.min(scale, MAX_SIDE / size.width, MAX_SIDE / size.height, Math.sqrt(MAX_AREA / (size.width * size.height)));
    return scale;
  }

  /** Resolves with the PNG as a blob. */
  async renderPng() {
    // The canvas draws labels in the page's faces only once they are loaded.
    if (document.fonts) {
      await Promise.all(Object.values(GraphFonts.SERVED).map((face) => document.fonts.load(`12px ${face}`)));
      await document.fonts.ready;
    }
    const size = this.naturalSize();
    const scale = GraphExporter.pngScale(size);
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(Math.round(size.width * scale), 1);
    canvas.height = Math.max(Math.round(size.height * scale), 1);
    const context = canvas.getContext('2d');
    const dark = this.isDark();
    context.fillStyle = dark ? '#000000' : '#ffffff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    if (dark) {
      // Inverted once as a whole: a filter on every shape drawn costs a layer each.
      const graph = document.createElement('canvas');
      graph.width = canvas.width;
      graph.height = canvas.height;
      new GraphPainter(graph.getContext('2d')).paint(this.gv.$svg[0], graph.width, graph.height);
      context.filter = 'invert(1) hue-rotate(180deg)';
      context.drawImage(graph, 0, 0);
    } else {
      new GraphPainter(context).paint(this.gv.$svg[0], canvas.width, canvas.height);
    }
    return new Promise((resolve, reject) => {
      canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('the canvas gave no PNG'))), 'image/png');
    });
  }

  async savePng() {
    GraphExporter.download(await this.renderPng(), `${this.fileName()}.png`);
  }

  saveDot() {
    const source = this.getSource();
    if (source !== null && source !== undefined) {
      GraphExporter.download(new Blob([source], { type: 'text/vnd.graphviz;charset=utf-8' }), `${this.fileName()}.dot`);
    }
  }

  /** Downloads a blob under a file name through a temporary link. */
  static download(blob, name) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    document.body.removeChild(link);
    URL.revokeObjectURL(url);
  }
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = GraphExporter;
} else {
  window.GraphExporter = GraphExporter;
}
