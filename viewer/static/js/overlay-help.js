/*
 * OverlayHelp: the overlay's keys fold away behind one small control in its
 * bar. Whether they are shown is kept in the browser's local storage, so
 * that a user who folded them away once does not see them again.
 */
class OverlayHelp {
  constructor(doc = document) {
    this.document = doc;
    this.window = doc.defaultView;
  }

  bind() {
    this.$toggle = $('#help-toggle', this.document);
    this.$help = $('#help', this.document);
    this.show(!this.storedFolded());
    this.$toggle.on('click.overlay-help', () => {
      const shown = this.$help.prop('hidden');
      this.show(shown);
      this.store(!shown);
    });
  }

  show(shown) {
    this.$help.prop('hidden', !shown);
    this.$toggle.attr('aria-expanded', String(shown));
  }

  storedFolded() {
    try {
      return this.window.localStorage.getItem(OverlayHelp.STORAGE_KEY) === 'folded';
    } catch (error) {
      return false;
    }
  }

  store(folded) {
    try {
      this.window.localStorage.setItem(OverlayHelp.STORAGE_KEY, folded ? 'folded' : 'shown');
    } catch (error) {
      // Storage refused (private mode): the choice lasts as long as the page.
    }
  }
}

OverlayHelp.STORAGE_KEY = 'tavdots-overlay-help';

if (typeof module !== 'undefined' && module.exports) {
  module.exports = OverlayHelp;
} else {
  window.OverlayHelp = OverlayHelp;
}
