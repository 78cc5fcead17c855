/*
 * DumpComparison: what changed between two dumps of one pipeline, matched by
 * names (bin/element, bin/element:pad): elements and links added or
 * removed, pads that appeared or went, and changed caps, properties and
 * states. Each change names where to mark it: the cluster, pad node or edge
 * of the later dump, or of the earlier one for what was removed.
 */
class DumpComparison {
  constructor(before, after) {
    this.before = before;
    this.after = after;
    this.changes = [];
    this.compareElements();
    this.comparePads();
    this.compareLinks();
  }

  add(kind, what, text, side, target) {
    this.changes.push({ kind, what, text, side, target });
  }

  compareElements() {
    const { before, after } = this;
    for (const element of after.elements) {
      const earlier = before.elementsByKey.get(element.key);
      if (!earlier) {
        this.add('added', 'element', `${element.key} (${element.type}) added`, 'after', { cluster: element.cluster });
        continue;
      }
      const target = { cluster: element.cluster };
      if (earlier.state !== element.state) {
        this.add('changed', 'state', `${element.key} state ${earlier.state || '?'} → ${element.state || '?'}`, 'after', target);
      }
      const names = new Set([...earlier.properties.keys(), ...element.properties.keys()]);
      for (const name of names) {
        const was = earlier.properties.get(name);
        const is = element.properties.get(name);
        if (was !== is) {
          this.add('changed', 'property',
            `${element.key} ${name}: ${was === undefined ? '(default)' : was} → ${is === undefined ? '(default)' : is}`,
            'after', target);
        }
      }
    }
    for (const element of before.elements) {
      if (!after.elementsByKey.has(element.key)) {
        this.add('removed', 'element', `${element.key} (${element.type}) removed`, 'before', { cluster: element.cluster });
      }
    }
  }

  // Pads of elements that both dumps hold; the pads of added or removed
  // elements come and go with them.
  comparePads() {
    const { before, after } = this;
    const inBoth = (pad, other) => !pad.element || other.elementsByKey.has(pad.element.key);
    for (const pad of after.pads) {
      if (!before.padsByKey.has(pad.key) && inBoth(pad, before)) {
        this.add('added', 'pad', `pad ${pad.key} appeared`, 'after', { node: pad.node });
      }
    }
    for (const pad of before.pads) {
      if (!after.padsByKey.has(pad.key) && inBoth(pad, after)) {
        this.add('removed', 'pad', `pad ${pad.key} went away`, 'before', { node: pad.node });
      }
    }
  }

  compareLinks() {
    const { before, after } = this;
    for (const link of after.links) {
      const earlier = before.linksByKey.get(link.key);
      if (!earlier) {
        this.add('added', 'link', `link ${link.key} added`, 'after', { edge: link.edgeName });
      } else if (earlier.caps !== link.caps) {
        this.add('changed', 'caps', `caps of ${link.key}: ${DumpComparison.brief(earlier.caps)} → ${DumpComparison.brief(link.caps)}`,
          'after', { edge: link.edgeName, before: earlier.caps, after: link.caps });
      }
    }
    for (const link of before.links) {
      if (!after.linksByKey.has(link.key)) {
        this.add('removed', 'link', `link ${link.key} removed`, 'before', { edge: link.edgeName });
      }
    }
  }

  static brief(caps) {
    const text = caps ? caps.replace(/\s*\n\s*/g, ', ') : '(none)';
    return text.length > 120 ? `${text.slice(0, 117)}...` : text;
  }
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = DumpComparison;
} else {
  window.DumpComparison = DumpComparison;
}
