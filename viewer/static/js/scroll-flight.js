/*
 * ScrollFlight: tells whether the page is flying past its entries, scrolling
 * faster than a few viewport heights a second. Previews that it passes that
 * way wait: nobody looks at them, and laying them out and drawing them would
 * slow the scrolling down. A flight lasts until a frame passes without
 * scrolling, and at least `holdMs` after the last fast scroll, so that a frame
 * that comes late (a busy page) does not end it.
 */
export class ScrollFlight {
  constructor({ viewportsPerSecond = 2, holdMs = 100 } = {}) {
    this.viewportsPerSecond = viewportsPerSecond;
    this.holdMs = holdMs;
    this.until = -Infinity;
    this.frames = false;
    this.scrolledThisFrame = false;
    this.last = null;
  }

  /** Listens to the window's scrolling. */
  bind() {
    window.addEventListener('scroll', () => this.noteScroll(), { passive: true });
  }

  noteScroll() {
    const now = performance.now();
    const y = window.scrollY;
    const { last } = this;
    const elapsed = last ? now - last.time : Infinity;
    this.last = { time: now, y, elapsed };
    if (!(elapsed > 0 && elapsed < Infinity)) return;
    // A scroll made in one frame is reported in the next. When that frame
    // comes late, a busy page and not a slower user, the distance would look
    // slow over the long wait: during a flight it counts over the frame
    // before, whichever is shorter.
    const interval = this.frames ? Math.min(elapsed, last.elapsed) : elapsed;
    const speed = (Math.abs(y - last.y) * 1000) / interval;
    if (speed <= this.viewportsPerSecond * window.innerHeight) return;
    this.until = now + this.holdMs;
    this.scrolledThisFrame = true;
    if (!this.frames) {
      this.frames = true;
      requestAnimationFrame(() => this.followFrames());
    }
  }

  // The scroll events of a frame come before its animation callbacks.
  followFrames() {
    if (this.scrolledThisFrame) {
      this.scrolledThisFrame = false;
      requestAnimationFrame(() => this.followFrames());
    } else {
      this.frames = false;
    }
  }

  flying() {
    return this.frames || performance.now() < this.until;
  }
}
