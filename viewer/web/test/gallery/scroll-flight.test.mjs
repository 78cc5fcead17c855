// When the gallery counts the page as flying past its entries, frame by
// frame on a clock of our own: fast scrolling starts a flight, a busy page's
// late frame does not end it, and a stop does.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

const source = readFileSync(new URL('../../../static/js/scroll-flight.js', import.meta.url), 'utf8');
const { ScrollFlight } = await import(`data:text/javascript,${encodeURIComponent(source)}`);

// A page 800 px high (a flight is over 1,600 px/s) whose frames the test
// draws: each frame reports the scroll made since the last one, then runs
// the animation callbacks.
function fakePage() {
  let clock = 1000;
  let callbacks = [];
  globalThis.window = { scrollY: 0, innerHeight: 800 };
  globalThis.requestAnimationFrame = (callback) => callbacks.push(callback);
  Object.defineProperty(globalThis, 'performance', { value: { now: () => clock }, configurable: true });
  const flight = new ScrollFlight({ viewportsPerSecond: 2, holdMs: 100 });
  const frame = (afterMs, scrollBy = 0) => {
    clock += afterMs;
    if (scrollBy) {
      window.scrollY += scrollBy;
      flight.noteScroll();
    }
    const due = callbacks;
    callbacks = [];
    for (const callback of due) callback(clock);
    return flight.flying();
  };
  return { flight, frame, wait: (ms) => { clock += ms; return flight.flying(); } };
}

test('a fast scroll flies until a frame passes still and the hold is over; a slow one never does', () => {
  const page = fakePage();
  for (let i = 0; i < 5; i += 1) assert.equal(page.frame(16, 10), false, 'slow: 625 px/s');
  for (let i = 0; i < 5; i += 1) assert.equal(page.frame(16, 100), true, 'fast: 6,250 px/s');
  assert.equal(page.frame(16), true, 'a still frame, within the hold');
  assert.equal(page.wait(90), false, 'the hold is over');
  assert.equal(page.frame(1000, 100), false, 'one wheel step a second later is slow');
});

test('a frame that comes late does not end a flight', () => {
  const page = fakePage();
  for (let i = 0; i < 5; i += 1) page.frame(16, 100);
  // The page was busy for 300 ms: the scroll made before it is reported now.
  assert.equal(page.frame(300, 100), true);
  assert.equal(page.wait(150), true, 'no still frame has passed');
  assert.equal(page.frame(16, 1800), true);
});
