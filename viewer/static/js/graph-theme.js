/*
 * GraphTheme: light or dark graphs. The choice follows the system's colour
 * scheme until the user toggles it; the toggle is kept in local storage and
 * shared by the gallery's previews and the overlay, which follow each other
 * through the storage event. Dark graphs are drawn with their lightness
 * inverted and their hues kept (see the style sheets), so that element and
 * pad colours stay apart and labels stay readable. The gallery page takes
 * the same theme, so that its previews never glare on it.
 */
class GraphTheme {
  constructor(win = window) {
    this.window = win;
    this.media = win.matchMedia ? win.matchMedia('(prefers-color-scheme: dark)') : null;
    this.listeners = [];
  }

  /** Whether graphs are dark now. */
  isDark() {
    const stored = this.stored();
    if (stored) {
      return stored === 'dark';
    }
    return Boolean(this.media && this.media.matches);
  }

  stored() {
    try {
      const value = this.window.localStorage.getItem(GraphTheme.STORAGE_KEY);
      return value === 'dark' || value === 'light' ? value : null;
    } catch (error) {
      return null;
    }
  }

  toggle() {
    const next = this.isDark() ? 'light' : 'dark';
    try {
      this.window.localStorage.setItem(GraphTheme.STORAGE_KEY, next);
    } catch (error) {
      // Storage refused (private mode): the choice lasts as long as the page.
      this.fallback = next;
    }
    this.apply();
  }

  /** Marks the body and tells the listeners; call once at start and on every change. */
  apply() {
    const dark = this.fallback ? this.fallback === 'dark' : this.isDark();
    this.window.document.body.classList.toggle('dark-graph', dark);
    this.window.document.body.classList.toggle('light-graph', !dark);
    this.listeners.forEach((listener) => listener(dark));
  }

  /** Applies now and whenever the choice or the system's scheme changes. */
  follow(listener) {
    if (listener) {
      this.listeners.push(listener);
    }
    this.apply();
    this.window.addEventListener('storage', (event) => {
      if (event.key === GraphTheme.STORAGE_KEY) {
        this.apply();
      }
    });
    if (this.media && this.media.addEventListener) {
      this.media.addEventListener('change', () => this.apply());
    }
  }
}

GraphTheme.STORAGE_KEY = 'tavdots-graph-theme';

if (typeof module !== 'undefined' && module.exports) {
  module.exports = GraphTheme;
} else {
  window.GraphTheme = GraphTheme;
}
