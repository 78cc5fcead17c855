// The debug log: categories, thresholds from TAV_DEBUG, and the standard
// error writer.
#include "priv.h"

#include <fnmatch.h>
#include <unistd.h>

#include <list>
#include <map>

// Set by update_min to the highest threshold of any category, or to NONE while logging is
// inactive.
TavDebugLevel _tav_debug_min = TAV_LEVEL_NONE;
TavDebugCategory *_tav_cat_default = NULL;

// Registered with their names and descriptions in tav::debug_init.
TAV_DEBUG_CATEGORY (tav_cat_core);
TAV_DEBUG_CATEGORY (tav_cat_states);
TAV_DEBUG_CATEGORY (tav_cat_pads);
TAV_DEBUG_CATEGORY (tav_cat_bus);
TAV_DEBUG_CATEGORY (tav_cat_parse);
TAV_DEBUG_CATEGORY (tav_cat_registry);
TAV_DEBUG_CATEGORY (tav_cat_dot);
TAV_DEBUG_CATEGORY (tav_cat_elements);

namespace {

struct Pattern {
  std::string pattern;
  TavDebugLevel level;
};

struct LogFunc {
  TavLogFunction func;
  gpointer user_data;
  GDestroyNotify notify;
};

// Shared logging state. patterns keeps insertion order because a later match overrides an earlier
// one. write_lock is separate so that writing one line never waits on the main lock.
struct DebugState {
  std::recursive_mutex lock;
  std::map<std::string, TavDebugCategory *> categories;
  std::list<Pattern> patterns;
  TavDebugLevel default_level = TAV_LEVEL_NONE;
  std::vector<LogFunc> log_funcs;
  bool active = true;
  bool colored = false;
  gint64 start = 0;
  std::mutex write_lock;
};

// Allocated once and never freed, so it stays usable until the process exits.
DebugState &state ()
{
  static DebugState *s = new DebugState ();
  return *s;
}

// The last matching glob wins, otherwise the default applies. Example: with "tav-*" at 2 and then
// "tav-pads" at 5, tav-pads gets 5 and tav-bus gets 2. Callers hold the lock.
TavDebugLevel threshold_for (const gchar *name)
{
  DebugState &s = state ();
  TavDebugLevel level = s.default_level;
  for (const Pattern &p : s.patterns)
    if (fnmatch (p.pattern.c_str (), name, 0) == 0)
      level = p.level;
  return level;
}

void update_min ()
{
  DebugState &s = state ();
  TavDebugLevel min = TAV_LEVEL_NONE;
  if (s.active)
    for (auto &[name, cat] : s.categories)
      if ((TavDebugLevel) cat->threshold > min)
        min = (TavDebugLevel) cat->threshold;
  _tav_debug_min = min;
}

// Recomputes every category from the default and the patterns, discarding thresholds set directly
// with tav_debug_category_set_threshold.
void update_all ()
{
  DebugState &s = state ();
  for (auto &[name, cat] : s.categories)
    g_atomic_int_set (&cat->threshold, threshold_for (name.c_str ()));
  update_min ();
}

// A number must fill the whole text and is capped at MEMDUMP, so "15" gives MEMDUMP and "5x"
// fails. A name is matched case-insensitively, and its array index is the level. The NULL slot
// means no name gives that level.
gboolean parse_level (const gchar *text, TavDebugLevel *level)
{
  gchar *end = NULL;
  guint64 n = g_ascii_strtoull (text, &end, 10);
  if (end != text && *end == '\0') {
    *level = (TavDebugLevel) MIN (n, (guint64) TAV_LEVEL_MEMDUMP);
    return TRUE;
  }
  static const char *names[] = { "none", "error", "warning", "fixme", "info", "debug", "log", "trace", NULL, "memdump" };
  for (int i = 0; i < (int) G_N_ELEMENTS (names); i++)
    if (names[i] && g_ascii_strcasecmp (names[i], text) == 0) {
      *level = (TavDebugLevel) i;
      return TRUE;
    }
  return FALSE;
}

} // namespace

// Runs once: a non-zero start marks it done. The default standard error writer is installed first,
// then the categories, and TAV_DEBUG is applied last so it covers all of them.
void tav::debug_init ()
{
  DebugState &s = state ();
  {
    std::lock_guard<std::recursive_mutex> g (s.lock);
    if (s.start != 0)
      return;
    s.start = g_get_monotonic_time ();
    // Colors are used only when standard error is a terminal and the no-color variable is unset.
    s.colored = isatty (2) && g_getenv (TAV_ENV_DEBUG_NO_COLOR) == NULL;
    s.log_funcs.push_back ({ tav_debug_log_default, NULL, NULL });
  }
  TAV_DEBUG_CATEGORY_INIT (_tav_cat_default, "default", 0, "the core's default category");
  TAV_DEBUG_CATEGORY_INIT (tav_cat_core, "tav-core", 0, "core objects");
  TAV_DEBUG_CATEGORY_INIT (tav_cat_states, "tav-states", 0, "state changes");
  TAV_DEBUG_CATEGORY_INIT (tav_cat_pads, "tav-pads", 0, "pads, linking and data flow");
  TAV_DEBUG_CATEGORY_INIT (tav_cat_bus, "tav-bus", 0, "the bus");
  TAV_DEBUG_CATEGORY_INIT (tav_cat_parse, "tav-parse", 0, "pipeline descriptions");
  TAV_DEBUG_CATEGORY_INIT (tav_cat_registry, "tav-registry", 0, "plug-ins and the registry");
  TAV_DEBUG_CATEGORY_INIT (tav_cat_dot, "tav-dot", 0, "graph dumps and the viewer channel");
  TAV_DEBUG_CATEGORY_INIT (tav_cat_elements, "tav-elements", 0, "the built-in elements");
  const gchar *env = g_getenv (TAV_ENV_DEBUG);
  // Applied without reset, so it adds to the current settings.
  if (env && *env)
    tav_debug_set_threshold_from_string (env, FALSE);
}

// start is in microseconds; multiplying by 1000 turns, for example, 2,000,000 into 2,000,000,000.
TavClockTime tav::init_time ()
{
  DebugState &s = state ();
  if (s.start == 0)
    tav::debug_init ();
  return (TavClockTime) s.start * 1000;
}

// A repeated name returns the existing category, so the second color and description are ignored.
// Names are interned, so the pointers live for the whole process.
TavDebugCategory *_tav_debug_category_new (const gchar *name, guint color, const gchar *description)
{
  g_return_val_if_fail (name != NULL, NULL);
  DebugState &s = state ();
  std::lock_guard<std::recursive_mutex> g (s.lock);
  auto it = s.categories.find (name);
  if (it != s.categories.end ())
    return it->second;
  TavDebugCategory *cat = g_new0 (TavDebugCategory, 1);
  cat->name = g_intern_string (name);
  cat->color = color;
  cat->description = g_intern_string (description ? description : "no description");
  cat->threshold = threshold_for (name);
  s.categories[name] = cat;
  update_min ();
  return cat;
}

TavDebugCategory *_tav_debug_get_category (const gchar *name)
{
  DebugState &s = state ();
  std::lock_guard<std::recursive_mutex> g (s.lock);
  auto it = s.categories.find (name);
  return it == s.categories.end () ? NULL : it->second;
}

// Holds only until the next change to patterns or the default, when update_all recomputes it.
void tav_debug_category_set_threshold (TavDebugCategory *category, TavDebugLevel level)
{
  g_return_if_fail (category != NULL);
  std::lock_guard<std::recursive_mutex> g (state ().lock);
  g_atomic_int_set (&category->threshold, level);
  update_min ();
}

void tav_debug_category_reset_threshold (TavDebugCategory *category)
{
  g_return_if_fail (category != NULL);
  std::lock_guard<std::recursive_mutex> g (state ().lock);
  g_atomic_int_set (&category->threshold, threshold_for (category->name));
  update_min ();
}

TavDebugLevel tav_debug_category_get_threshold (TavDebugCategory *category)
{
  return (TavDebugLevel) g_atomic_int_get (&category->threshold);
}

const gchar *tav_debug_category_get_name (TavDebugCategory *category) { return category->name; }
const gchar *tav_debug_category_get_description (TavDebugCategory *category) { return category->description; }

// Sorted by name, from map order. The list is new, but the categories stay owned by the debug
// state.
GSList *tav_debug_get_all_categories (void)
{
  DebugState &s = state ();
  std::lock_guard<std::recursive_mutex> g (s.lock);
  GSList *list = NULL;
  for (auto &[name, cat] : s.categories)
    list = g_slist_prepend (list, cat);
  return g_slist_reverse (list);
}

const gchar *tav_debug_level_get_name (TavDebugLevel level)
{
  switch (level) {
    case TAV_LEVEL_NONE: return "";
    case TAV_LEVEL_ERROR: return "ERROR";
    case TAV_LEVEL_WARNING: return "WARN";
    case TAV_LEVEL_FIXME: return "FIXME";
    case TAV_LEVEL_INFO: return "INFO";
    case TAV_LEVEL_DEBUG: return "DEBUG";
    case TAV_LEVEL_LOG: return "LOG";
    case TAV_LEVEL_TRACE: return "TRACE";
    case TAV_LEVEL_MEMDUMP: return "MEMDUMP";
    default: return "?";
  }
}

void tav_debug_set_default_threshold (TavDebugLevel level)
{
  DebugState &s = state ();
  std::lock_guard<std::recursive_mutex> g (s.lock);
  s.default_level = level;
  update_all ();
}

TavDebugLevel tav_debug_get_default_threshold (void)
{
  return state ().default_level;
}

void tav_debug_set_threshold_for_name (const gchar *name, TavDebugLevel level)
{
  g_return_if_fail (name != NULL);
  DebugState &s = state ();
  std::lock_guard<std::recursive_mutex> g (s.lock);
  s.patterns.push_back ({ name, level });
  update_all ();
}

void tav_debug_unset_threshold_for_name (const gchar *name)
{
  g_return_if_fail (name != NULL);
  DebugState &s = state ();
  std::lock_guard<std::recursive_mutex> g (s.lock);
  s.patterns.remove_if ([name] (const Pattern &p) { return p.pattern == name; });
  update_all ();
}

// Reads comma-separated "name:level" entries and bare levels. Example: "tav-*:4,tav-pads:debug,3"
// adds tav-* at 4 and tav-pads at 5, and sets the default to 3. Unreadable entries are skipped
// without notice.
void tav_debug_set_threshold_from_string (const gchar *list, gboolean reset)
{
  g_return_if_fail (list != NULL);
  DebugState &s = state ();
  std::lock_guard<std::recursive_mutex> g (s.lock);
  if (reset) {
    s.patterns.clear ();
    s.default_level = TAV_LEVEL_NONE;
  }
  gchar **items = g_strsplit (list, ",", -1);
  for (gchar **item = items; *item; item++) {
    gchar *entry = g_strstrip (*item);
    if (*entry == '\0')
      continue;
    TavDebugLevel level;
    // Splits at the last colon, so a name may itself contain colons.
    const gchar *colon = strrchr (entry, ':');
    if (colon == NULL) {
      // A bare level sets the default threshold.
      if (parse_level (entry, &level))
        s.default_level = level;
      continue;
    }
    std::string name (entry, colon - entry);
    // "*" alone is the level of every category not named in the list.
    if (!name.empty () && parse_level (colon + 1, &level)) {
      if (name == "*")
        s.default_level = level;
      else
        s.patterns.push_back ({ name, level });
    }
  }
  g_strfreev (items);
  update_all ();
}

// While inactive the minimum is NONE and tav_debug_log_valist drops every message.
void tav_debug_set_active (gboolean active)
{
  std::lock_guard<std::recursive_mutex> g (state ().lock);
  state ().active = active;
  update_min ();
}

gboolean tav_debug_is_active (void) { return state ().active; }
// Not taken under the lock.
void tav_debug_set_colored (gboolean colored) { state ().colored = colored; }
gboolean tav_debug_is_colored (void) { return state ().colored; }

void tav_debug_add_log_function (TavLogFunction func, gpointer user_data, GDestroyNotify notify)
{
  g_return_if_fail (func != NULL);
  std::lock_guard<std::recursive_mutex> g (state ().lock);
  state ().log_funcs.push_back ({ func, user_data, notify });
}

// NULL removes every function, including the default writer. Notifies run after the lock is
// released, so they may call back into the debug API. Returns how many were removed.
guint tav_debug_remove_log_function (TavLogFunction func)
{
  DebugState &s = state ();
  std::vector<LogFunc> removed;
  {
    std::lock_guard<std::recursive_mutex> g (s.lock);
    auto &v = s.log_funcs;
    for (auto it = v.begin (); it != v.end ();) {
      if (func == NULL || it->func == func) {
        removed.push_back (*it);
        it = v.erase (it);
      } else {
        ++it;
      }
    }
  }
  for (auto &f : removed)
    if (f.notify)
      f.notify (f.user_data);
  return removed.size ();
}

// Pads print as <parent:pad>, other TavObjects as <name>, plain GObjects as <type@address>, and
// NULL as nothing.
static gchar *object_description (GObject *object)
{
  if (object == NULL)
    return g_strdup ("");
  if (TAV_IS_PAD (object)) {
    TavObject *parent = tav_object_get_parent (TAV_OBJECT (object));
    gchar *name = tav_object_get_name (TAV_OBJECT (object));
    gchar *pname = parent ? tav_object_get_name (parent) : g_strdup ("");
    gchar *desc = g_strdup_printf ("<%s:%s>", pname, name);
    g_free (name);
    g_free (pname);
    if (parent)
      g_object_unref (parent);
    return desc;
  }
  if (TAV_IS_OBJECT (object)) {
    gchar *name = tav_object_get_name (TAV_OBJECT (object));
    gchar *desc = g_strdup_printf ("<%s>", name);
    g_free (name);
    return desc;
  }
  return g_strdup_printf ("<%s@%p>", G_OBJECT_TYPE_NAME (object), (void *) object);
}

void tav_debug_log_default (TavDebugCategory *category, TavDebugLevel level, const gchar *file,
    const gchar *function, gint line, GObject *object, const gchar *message, gpointer)
{
  DebugState &s = state ();
  // Time since tav::debug_init, with microseconds turned into TavClockTime by multiplying by 1000.
  TavClockTime elapsed = (TavClockTime) (g_get_monotonic_time () - s.start) * 1000;
  gchar *obj = object_description (object);
  const gchar *base = file ? strrchr (file, '/') : NULL;
  base = base ? base + 1 : (file ? file : "");
  static const char *colors[] = { "", "\033[31;01m", "\033[33;01m", "\033[33m", "\033[32;01m", "\033[36m", "\033[37m", "\033[37m", "", "\033[37m" };
  // A level past the end of the color table prints uncolored.
  const char *color = s.colored && level < (int) G_N_ELEMENTS (colors) ? colors[level] : "";
  const char *reset = s.colored ? "\033[00m" : "";
  gchar *text = g_strdup_printf ("%" TAV_TIME_FORMAT " %5d %14p %s%-7s%s %20s %s:%d:%s:%s %s\n",
      TAV_TIME_ARGS (elapsed), (int) getpid (), (void *) g_thread_self (), color,
      tav_debug_level_get_name (level), reset, category->name, base, line, function ? function : "", obj,
      message);
  {
    // Serialises writers so lines from different threads do not mix.
    std::lock_guard<std::mutex> g (s.write_lock);
    fputs (text, stderr);
    fflush (stderr);
  }
  g_free (text);
  g_free (obj);
}

void tav_debug_log_valist (TavDebugCategory *category, TavDebugLevel level, const gchar *file,
    const gchar *function, gint line, GObject *object, const gchar *format, va_list args)
{
  // A NULL category falls back to the default one; before tav::debug_init sets it up, the message
  // is dropped.
  if (category == NULL)
    category = _tav_cat_default;
  if (category == NULL || level > (TavDebugLevel) g_atomic_int_get (&category->threshold) || !state ().active)
    return;
  gchar *message = g_strdup_vprintf (format, args);
  // The functions are copied under the lock and called outside it, so a function may add or remove
  // log functions without deadlock. One removed meanwhile may still receive this message.
  std::vector<LogFunc> funcs;
  {
    std::lock_guard<std::recursive_mutex> g (state ().lock);
    funcs = state ().log_funcs;
  }
  for (auto &f : funcs)
    f.func (category, level, file, function, line, object, message, f.user_data);
  g_free (message);
}

void tav_debug_log (TavDebugCategory *category, TavDebugLevel level, const gchar *file,
    const gchar *function, gint line, GObject *object, const gchar *format, ...)
{
  va_list args;
  va_start (args, format);
  tav_debug_log_valist (category, level, file, function, line, object, format, args);
  va_end (args);
}
