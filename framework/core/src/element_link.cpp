// Linking elements: by pad names, by compatible pads, with a caps filter, and
// chains of elements.
#include "priv.h"

// Only TAV_PAD_LINK_OK counts as success; every other link result is treated as failure.
static bool try_link_pads (TavPad *srcpad, TavPad *destpad)
{
  return tav_pad_link (srcpad, destpad) == TAV_PAD_LINK_OK;
}

// Links without a caps filter and picks pads by which names are given: both named, only the source
// named, or neither or only the destination named. In the last case, existing unlinked source pads
// are tried first, then new pads requested from the source's request templates.
static gboolean link_pads_plain (TavElement *src, const gchar *srcpadname, TavElement *dest, const gchar *destpadname)
{
  // A named pad that is not there yet may be a request pad.
  auto get_pad = [] (TavElement *e, const gchar *name, bool *requested) -> TavPad * {
    // The requested flag tells whether this call created the pad, so callers release only pads
    // they requested and never a static pad when a link fails.
    TavPad *p = tav_element_get_static_pad (e, name);
    *requested = false;
    if (!p) {
      p = tav_element_request_pad_simple (e, name);
      *requested = p != NULL;
    }
    return p;
  };
  if (srcpadname && destpadname) {
    bool sreq, dreq;
    TavPad *sp = get_pad (src, srcpadname, &sreq);
    TavPad *dp = get_pad (dest, destpadname, &dreq);
    // The link is tried only when both lookups found a pad.
    bool ok = sp && dp && try_link_pads (sp, dp);
    // Releasing request pads after a failure leaves neither element with an extra unused pad. The
    // unrefs below run on every path because both lookups returned references.
    if (!ok && sp && sreq) tav_element_release_request_pad (src, sp);
    if (!ok && dp && dreq) tav_element_release_request_pad (dest, dp);
    if (sp) g_object_unref (sp);
    if (dp) g_object_unref (dp);
    return ok;
  }
  if (srcpadname) {
    bool sreq;
    TavPad *sp = get_pad (src, srcpadname, &sreq);
    if (!sp)
      return FALSE;
    // With only a source name, the destination pad is whatever tav_element_get_compatible_pad
    // chooses for that source pad, with no caps constraint.
    TavPad *dp = tav_element_get_compatible_pad (dest, sp, NULL);
    bool ok = dp && try_link_pads (sp, dp);
    if (!ok && sreq) tav_element_release_request_pad (src, sp);
    if (dp) g_object_unref (dp);
    g_object_unref (sp);
    return ok;
  }
  // Try every unlinked source pad, then a requested one.
  GList *srcpads = tav_element_list_src_pads (src);
  bool ok = false;
  // The loop ends at the first success because ok is part of its condition. Source pads that are
  // already linked are skipped.
  for (GList *l = srcpads; l && !ok; l = l->next) {
    auto *sp = (TavPad *) l->data;
    if (tav_pad_is_linked (sp))
      continue;
    if (destpadname) {
      bool dreq;
      // The named destination pad is looked up again for each source pad. A requested one is
      // released on failure, so the next attempt can request it afresh.
      TavPad *dp = get_pad (dest, destpadname, &dreq);
      ok = dp && try_link_pads (sp, dp);
      if (!ok && dp && dreq) tav_element_release_request_pad (dest, dp);
      if (dp) g_object_unref (dp);
    } else {
      TavPad *dp = tav_element_get_compatible_pad (dest, sp, NULL);
      ok = dp && try_link_pads (sp, dp);
      if (dp) g_object_unref (dp);
    }
  }
  g_list_free_full (srcpads, g_object_unref);
  if (ok)
    return TRUE;
  // This fallback runs only if no existing source pad linked. It tries only templates that are
  // both source and request templates, stopping at the first link that succeeds.
  TavElementClass *klass = TAV_ELEMENT_GET_CLASS (src);
  for (GList *l = klass->padtemplates; l && !ok; l = l->next) {
    auto *t = (TavPadTemplate *) l->data;
    if (t->direction != TAV_PAD_SRC || t->presence != TAV_PAD_REQUEST)
      continue;
    TavPad *sp = tav_element_request_pad (src, t, NULL, NULL);
    if (!sp)
      continue;
    // Here a destination name is resolved only as a static pad, so no pad is requested on the
    // destination side.
    TavPad *dp = destpadname ? tav_element_get_static_pad (dest, destpadname) : tav_element_get_compatible_pad (dest, sp, NULL);
    ok = dp && try_link_pads (sp, dp);
    if (dp) g_object_unref (dp);
    // On success the link keeps the requested source pad, and only this function's reference is
    // dropped.
    if (!ok)
      tav_element_release_request_pad (src, sp);
    g_object_unref (sp);
  }
  return ok;
}

gboolean tav_element_link_pads_filtered (TavElement *src, const gchar *srcpadname, TavElement *dest,
    const gchar *destpadname, TavCaps *filter)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (src) && TAV_IS_ELEMENT (dest), FALSE);
  if (!filter)
    return link_pads_plain (src, srcpadname, dest, destpadname);
  // The capsfilter has to be added to src's parent, so this fails when src has no parent or the
  // parent is not a bin. The parent reference is dropped on every path.
  TavObject *parent = tav_object_get_parent (TAV_OBJECT (src));
  if (!parent || !TAV_IS_BIN (parent)) {
    if (parent) g_object_unref (parent);
    return FALSE;
  }
  TavElement *cf = tav_element_factory_make ("capsfilter", NULL);
  if (!cf) {
    g_object_unref (parent);
    return FALSE;
  }
  g_object_set (cf, "caps", filter, NULL);
  tav_bin_add (TAV_BIN (parent), cf);
  // The second link, from the capsfilter to dest, is tried only if src to the capsfilter's "sink"
  // pad succeeded.
  gboolean ok = link_pads_plain (src, srcpadname, cf, "sink") && link_pads_plain (cf, "src", dest, destpadname);
  if (!ok) {
    tav_element_set_state (cf, TAV_STATE_NULL);
    tav_bin_remove (TAV_BIN (parent), cf);
  }
  g_object_unref (parent);
  return ok;
}

gboolean tav_element_link_pads (TavElement *src, const gchar *srcpadname, TavElement *dest, const gchar *destpadname)
{
  return tav_element_link_pads_filtered (src, srcpadname, dest, destpadname, NULL);
}

gboolean tav_element_link_filtered (TavElement *src, TavElement *dest, TavCaps *filter)
{
  return tav_element_link_pads_filtered (src, NULL, dest, NULL, filter);
}

gboolean tav_element_link (TavElement *src, TavElement *dest)
{
  return tav_element_link_pads_filtered (src, NULL, dest, NULL, NULL);
}

// Links each neighbouring pair in a NULL-terminated list, so (a, b, c, NULL) links a to b, then b
// to c. It stops at the first failure and leaves earlier links in place.
gboolean tav_element_link_many (TavElement *element_1, TavElement *element_2, ...)
{
  va_list args;
  va_start (args, element_2);
  gboolean ok = TRUE;
  TavElement *a = element_1, *b = element_2;
  while (b) {
    if (!tav_element_link (a, b)) {
      ok = FALSE;
      break;
    }
    a = b;
    b = va_arg (args, TavElement *);
  }
  va_end (args);
  return ok;
}

// Unlinks every source pad of src whose peer belongs to dest, and releases that peer if it came
// from a request template.
void tav_element_unlink (TavElement *src, TavElement *dest)
{
  GList *pads = tav_element_list_src_pads (src);
  for (GList *l = pads; l; l = l->next) {
    TavPad *peer = tav_pad_get_peer ((TavPad *) l->data);
    if (!peer)
      continue;
    TavElement *pe = tav_pad_get_parent_element (peer);
    if (pe == dest) {
      tav_pad_unlink ((TavPad *) l->data, peer);
      if (peer->padtemplate && peer->padtemplate->presence == TAV_PAD_REQUEST)
        tav_element_release_request_pad (dest, peer);
    }
    // pe can be NULL when the peer pad has no parent element.
    if (pe)
      g_object_unref (pe);
    g_object_unref (peer);
  }
  g_list_free_full (pads, g_object_unref);
}

// Every pair is attempted, because tav_element_unlink returns no result to stop on.
void tav_element_unlink_many (TavElement *element_1, TavElement *element_2, ...)
{
  va_list args;
  va_start (args, element_2);
  TavElement *a = element_1, *b = element_2;
  while (b) {
    tav_element_unlink (a, b);
    a = b;
    b = va_arg (args, TavElement *);
  }
  va_end (args);
}
