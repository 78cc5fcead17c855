// The gallery by keyboard. Each folder bar is a tab stop that opens and
// closes its folder with Enter or Space. An open folder is one more tab stop:
// it hands the focus to the entry last focused in it (else its first shown
// entry), and the arrow keys, Home and End move among its shown entries,
// also to those a long folder has not laid out; Enter or Space opens one.
import { isShown } from './gallery-page.js';
import { revealEntry } from './gallery-previews.js';

/** Makes a new folder section's bar and content keyboard-operable. */
export function bindFolderKeys(toggle, label, content) {
  label.tabIndex = 0;
  label.setAttribute('role', 'button');
  label.setAttribute('aria-controls', content.id);
  label.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      toggle.click();
    }
  });
  content.setAttribute('role', 'group');
  content.setAttribute('aria-label', `Dumps in ${label.textContent}`);
  content.addEventListener('focus', (event) => {
    if (event.target !== content) return;
    // Shift+Tab from one of its entries goes on to the bar, not back in.
    if (content.contains(event.relatedTarget)) {
      label.focus();
      return;
    }
    const entry = roverOf(content);
    if (entry) focusEntry(entry);
  });
  content.addEventListener('focusin', (event) => {
    if (event.target.parentElement === content) content.rover = event.target;
  });
  content.addEventListener('keydown', (event) => onEntryKey(content, event));
  syncFolderKeys(toggle);
}

/** Brings a folder's bar and content in line with its toggle, after any change of it. */
export function syncFolderKeys(toggle) {
  const label = toggle.nextElementSibling;
  const content = label.nextElementSibling;
  label.setAttribute('aria-expanded', String(toggle.checked));
  if (toggle.checked) {
    content.tabIndex = 0;
  } else {
    content.removeAttribute('tabindex');
  }
}

/** Makes a new entry focusable by script (the folder hands it the focus) and names it. */
export function bindEntryKeys(entry, title) {
  entry.tabIndex = -1;
  entry.setAttribute('role', 'button');
  entry.setAttribute('aria-label', title);
}

/** Focuses an entry, laying it out first if its folder's window left it out. */
export function focusEntry(entry) {
  revealEntry(entry);
  entry.focus();
}

/** The entry an open folder hands the focus to: the last focused one if still shown, else the first shown. */
function roverOf(content) {
  const rover = content.rover;
  if (rover && rover.parentElement === content && isShown(rover)) return rover;
  return content.entryList.find(isShown) ?? null;
}

function onEntryKey(content, event) {
  const entry = event.target;
  if (entry.parentElement !== content) return;
  if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    entry.click();
    return;
  }
  const list = content.entryList;
  let next = null;
  switch (event.key) {
    case 'ArrowDown':
    case 'ArrowRight':
      next = shownFrom(list, list.indexOf(entry) + 1, 1);
      break;
    case 'ArrowUp':
    case 'ArrowLeft':
      next = shownFrom(list, list.indexOf(entry) - 1, -1);
      break;
    case 'Home':
      next = shownFrom(list, 0, 1);
      break;
    case 'End':
      next = shownFrom(list, list.length - 1, -1);
      break;
    default:
      return;
  }
  event.preventDefault();
  if (next) focusEntry(next);
}

/** The first shown entry from index `start` in direction `step`, or null. */
function shownFrom(list, start, step) {
  for (let i = start; i >= 0 && i < list.length; i += step) {
    if (isShown(list[i])) return list[i];
  }
  return null;
}
