/*
 * ComparePicker: "Compare two" in the gallery. While it is on, a click on an
 * entry picks it instead of opening it; the second pick opens the later of
 * the two dumps compared with the earlier one, through the address
 * (`pipeline` the later, `compare` the earlier), so that the comparison can
 * be shared and follows Back and Forward.
 */
class ComparePicker {
  /** `openFromAddress` brings the overlay in line with the address (the gallery's updateFromUrl). */
  constructor(openFromAddress, doc = document) {
    this.openFromAddress = openFromAddress;
    this.document = doc;
    this.picked = [];
    this.active = false;
  }

  bind() {
    this.button = this.document.getElementById('compare-button');
    this.button.addEventListener('click', () => this.setActive(!this.active));
    // Before the entries' own handlers, which open the overlay.
    this.document.getElementById('pipelines').addEventListener('click', (event) => this.onClick(event), true);
    this.document.addEventListener('keyup', (event) => {
      if (event.key === 'Escape' && this.active) {
        this.setActive(false);
      }
    });
  }

  setActive(active) {
    this.active = active;
    for (const entry of this.picked) {
      entry.classList.remove('compare-picked');
    }
    this.picked = [];
    this.document.body.classList.toggle('compare-picking', active);
    this.button.textContent = active ? 'Pick two dumps…' : 'Compare two';
    this.button.setAttribute('aria-pressed', String(active));
  }

  onClick(event) {
    const entry = event.target.closest('.pipelineDiv');
    if (!entry) {
      return;
    }
    if (!this.active) {
      this.forgetComparison();
      return;
    }
    event.stopPropagation();
    const at = this.picked.indexOf(entry);
    if (at >= 0) {
      this.picked.splice(at, 1);
      entry.classList.remove('compare-picked');
      return;
    }
    this.picked.push(entry);
    entry.classList.add('compare-picked');
    if (this.picked.length === 2) {
      const [earlier, later] = this.picked
        .map((element) => GalleryDumps.describe(element))
        .sort((a, b) => (GalleryDumps.isOlder(a, b) ? -1 : 1));
      this.setActive(false);
      this.open(later.name, earlier.name);
    }
  }

  // Closing the overlay leaves the earlier dump's name in the address; an
  // entry opened afterwards is not compared with it.
  forgetComparison() {
    const win = this.document.defaultView;
    if (this.document.getElementById('overlay')) {
      return;
    }
    const url = new URL(win.location.href);
    if (url.searchParams.has('compare')) {
      url.searchParams.delete('compare');
      win.history.replaceState(win.history.state, '', url);
    }
  }

  open(later, earlier) {
    const win = this.document.defaultView;
    const url = new URL(win.location.href);
    url.searchParams.set('pipeline', later);
    url.searchParams.set('compare', earlier);
    win.history.pushState({}, '', url);
    this.openWhenReady(later, Date.now() + ComparePicker.OPEN_WAIT_MS);
  }

  // The gallery declines to open an entry while its preview is rendering:
  // try again until it opens, as long as the address still names it.
  openWhenReady(name, deadline) {
    this.openFromAddress(true);
    const win = this.document.defaultView;
    setTimeout(() => {
      const named = new URLSearchParams(win.location.search).get('pipeline') === name;
      if (named && !this.document.getElementById('overlay') && Date.now() < deadline) {
        this.openWhenReady(name, deadline);
      }
    }, 200);
  }
}

ComparePicker.OPEN_WAIT_MS = 10000;

if (typeof module !== 'undefined' && module.exports) {
  module.exports = ComparePicker;
} else {
  window.ComparePicker = ComparePicker;
}
