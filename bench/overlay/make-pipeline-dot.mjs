// Writes a pipeline dump of the kind the framework core writes: one cluster
// per element holding a cluster of sink pads and one of source pads,
// invisible edges from sink pads to source pads of the same element (which
// keep the layout flowing through it), and one edge per link between a source
// pad and a sink pad, labelled with the negotiated caps.
//
//   node make-pipeline-dot.mjs [elements=300] [links=600] [through=invis] > pipeline.dot
//
// `through` is the style of the edges inside elements. The core draws them
// invisible, and Graphviz leaves invisible edges out of the SVG, so that
// a highlight then stops at the next pad; "dashed" draws them, so that
// highlights follow paths through the elements.
//
// Deterministic: the same arguments give the same file.

const KINDS = [
  ['TavFileSrc', 'filesrc', '#ffaaaa'], ['TavQueue', 'queue', '#aaaaff'],
  ['TavH264Parse', 'h264parse', '#aaaaff'], ['TavAvDecH264', 'avdec_h264', '#aaaaff'],
  ['TavVideoConvert', 'videoconvert', '#aaaaff'], ['TavTee', 'tee', '#aaaaff'],
  ['TavAudioResample', 'audioresample', '#aaaaff'], ['TavFakeSink', 'fakesink', '#aaffaa'],
];
const CAPS = [
  'video/x-raw\\l              format: I420\\l               width: 1920\\l              height: 1080\\l           framerate: 30/1\\l  pixel-aspect-ratio: 1/1\\l',
  'video/x-h264\\l       stream-format: byte-stream\\l           alignment: au\\l             profile: high\\l',
  'audio/x-raw\\l              format: S16LE\\l              layout: interleaved\\l                rate: 48000\\l            channels: 2\\l',
];

export function makePipelineDot(elementCount = 300, linkCount = 600, through = 'invis') {
  let seed = 42;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };

  // Links go forward, mostly to near elements, as in a long pipeline.
  const links = [];
  for (let i = 0; links.length < linkCount; i = (i + 1) % (elementCount - 1)) {
    const span = 1 + Math.floor(random() * random() * 12);
    const to = Math.min(elementCount - 1, i + span);
    links.push([i, to]);
  }

  const elements = Array.from({ length: elementCount }, (_, i) => ({
    index: i,
    kind: KINDS[i % KINDS.length],
    id: `e${i}_0x${(0x5600a000 + i * 0x140).toString(16)}`,
    sinks: [],
    srcs: [],
  }));
  links.forEach(([from, to], n) => {
    const src = `${elements[from].id}_src_${elements[from].srcs.length}`;
    const sink = `${elements[to].id}_sink_${elements[to].sinks.length}`;
    elements[from].srcs.push(src);
    elements[to].sinks.push(sink);
    links[n] = { src, sink, caps: CAPS[n % CAPS.length] };
  });

  const out = [];
  out.push('digraph pipeline {');
  out.push('  rankdir=LR;');
  out.push('  fontname="sans";');
  out.push('  fontsize="10";');
  out.push('  labelloc=t;');
  out.push('  nodesep=.1;');
  out.push('  ranksep=.2;');
  out.push('  label="<TavPipeline>\\npipeline0\\n[>]";');
  out.push('  node [style="filled,rounded", shape=box, fontsize="9", fontname="sans", margin="0.0,0.0"];');
  out.push('  edge [labelfontsize="6", fontsize="9", fontname="monospace"];');
  out.push('');
  for (const element of elements) {
    const [type, factory, fill] = element.kind;
    const name = `${factory}${element.index}`;
    out.push(`  subgraph cluster_${element.id} {`);
    out.push('    fontname="Bitstream Vera Sans";');
    out.push('    fontsize="8";');
    out.push('    style="filled,rounded";');
    out.push('    color=black;');
    const properties = element.index % 5 === 0
      ? `\\nlocation=/media/recordings/long/path/to/the/source/material/of/take-${element.index}/video-track.mp4`
      : '';
    out.push(`    label="${type}\\n${name}\\n[>]\\nparent=(TavPipeline) pipeline0${properties}";`);
    for (const [role, pads] of [['sink', element.sinks], ['src', element.srcs]]) {
      if (!pads.length) continue;
      out.push(`    subgraph cluster_${element.id}_${role} {`);
      out.push('      label="";');
      out.push('      style="invis";');
      for (const pad of pads) {
        const padName = pad.slice(element.id.length + 1);
        out.push(`      ${pad} [color=black, fillcolor="${role === 'sink' ? '#aaaaff' : '#ffaaaa'}", label="${padName}\\n[>][bfb]", height="0.2", style="filled,solid"];`);
      }
      out.push('    }');
    }
    // Every sink pad reaches a source pad and every source pad is reached.
    const count = element.srcs.length ? Math.max(element.sinks.length, element.srcs.length) : 0;
    for (let n = 0; element.sinks.length && n < count; n += 1) {
      const sink = element.sinks[Math.min(n, element.sinks.length - 1)];
      const src = element.srcs[Math.min(n, element.srcs.length - 1)];
      out.push(`    ${sink} -> ${src} [style="${through}"];`);
    }
    out.push(`    fillcolor="${fill}";`);
    out.push('  }');
    out.push('');
  }
  for (const link of links) {
    out.push(`  ${link.src} -> ${link.sink} [label="${link.caps}"]`);
  }
  out.push('}');
  return `${out.join('\n')}\n`;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [elements = '300', links = '600', through = 'invis'] = process.argv.slice(2);
  process.stdout.write(makePipelineDot(Number(elements), Number(links), through));
}
