// Builds the web client's script and style bundles into one folder:
//   bundle.js              jQuery (+ Color, Mousewheel, Bootstrap plug-ins), Viz.js, Fuse.js, dragscroll
//   bundle.js.LICENSE.txt  the licence notices of every package that went into the bundles
//   bundle.css             Bootstrap's style sheet
//   layout-worker.js       the gallery's module worker that lays graphs out with Viz.js
//   fonts.css, fonts/      the faces graph labels are drawn with (graph-fonts.js):
//                          Arimo, Cousine and Tinos, whose glyphs are as wide as
//                          those of Arial, Courier and Times that Graphviz measures
// Usage: node build-bundle.mjs --outdir DIR
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import * as esbuild from 'esbuild';

const here = import.meta.dirname;
const { values } = parseArgs({ options: { outdir: { type: 'string' } } });
if (!values.outdir) {
  console.error('usage: node build-bundle.mjs --outdir DIR');
  process.exit(2);
}
const outdir = path.resolve(values.outdir);
fs.mkdirSync(outdir, { recursive: true });

const BOOTSTRAP_CSS = path.join(here, 'node_modules/bootstrap/dist/css/bootstrap.css');

const result = await esbuild.build({
  entryPoints: [path.join(here, 'src/bundle.js')],
  absWorkingDir: here,
  bundle: true,
  format: 'iife',
  platform: 'browser',
  target: ['es2020'],
  minify: true,
  legalComments: 'none',
  banner: { js: '/*! For licence information please see bundle.js.LICENSE.txt */' },
  metafile: true,
  write: false,
  logLevel: 'warning',
});
fs.writeFileSync(path.join(outdir, 'bundle.js'), result.outputFiles[0].contents);

// The worker carries its own copy of Viz.js: a worker cannot use the page's.
const worker = await esbuild.build({
  entryPoints: [path.join(here, 'src/layout-worker.js')],
  absWorkingDir: here,
  bundle: true,
  format: 'esm',
  platform: 'browser',
  target: ['es2020'],
  minify: true,
  legalComments: 'none',
  banner: { js: '/*! For licence information please see bundle.js.LICENSE.txt */' },
  metafile: true,
  write: false,
  logLevel: 'warning',
});
fs.writeFileSync(path.join(outdir, 'layout-worker.js'), worker.outputFiles[0].contents);

// The style sheet is used as it ships; its source map is not served.
const css = fs.readFileSync(BOOTSTRAP_CSS, 'utf8').replace(/\/\*# sourceMappingURL=.*?\*\/\s*$/, '');
fs.writeFileSync(path.join(outdir, 'bundle.css'), css);

// The label faces, regular and bold, every script subset: each @font-face
// rule keeps its unicode-range, so a page loads only the subsets its labels use.
const FONT_PACKAGES = ['arimo', 'cousine', 'tinos'];
const FONT_WEIGHTS = ['400', '700'];
fs.rmSync(path.join(outdir, 'fonts'), { recursive: true, force: true });
fs.mkdirSync(path.join(outdir, 'fonts'));
const fontRules = [];
for (const name of FONT_PACKAGES) {
  const root = path.join(here, 'node_modules/@fontsource', name);
  for (const weight of FONT_WEIGHTS) {
    const css = fs.readFileSync(path.join(root, `${weight}.css`), 'utf8');
    for (const rule of css.match(/@font-face\s*{[^}]*}/g)) {
      const file = /url\(\.\/files\/([^)]+\.woff2)\)/.exec(rule)[1];
      fs.copyFileSync(path.join(root, 'files', file), path.join(outdir, 'fonts', file));
      // Only the woff2 form, served from dist/fonts; shown only once loaded,
      // so that no label is first drawn in a face of other widths.
      fontRules.push(rule
        .replace(/src:[^;]*;/, `src: url(/dist/fonts/${file}) format('woff2');`)
        .replace(/font-display:[^;]*;/, 'font-display: block;'));
    }
  }
}
fs.writeFileSync(path.join(outdir, 'fonts.css'), `${fontRules.join('\n\n')}\n`);

/** Maps each bundled package's root folder to the input files taken from it. */
function bundledPackages(inputs) {
  const packages = new Map();
  for (const input of inputs) {
    const match = /^(.*node_modules\/(?:@[^/]+\/)?[^/]+)\//.exec(input);
    if (!match) continue;
    const root = path.resolve(here, match[1]);
    if (!packages.has(root)) packages.set(root, []);
    packages.get(root).push(path.resolve(here, input));
  }
  return packages;
}

/** The package's own licence files, else the first preserved comment of its bundled code. */
function licenceText(root, files) {
  const names = fs.readdirSync(root).filter((n) => /^(licen[cs]e|copying|notice)(\.|$)/i.test(n)).sort();
  if (names.length > 0) {
    return names.map((n) => fs.readFileSync(path.join(root, n), 'utf8').trim()).join('\n\n');
  }
  for (const file of files) {
    const comment = /\/\*!([\s\S]*?)\*\//.exec(fs.readFileSync(file, 'utf8'));
    if (comment) return comment[1].trim();
  }
  return null;
}

const packages = bundledPackages([...Object.keys(result.metafile.inputs), ...Object.keys(worker.metafile.inputs)]);
packages.set(path.dirname(BOOTSTRAP_CSS).replace(/\/dist\/css$/, ''), [BOOTSTRAP_CSS]);
for (const name of FONT_PACKAGES) packages.set(path.join(here, 'node_modules/@fontsource', name), []);

const sections = [];
for (const [root, files] of packages) {
  const meta = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  const licence = typeof meta.license === 'object' ? meta.license.type : meta.license;
  const text = licenceText(root, files);
  if (!text) throw new Error(`no licence notice found for ${meta.name} in ${root}`);
  const heading = `${meta.name} ${meta.version}${licence ? ` (${licence})` : ''}`;
  sections.push({ name: meta.name, body: `${heading}\n${'-'.repeat(heading.length)}\n\n${text}\n` });
}
sections.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));

const rule = '='.repeat(72);
const notices = [
  'Licence notices of the libraries bundled into bundle.js, bundle.css, layout-worker.js and fonts/.',
  ...sections.map((s) => `${rule}\n${s.body}`),
].join('\n\n');
fs.writeFileSync(path.join(outdir, 'bundle.js.LICENSE.txt'), notices);
