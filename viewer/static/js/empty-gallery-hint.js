/*
 * EmptyGalleryHint: while the gallery holds no dump, tells the user how
 * dumps get there: the framework's dump-directory variable pointed at the
 * folder this viewer watches (which the server reports at /dot-dir), and
 * the variable that lets "Dump Pipelines" reach running processes.
 */
class EmptyGalleryHint {
  constructor(doc = document) {
    this.document = doc;
    this.folder = null;
  }

  bind() {
    const pipelines = this.document.getElementById('pipelines');
    this.$hint = this.build();
    pipelines.parentNode.insertBefore(this.$hint, pipelines);
    new MutationObserver(() => this.update()).observe(pipelines, { childList: true, subtree: true });
    this.update();
    return this.loadFolder();
  }

  build() {
    const doc = this.document;
    const hint = doc.createElement('div');
    hint.id = 'empty-hint';
    hint.innerHTML = [
      '<h2>No pipeline dumps yet</h2>',
      '<p>Framework processes write a dump of their pipelines on every state change when',
      '<code>TAV_DEBUG_DUMP_DOT_DIR</code> names the folder this viewer watches:</p>',
      '<pre id="empty-hint-folder"></pre>',
      '<p>For example:</p>',
      '<pre id="empty-hint-example"></pre>',
      '<p>With <code>TAV_DOTS_VIEWER_URL</code> set as well, a running process writes fresh dumps',
      'whenever you press "Dump Pipelines":</p>',
      '<pre id="empty-hint-connect"></pre>',
    ].join('\n');
    this.fill(hint, '…');
    return hint;
  }

  fill(hint, folder) {
    const location = this.document.defaultView.location;
    const quoted = EmptyGalleryHint.shellQuote(folder);
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    hint.querySelector('#empty-hint-folder').textContent = folder;
    hint.querySelector('#empty-hint-example').textContent =
      `TAV_DEBUG_DUMP_DOT_DIR=${quoted} tav-assay-1.0 "videotestsrc num-buffers=100 ! tee name=t ! queue ! fakesink t. ! queue ! fakesink"`;
    hint.querySelector('#empty-hint-connect').textContent =
      `TAV_DEBUG_DUMP_DOT_DIR=${quoted} TAV_DOTS_VIEWER_URL=${scheme}//${location.host} your-program`;
  }

  async loadFolder() {
    try {
      const response = await fetch('/dot-dir', { cache: 'no-store' });
      if (response.ok) {
        this.folder = await response.text();
        this.fill(this.$hint, this.folder);
      }
    } catch (error) {
      console.debug(`The watched folder is unknown: ${error}`);
    }
  }

  update() {
    const empty = !this.document.querySelector('#pipelines .pipelineDiv');
    this.$hint.hidden = !empty;
  }

  static shellQuote(text) {
    return /^[A-Za-z0-9_./~-]+$/.test(text) ? text : `'${text.replace(/'/g, `'\\''`)}'`;
  }
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = EmptyGalleryHint;
} else {
  window.EmptyGalleryHint = EmptyGalleryHint;
}
