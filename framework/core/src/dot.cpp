// Graphviz dumps of bins: clusters for bins and elements, pads as nodes,
// links as edges labelled with their caps; written through a rename.
#include "priv.h"

#include <glib/gstdio.h>
#include <unistd.h>

namespace {

// Maps each state to one character for compact labels; a value outside the listed states gets "?".
const gchar *state_symbol (TavState s)
{
  switch (s) {
    case TAV_STATE_VOID_PENDING: return "~";
    case TAV_STATE_NULL: return "0";
    case TAV_STATE_READY: return "-";
    case TAV_STATE_PAUSED: return "=";
    case TAV_STATE_PLAYING: return ">";
  }
  return "?";
}

// Text for a double-quoted DOT string; "\n" and "\l" pass as line breaks.
// Names and values may hold any bytes, but a dump is UTF-8 text: a byte
// that is not part of valid UTF-8 is shown as "\xff".
std::string esc (const gchar *s)
{
  std::string out;
  const gchar *p = s;
  // A null or empty input gives an empty string. Each pass copies one run of valid UTF-8 and then
  // skips at most one bad byte, so input such as "a" + bad byte + "b" ends up as "a", one hex
  // escape, "b".
  while (p && *p) {
    const gchar *end = NULL;
    // On return end points at the first byte that is not valid UTF-8, or at the terminating NUL
    // when the rest is valid.
    g_utf8_validate (p, -1, &end);
    for (; p < end; p++) {
      if (*p == '"' || *p == '\\')
        out += '\\';
      if (*p == '\n') {
        out += "\\n";
        continue;
      }
      out += *p;
    }
    // Set only when the run stopped on a byte that is not valid UTF-8; the doubled backslash makes
    // DOT show a literal backslash before the hex digits.
    if (*p) {
      gchar hex[8];
      g_snprintf (hex, sizeof hex, "\\\\x%02x", (guchar) *p);
      out += hex;
      p++;
    }
  }
  return out;
}

// A name taken from an object for a file name: one plain file in the dump
// directory, valid UTF-8 like the dumps' contents.
std::string file_name_part (const gchar *name)
{
  std::string out;
  const gchar *p = name;
  // Same run-by-run walk as esc: path separators become "_", so "a/b" gives "a_b" and the name
  // cannot leave the dump directory. Each invalid byte also becomes "_". A null name gives an
  // empty string.
  while (p && *p) {
    const gchar *end = NULL;
    g_utf8_validate (p, -1, &end);
    for (; p < end; p++)
      out += *p == '/' || *p == '\\' ? '_' : *p;
    if (*p) {
      out += '_';
      p++;
    }
  }
  return out;
}

// Builds the DOT identifier from the object's address in hex, so the same object always gets the
// same id and edges can name nodes that were written elsewhere in the dump. Graphviz draws a
// subgraph as a box only when its name starts with "cluster", which the element prefix relies on.
std::string node_id (gpointer p, const gchar *prefix)
{
  gchar buf[64];
  g_snprintf (buf, sizeof buf, "%s_%" G_GSIZE_MODIFIER "x", prefix, (gsize) p);
  return buf;
}

// Writes one bin tree into out by recursion through element and children; details selects which
// parts of labels are drawn.
struct Dumper {
  TavDebugGraphDetails details;
  GString *out;
  // Edges are collected here during the walk and appended by tav_debug_bin_to_dot_data after every
  // cluster is closed, so they sit at the top level of the graph.
  std::string edges;

  // Two spaces per nesting level, only to make the DOT text readable.
  void indent (int depth) { g_string_append_printf (out, "%*s", depth * 2, ""); }

  // Both states are read under the object lock so they come from the same moment; the result reads
  // like "[=] -> [>]" while a change is pending, or just "[>]" when none is.
  std::string state_text (TavElement *e)
  {
    TAV_OBJECT_LOCK (e);
    TavState cur = e->current_state, pend = e->pending_state;
    TAV_OBJECT_UNLOCK (e);
    std::string s = std::string ("[") + state_symbol (cur) + "]";
    if (pend != TAV_STATE_VOID_PENDING)
      s += std::string (" -> [") + state_symbol (pend) + "]";
    return s;
  }

  std::string params (GObject *object)
  {
    // Empty unless one of the two parameter flags is set; the full flag shows every property, the
    // other shows only those not at their default.
    if (!(details & (TAV_DEBUG_GRAPH_SHOW_NON_DEFAULT_PARAMS | TAV_DEBUG_GRAPH_SHOW_FULL_PARAMS)))
      return "";
    std::string result;
    guint n = 0;
    GParamSpec **specs = g_object_class_list_properties (G_OBJECT_GET_CLASS (object), &n);
    for (guint i = 0; i < n; i++) {
      GParamSpec *spec = specs[i];
      // Unreadable properties and those declared on the base TavObject or GObject types are left
      // out.
      if (!(spec->flags & G_PARAM_READABLE) || spec->owner_type == TAV_TYPE_OBJECT || spec->owner_type == G_TYPE_OBJECT)
        continue;
      GValue v = G_VALUE_INIT;
      g_value_init (&v, spec->value_type);
      g_object_get_property (object, spec->name, &v);
      // g_param_value_defaults compares the fetched value with the property's default.
      bool show = (details & TAV_DEBUG_GRAPH_SHOW_FULL_PARAMS) || !g_param_value_defaults (spec, &v);
      if (show) {
        gchar *text = tav::value_to_display (&v);
        std::string t = text ? text : "";
        g_free (text);
        if (t.size () > 80 && !(details & TAV_DEBUG_GRAPH_SHOW_FULL_PARAMS)) {
          // Cut between characters, not inside one.
          size_t cut = 77;
          // Backs off over UTF-8 continuation bytes (bit pattern 10xxxxxx) so the cut lands on a
          // character start; the kept 77 bytes plus "..." stay within 80.
          while (cut > 0 && ((guchar) t[cut] & 0xc0) == 0x80)
            cut--;
          t = t.substr (0, cut) + "...";
        }
        result += "\\n" + esc (spec->name) + "=" + esc (t.c_str ());
      }
      g_value_unset (&v);
    }
    g_free (specs);
    return result;
  }

  std::string caps_label (TavPad *pad)
  {
    // Prefers the negotiated caps and falls back to the template caps; whichever was taken is
    // unreferenced at the end.
    TavCaps *caps = tav_pad_get_current_caps (pad);
    if (!caps)
      caps = tav_pad_get_pad_template_caps (pad);
    std::string label;
    // ANY and EMPTY caps get a fixed word whatever the detail flags say.
    if (tav_caps_is_any (caps) || tav_caps_is_empty (caps)) {
      label = tav_caps_is_any (caps) ? "ANY" : "EMPTY";
    } else if (details & TAV_DEBUG_GRAPH_SHOW_CAPS_DETAILS) {
      // Full detail gives one structure name per line and one indented "field: value" line per
      // field, each ended with "\l" for left alignment.
      for (guint i = 0; i < tav_caps_get_size (caps); i++) {
        TavStructure *s = tav_caps_get_structure (caps, i);
        label += esc (tav_structure_get_name (s)) + "\\l";
        for (gint f = 0; f < tav_structure_n_fields (s); f++) {
          const gchar *fname = tav_structure_nth_field_name (s, f);
          gchar *v = tav_value_serialize (tav_structure_get_value (s, fname));
          label += "  " + esc (fname) + ": " + esc (v ? v : "") + "\\l";
          g_free (v);
        }
      }
    } else if (details & TAV_DEBUG_GRAPH_SHOW_MEDIA_TYPE) {
      // Media-type mode lists only structure names, one per line; with neither flag the label
      // stays empty and pad_edges writes no label attribute.
      for (guint i = 0; i < tav_caps_get_size (caps); i++) {
        if (i)
          label += "\\n";
        label += esc (tav_structure_get_name (tav_caps_get_structure (caps, i)));
      }
    }
    tav_caps_unref (caps);
    return label;
  }

  void pad_node (TavPad *pad, int depth, const gchar *fill)
  {
    // With states shown, four flag characters follow the name: active, flushing, EOS, blocked. An
    // active, non-flushing pad at EOS shows "[>-E-]".
    std::string label = esc (TAV_OBJECT_NAME (pad));
    if (details & TAV_DEBUG_GRAPH_SHOW_STATES) {
      label += "\\n[";
      label += tav_pad_is_active (pad) ? '>' : '-';
      label += TAV_PAD_IS_FLUSHING (pad) ? 'f' : '-';
      label += TAV_PAD_IS_EOS (pad) ? 'E' : '-';
      label += tav_pad_is_blocked (pad) ? 'B' : '-';
      label += "]";
    }
    // Ghost pads are dashed, request pads dotted, all others solid.
    const gchar *style = TAV_IS_GHOST_PAD (pad) ? "filled,dashed" : pad->padtemplate &&
        pad->padtemplate->presence == TAV_PAD_REQUEST ? "filled,dotted" : "filled,solid";
    indent (depth);
    g_string_append_printf (out, "%s [color=black, fillcolor=\"%s\", label=\"%s\", height=\"0.2\", style=\"%s\"];\n",
        node_id (pad, "pad").c_str (), fill, label.c_str (), style);
  }

  void pad_edges (TavPad *pad)
  {
    // Only source pads emit edges, so each link is drawn once.
    if (pad->direction != TAV_PAD_SRC)
      return;
    TavPad *peer = tav_pad_get_peer (pad);
    TavPad *from = pad;
    // Links through a ghost pad's inner proxy are drawn from and to the ghost pad.
    if (TAV_OBJECT_PARENT (pad) && TAV_IS_GHOST_PAD (TAV_OBJECT_PARENT (pad)))
      from = TAV_PAD (TAV_OBJECT_PARENT (pad));
    // An unlinked pad draws no edge.
    if (peer) {
      TavPad *to = peer;
      if (TAV_OBJECT_PARENT (peer) && TAV_IS_GHOST_PAD (TAV_OBJECT_PARENT (peer)))
        to = TAV_PAD (TAV_OBJECT_PARENT (peer));
      std::string label = caps_label (pad);
      edges += "  " + node_id (from, "pad") + " -> " + node_id (to, "pad");
      if (!label.empty ())
        edges += " [label=\"" + label + "\"]";
      // Dashed when either end was replaced by its ghost pad.
      if (from != pad || to != peer)
        edges += " [style=dashed]";
      edges += ";\n";
      // tav_pad_get_peer returned a reference.
      g_object_unref (peer);
    }
  }

  void element (TavElement *e, int depth)
  {
    bool is_bin = TAV_IS_BIN (e);
    // Bins are white; other elements are coloured as source, sink or neither, in that order of
    // checks.
    const gchar *fill = is_bin ? "#ffffff" : TAV_ELEMENT_IS_SOURCE (e) ? "#ffaaaa" : TAV_ELEMENT_IS_SINK (e) ? "#aaaaff" : "#aaffaa";
    std::string id = node_id (e, "cluster_e");
    std::string label = esc (G_OBJECT_TYPE_NAME (e)) + "\\n" + esc (TAV_OBJECT_NAME (e));
    if (details & TAV_DEBUG_GRAPH_SHOW_STATES)
      label += "\\n" + state_text (e);
    label += params (G_OBJECT (e));
    indent (depth);
    g_string_append_printf (out, "subgraph %s {\n", id.c_str ());
    indent (depth + 1);
    g_string_append_printf (out, "fontname=\"Bitstream Vera Sans\";\n");
    indent (depth + 1);
    g_string_append_printf (out, "fontsize=\"8\";\n");
    indent (depth + 1);
    g_string_append_printf (out, "style=\"filled,rounded\";\n");
    indent (depth + 1);
    g_string_append_printf (out, "color=black;\n");
    indent (depth + 1);
    g_string_append_printf (out, "label=\"%s\";\n", label.c_str ());
    GList *pads = tav_element_list_pads (e);
    // Sink pads are written before source pads, each group in an invisible sub-cluster so they
    // stay together inside the element's box.
    for (TavPadDirection dir : { TAV_PAD_SINK, TAV_PAD_SRC }) {
      bool any = false;
      for (GList *l = pads; l; l = l->next)
        any |= TAV_PAD (l->data)->direction == dir;
      if (!any)
        continue;
      indent (depth + 1);
      g_string_append_printf (out, "subgraph %s_%s {\n", id.c_str (), dir == TAV_PAD_SRC ? "src" : "sink");
      indent (depth + 2);
      g_string_append (out, "label=\"\";\n");
      indent (depth + 2);
      g_string_append (out, "style=\"invis\";\n");
      for (GList *l = pads; l; l = l->next) {
        auto *pad = TAV_PAD (l->data);
        if (pad->direction == dir)
          pad_node (pad, depth + 2, dir == TAV_PAD_SRC ? "#ffaaaa" : "#aaaaff");
      }
      indent (depth + 1);
      g_string_append (out, "}\n");
    }
    // Keep sink pads left of source pads inside the element.
    if (!is_bin && e->sinkpads && e->srcpads) {
      // Bins are skipped here; they draw their children between their pads.
      indent (depth + 1);
      g_string_append_printf (out, "%s -> %s [style=\"invis\"];\n", node_id (e->sinkpads->data, "pad").c_str (),
          node_id (e->srcpads->data, "pad").c_str ());
    }
    for (GList *l = pads; l; l = l->next) {
      auto *pad = TAV_PAD (l->data);
      pad_edges (pad);
      // A sink ghost pad gets its own dashed edge to its target; source ghost pads are covered by
      // the mapping in pad_edges.
      if (TAV_IS_GHOST_PAD (pad)) {
        TavPad *target = tav_ghost_pad_get_target (TAV_GHOST_PAD (pad));
        if (target) {
          // Source ghost pads are drawn through their target's link.
          if (pad->direction == TAV_PAD_SINK)
            edges += "  " + node_id (pad, "pad") + " -> " + node_id (target, "pad") + " [style=dashed, minlen=0];\n";
          g_object_unref (target);
        }
      }
    }
    // Drops the references that tav_element_list_pads took.
    g_list_free_full (pads, g_object_unref);
    indent (depth + 1);
    // A bin's children are written inside this same subgraph, so nested bins appear as nested
    // boxes.
    g_string_append_printf (out, "fillcolor=\"%s\";\n", fill);
    if (is_bin)
      children (TAV_BIN (e), depth + 1);
    indent (depth);
    g_string_append (out, "}\n\n");
  }

  void children (TavBin *bin, int depth)
  {
    GList *list = tav_bin_list_elements (bin);
    for (GList *l = list; l; l = l->next)
      element (TAV_ELEMENT (l->data), depth);
    g_list_free_full (list, g_object_unref);
  }
};

// Atomic so that dumps running at the same time in one process get different temporary names; the
// process id in the name separates processes.
std::atomic<guint> tmp_counter { 0 };

void write_dump (TavBin *bin, TavDebugGraphDetails details, const gchar *dir, const gchar *name)
{
  // The directory is created with any missing parents; if that fails nothing is written.
  if (g_mkdir_with_parents (dir, 0755) != 0) {
    TAV_CAT_WARNING (tav_cat_dot, "cannot create the dump directory %s: %s", dir, g_strerror (errno));
    return;
  }
  gchar *data = tav_debug_bin_to_dot_data (bin, details);
  gchar *file = g_strdup_printf ("%s.dot", name);
  gchar *full = g_build_filename (dir, file, NULL);
  // The temporary file sits next to the target, for example "<dir>/<name>.dot.<pid>-<n>.tmp".
  gchar *tmp = g_strdup_printf ("%s.%d-%u.tmp", full, (int) getpid (), tmp_counter++);
  GError *error = NULL;
  // Written aside and renamed into place, so that watchers only see whole files.
  FILE *f = g_fopen (tmp, "wb");
  // A short write counts as failure, and so does an fclose that fails, since buffered data may be
  // lost there.
  bool ok = f && fwrite (data, 1, strlen (data), f) == strlen (data);
  if (f && fclose (f) != 0)
    ok = false;
  // The rename is attempted only after a complete write; on any failure the temporary file is
  // removed and the target is left as it was.
  if (ok && g_rename (tmp, full) == 0) {
    TAV_CAT_INFO_OBJECT (tav_cat_dot, bin, "wrote bin graph to %s", full);
  } else {
    TAV_CAT_WARNING_OBJECT (tav_cat_dot, bin, "failed to write %s: %s", full, g_strerror (errno));
    g_unlink (tmp);
  }
  g_clear_error (&error);
  g_free (tmp);
  g_free (full);
  g_free (file);
  g_free (data);
}

gchar *ts_name (const gchar *name)
{
  // The time since tav::init_time, written as hours, minutes, seconds and the remainder of
  // TAV_SECOND in nine digits; with TAV_SECOND at 10^9, 1 h 2 min 3.5 s gives
  // "1.02.03.500000000-name".
  TavClockTime t = tav_util_get_timestamp () - tav::init_time ();
  return g_strdup_printf ("%u.%02u.%02u.%09u-%s", (guint) (t / (TAV_SECOND * 3600)), (guint) ((t / (TAV_SECOND * 60)) % 60),
      (guint) ((t / TAV_SECOND) % 60), (guint) (t % TAV_SECOND), name);
}

} // namespace

gchar *tav_debug_bin_to_dot_data (TavBin *bin, TavDebugGraphDetails details)
{
  g_return_val_if_fail (TAV_IS_BIN (bin), NULL);
  // Starts with a 64 KiB buffer; edges start empty.
  Dumper d { details, g_string_sized_new (64 * 1024), {} };
  std::string label = esc (G_OBJECT_TYPE_NAME (bin)) + "\\n" + esc (TAV_OBJECT_NAME (bin));
  if (details & TAV_DEBUG_GRAPH_SHOW_STATES)
    label += "\\n" + d.state_text (TAV_ELEMENT (bin));
  label += d.params (G_OBJECT (bin));
  g_string_append_printf (d.out,
      "digraph pipeline {\n"
      "  rankdir=LR;\n"
      "  fontname=\"sans\";\n"
      "  fontsize=\"10\";\n"
      "  labelloc=t;\n"
      "  nodesep=.1;\n"
      "  ranksep=.2;\n"
      "  label=\"<%s>\";\n"
      "  node [style=\"filled,rounded\", shape=box, fontsize=\"9\", fontname=\"sans\", margin=\"0,0\"];\n"
      "  edge [labelfontsize=\"6\", fontsize=\"9\", fontname=\"monospace\"];\n\n",
      label.c_str ());
  // The bin's own pads are plain nodes at the top level, outside any cluster.
  GList *pads = tav_element_list_pads (TAV_ELEMENT (bin));
  for (GList *l = pads; l; l = l->next)
    d.pad_node (TAV_PAD (l->data), 1, TAV_PAD (l->data)->direction == TAV_PAD_SRC ? "#ffaaaa" : "#aaaaff");
  g_list_free_full (pads, g_object_unref);
  d.children (bin, 1);
  // Edges are added only after the whole tree, so every node they name already exists.
  g_string_append (d.out, d.edges.c_str ());
  g_string_append (d.out, "}\n");
  // The caller owns the returned text; a non-bin argument gives NULL.
  return g_string_free (d.out, FALSE);
}

const gchar *tav_debug_get_dump_dot_dir (void)
{
  const gchar *dir = g_getenv (TAV_ENV_DEBUG_DUMP_DOT_DIR);
  // An empty value counts as unset.
  return dir && *dir ? dir : NULL;
}

void tav_debug_bin_to_dot_file (TavBin *bin, TavDebugGraphDetails details, const gchar *file_name)
{
  g_return_if_fail (TAV_IS_BIN (bin) && file_name != NULL);
  const gchar *dir = tav_debug_get_dump_dot_dir ();
  // Dumping is off unless the directory variable is set.
  if (!dir)
    return;
  write_dump (bin, details, dir, file_name);
}

void tav_debug_bin_to_dot_file_with_ts (TavBin *bin, TavDebugGraphDetails details, const gchar *file_name)
{
  g_return_if_fail (TAV_IS_BIN (bin) && file_name != NULL);
  const gchar *dir = tav_debug_get_dump_dot_dir ();
  if (!dir)
    return;
  // The timestamp prefix keeps dumps of the same name from overwriting each other.
  gchar *name = ts_name (file_name);
  write_dump (bin, details, dir, name);
  g_free (name);
}

guint tav::dump_pipelines_to (TavDebugGraphDetails details, const gchar *prefix, const gchar *dir)
{
  std::vector<TavPipeline *> list = tav::pipelines_list ();
  guint n = 0;
  for (TavPipeline *p : list) {
    // Pipeline names are cleaned so that each gives one plain file name.
    std::string pipeline = file_name_part (TAV_OBJECT_NAME (p));
    // With a prefix the name becomes "prefix-pipeline", otherwise just the pipeline name.
    gchar *base = prefix ? g_strdup_printf ("%s-%s", prefix, pipeline.c_str ()) : g_strdup (pipeline.c_str ());
    gchar *name = ts_name (base);
    write_dump (TAV_BIN (p), details, dir, name);
    g_free (name);
    g_free (base);
    // Drops the reference held by the list returned from tav::pipelines_list.
    g_object_unref (p);
    // Counts every pipeline listed, whether or not its file could be written.
    n++;
  }
  return n;
}

guint tav_debug_dump_all_pipelines (TavDebugGraphDetails details, const gchar *prefix)
{
  const gchar *dir = tav_debug_get_dump_dot_dir ();
  // Nothing is dumped and 0 is returned when no directory is set.
  if (!dir)
    return 0;
  return tav::dump_pipelines_to (details, prefix, dir);
}
