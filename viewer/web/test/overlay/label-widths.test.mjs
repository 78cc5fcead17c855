// Labels are drawn no wider than the layout measured them: every text of a
// dump in the framework's shape (sans element boxes, monospace caps, plain
// Times), with capitals, accents and other scripts, in the overlay and in
// the PNG it saves. Graphviz's own widths come from its JSON output for the
// same text, as the page lays it out.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';
import { instance } from '@viz-js/viz';
import { makePipelineDot } from '../../../../bench/overlay/make-pipeline-dot.mjs';
import { openDump, startViewer } from '../support/dumps.mjs';

const GraphFonts = createRequire(import.meta.url)('../../../static/js/graph-fonts.js');

const DOT = makePipelineDot(10, 16)
  .replace('\\nqueue1\\n', '\\nDécodeur_Ébène_ÅNGSTRÖM_Жук_中文\\n')
  .replace(/}\s*$/, `  caps [label="VIDEO/X-RAW MMMM WWWW", fontname="Helvetica"];
  times [label="plain Times text, Wide Words"];
  html [label=<<FONT FACE="DejaVu Sans Mono">framerate: 30/1</FONT> <B>Bold Écluse</B>>];
}
`);

let env;
let shown;
const measured = new Map();
before(async () => {
  const viz = await instance();
  const layout = JSON.parse(viz.renderString(GraphFonts.forLayout(DOT), { format: 'json' }));
  for (const object of [layout, ...(layout.objects ?? []), ...(layout.edges ?? [])]) {
    for (const ops of [object._ldraw_, object._hldraw_, object._tldraw_]) {
      for (const op of ops ?? []) {
        if (op.op === 'T') measured.set(op.text, Math.max(measured.get(op.text) ?? 0, op.width));
      }
    }
  }
  env = await startViewer();
  env.server.publish('widths.dot', DOT);
  shown = 'widths.dot';
});
after(async () => { await env?.close(); });

/** Texts drawn wider than Graphviz measured them, of [text, drawn width]; also the texts without a measure. */
function overruns(drawn) {
  const wide = [];
  const unknown = [];
  for (const [text, width] of drawn) {
    const box = measured.get(text.replace(/\u00a0/g, ' '));
    if (box === undefined) unknown.push(text);
    else if (width > box + 0.05) wide.push(`${JSON.stringify(text)}: ${width.toFixed(2)} > ${box.toFixed(2)}`);
  }
  return { wide, unknown };
}

test('every label of the overlay and of its PNG is drawn within the width the layout gave it', async () => {
  const { page, frame } = await openDump(env, { pipeline: shown });
  await frame.evaluate(() => document.fonts.ready);
  // A shortened label is held against its full text, which the layout measured.
  const drawn = () => frame.evaluate(() => Array.from(document.querySelectorAll('#graph svg text'),
    (t) => [$(t).data('original-text') ?? t.textContent, t.getComputedTextLength()]));
  await frame.waitForFunction(() => document.querySelector('#graph svg text[textLength]'));
  const inPage = overruns(await drawn());
  assert.deepEqual(inPage.unknown, []);
  assert.deepEqual(inPage.wide, []);
  assert.ok((await drawn()).length > 100);

  // The PNG draws the same texts on a canvas: record each with its width in the canvas's font.
  const painted = await frame.evaluate(async () => {
    const lines = [];
    const fillText = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (text, x, y, maxWidth) {
      const width = this.measureText(text).width;
      lines.push([text, maxWidth === undefined ? width : Math.min(width, maxWidth), this.font]);
      return fillText.call(this, text, x, y, maxWidth);
    };
    const gv = $('#graph').data('graphviz.svg');
    const exporter = new GraphExporter(gv, { getSource: () => '', isDark: () => false, fileName: () => 'x' });
    await exporter.renderPng();
    CanvasRenderingContext2D.prototype.fillText = fillText;
    return lines;
  });
  // Shortened labels are painted as shown; their full texts are longer still.
  const full = painted.filter(([text]) => !text.endsWith('...'));
  assert.ok(full.length > 100);
  assert.ok(full.some(([text, , font]) => text.startsWith('Décodeur') && /Arimo/.test(font)), 'the PNG draws in the page\'s faces');
  assert.deepEqual(overruns(full).wide, []);
  await page.close();
});
