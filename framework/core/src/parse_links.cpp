// The second pass over a pipeline description: linking the elements the
// grammar made, in the order the description names the links. A link to a
// bin goes through a ghost pad of the bin's free inner pad; a source whose
// pads appear later is linked when they do.
#include "parse_private.h"

namespace tav::parse {

namespace {

// A bin used as an end of a link shows its inner free pad as a ghost pad.
TavPad *bin_edge_pad (TavElement *element, TavPadDirection dir)
{
  if (!TAV_IS_BIN (element))
    return NULL;
  TavPad *inner = tav_bin_find_unlinked_pad (TAV_BIN (element), dir);
  if (!inner)
    return NULL;
  const gchar *base = dir == TAV_PAD_SRC ? "src" : "sink";
  gchar *name = tav::unique_name (base);
  TavPad *ghost = tav_ghost_pad_new (name, inner);
  g_free (name);
  g_object_unref (inner);
  if (!ghost)
    return NULL;
  tav_element_add_pad (element, ghost);
  return (TavPad *) g_object_ref (ghost);
}

// The element a link's end names (a new reference), or NULL.
TavElement *resolve (TavBin *root, const Target &t, Errors &errors)
{
  if (t.element)
    return (TavElement *) g_object_ref (t.element);
  if (t.ref.empty ())
    return NULL;
  TavElement *e = tav_bin_get_by_name (root, t.ref.c_str ());
  if (!e)
    errors.record (TAV_PARSE_ERROR_LINK, "no element named \"%s\" to link with", t.ref.c_str ());
  return e;
}

// Whether data leaving @from can come round to @to, following links
// through ghost pads into and out of bins.
bool reaches (TavElement *from, TavElement *to)
{
  std::vector<TavElement *> todo { (TavElement *) g_object_ref (from) };
  std::set<TavElement *> seen;
  bool found = false;
  auto visit_peer = [&] (TavPad *peer) {
    while (peer) {
      TavPad *next = NULL;
      TavObject *parent = tav_object_get_parent (TAV_OBJECT (peer));
      if (parent && TAV_IS_PAD (parent)) {
        // The inner side of a bin's output: carry on beyond the bin.
        next = tav_pad_get_peer (TAV_PAD (parent));
      } else if (parent && TAV_IS_ELEMENT (parent)) {
        todo.push_back ((TavElement *) g_object_ref (parent));
        if (TAV_IS_GHOST_PAD (peer)) // a bin's input: on to what it proxies
          next = tav_ghost_pad_get_target (TAV_GHOST_PAD (peer));
        if (next) {
          TavElement *inner = tav_pad_get_parent_element (next);
          g_object_unref (next);
          next = NULL;
          if (inner)
            todo.push_back (inner);
        }
      }
      if (parent)
        g_object_unref (parent);
      g_object_unref (peer);
      peer = next;
    }
  };
  while (!todo.empty ()) {
    TavElement *e = todo.back ();
    todo.pop_back ();
    if (!found && e == to)
      found = true;
    if (!found && seen.insert (e).second) {
      GList *pads = tav_element_list_src_pads (e);
      for (GList *l = pads; l; l = l->next)
        visit_peer (tav_pad_get_peer ((TavPad *) l->data));
      g_list_free_full (pads, g_object_unref);
    }
    g_object_unref (e);
  }
  return found;
}

// A link to be made when the source adds a pad: to @sinkpad of the sink,
// or to a compatible pad when no name was given.
struct Delayed {
  GWeakRef sink;
  std::string sinkpad;
};

void delayed_link (TavElement *, TavPad *pad, gpointer data)
{
  auto *delayed = (Delayed *) data;
  auto *target = (TavElement *) g_weak_ref_get (&delayed->sink);
  if (!target)
    return;
  TavPad *dest = delayed->sinkpad.empty () ? tav_element_get_compatible_pad (target, pad, NULL)
                                           : tav_element_get_static_pad (target, delayed->sinkpad.c_str ());
  if (dest && !tav_pad_is_linked (dest) && !tav_pad_is_linked (pad))
    tav_pad_link (pad, dest);
  if (dest)
    g_object_unref (dest);
  g_object_unref (target);
}

void delayed_free (gpointer data, GClosure *)
{
  auto *delayed = (Delayed *) data;
  g_weak_ref_clear (&delayed->sink);
  delete delayed;
}

// Whether @src may still add output pads (it has a "sometimes" source template).
bool adds_pads_later (TavElement *src)
{
  for (GList *l = TAV_ELEMENT_GET_CLASS (src)->padtemplates; l; l = l->next) {
    auto *templ = (TavPadTemplate *) l->data;
    if (templ->direction == TAV_PAD_SRC && templ->presence == TAV_PAD_SOMETIMES)
      return true;
  }
  return false;
}

const gchar *name_or_null (const std::string &name) { return name.empty () ? NULL : name.c_str (); }

bool link_one (TavElement *src, const std::string &srcpad, TavElement *sink, const std::string &sinkpad)
{
  if (tav_element_link_pads (src, name_or_null (srcpad), sink, name_or_null (sinkpad)))
    return true;
  // A bin without a free pad of its own shows its inner one.
  std::string ghost_src = srcpad, ghost_sink = sinkpad;
  bool retry = false;
  for (auto [element, dir, name] : { std::tuple (src, TAV_PAD_SRC, &ghost_src), std::tuple (sink, TAV_PAD_SINK, &ghost_sink) }) {
    if (!name->empty () || !TAV_IS_BIN (element))
      continue;
    if (TavPad *ghost = bin_edge_pad (element, dir)) {
      *name = TAV_OBJECT_NAME (ghost);
      g_object_unref (ghost);
      retry = true;
    }
  }
  if (retry && tav_element_link_pads (src, name_or_null (ghost_src), sink, name_or_null (ghost_sink)))
    return true;
  if (!adds_pads_later (src))
    return false;
  auto *delayed = new Delayed ();
  g_weak_ref_init (&delayed->sink, sink);
  delayed->sinkpad = sinkpad;
  g_signal_connect_data (src, "pad-added", G_CALLBACK (delayed_link), delayed, delayed_free, (GConnectFlags) 0);
  return true;
}

// Links @src to @sink, through a caps filter in @src's bin when @caps are given.
bool link_with_caps (TavBin *root, TavElement *src, const Target &from, TavElement *sink, const Target &to,
    TavCaps *caps)
{
  if (!caps)
    return link_one (src, from.pad, sink, to.pad);
  TavElement *filter = tav_element_factory_make ("capsfilter", NULL);
  g_object_set (filter, "caps", caps, NULL);
  TavObject *parent = tav_object_get_parent (TAV_OBJECT (src));
  tav_bin_add (parent && TAV_IS_BIN (parent) ? TAV_BIN (parent) : root, filter);
  if (parent)
    g_object_unref (parent);
  return link_one (src, from.pad, filter, "") && link_one (filter, "", sink, to.pad);
}

} // namespace

void make_links (TavBin *root, std::vector<LinkSpec> &links, const std::set<TavElement *> &refused, Errors &errors)
{
  for (LinkSpec &l : links) {
    if (l.src.missing || l.sink.missing || refused.count (l.src.element) || refused.count (l.sink.element))
      continue;
    ElementPtr src (resolve (root, l.src, errors)), sink (resolve (root, l.sink, errors));
    if (!src || !sink)
      continue;
    if (reaches (sink.get (), src.get ())) {
      errors.record (TAV_PARSE_ERROR_LINK, "linking %s to %s would make a loop", TAV_OBJECT_NAME (src.get ()),
          TAV_OBJECT_NAME (sink.get ()));
    } else if (!link_with_caps (root, src.get (), l.src, sink.get (), l.sink, l.caps.get ())) {
      errors.record (TAV_PARSE_ERROR_LINK, "could not link %s to %s", TAV_OBJECT_NAME (src.get ()),
          TAV_OBJECT_NAME (sink.get ()));
    }
  }
  links.clear ();
}

} // namespace tav::parse
