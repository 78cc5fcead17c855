// Ghost pads of the media bins that know their stream before data flows.
#include "expose.h"
#include "codec-map.h"

namespace {

struct Exposed {
  TavCaps *caps;
  AVCodecParameters *par;
};

GQuark exposed_quark ()
{
  static GQuark q = g_quark_from_static_string ("tav-media-exposed");
  return q;
}

void exposed_free (gpointer data)
{
  auto *e = (Exposed *) data;
  tav_caps_unref (e->caps);
  avcodec_parameters_free (&e->par);
  delete e;
}

gboolean exposed_query (TavPad *pad, TavObject *, TavQuery *query)
{
  if (TAV_QUERY_TYPE (query) == TAV_QUERY_CAPS) {
    TavCaps *caps = media::exposed_pad_caps (pad);
    media::answer_caps_query (query, caps ? caps : tav_caps_new_any ());
    return TRUE;
  }
  TavPad *target = tav_ghost_pad_get_target (TAV_GHOST_PAD (pad));
  gboolean ok = target ? tav_pad_query (target, query) : FALSE;
  if (target)
    g_object_unref (target);
  return ok;
}

// Whether another exposed pad of the bin that @pad belongs to has a peer.
bool sibling_linked (TavPad *pad)
{
  TavElement *bin = (TavElement *) tav_object_get_parent (TAV_OBJECT (pad));
  if (!bin)
    return false;
  bool linked = false;
  GList *pads = tav_element_list_src_pads (bin);
  for (GList *l = pads; l && !linked; l = l->next)
    linked = l->data != pad && g_object_get_qdata (G_OBJECT (l->data), exposed_quark ())
             && tav_pad_is_linked ((TavPad *) l->data);
  g_list_free_full (pads, g_object_unref);
  g_object_unref (bin);
  return linked;
}

// Data on its way out of the bin. A stream that nobody linked plays on
// unseen while another stream of the bin is taken; when none is, NOT_LINKED
// goes back to the element that pushed, which stops with an error as on any
// unlinked pad, and the run ends instead of streaming into nothing.
TavFlowReturn exposed_internal_chain (TavPad *internal, TavObject *, TavBuffer *buffer)
{
  TavPad *pad = (TavPad *) tav_proxy_pad_get_internal (TAV_PROXY_PAD (internal));
  TavFlowReturn ret = tav_pad_push (pad, buffer);
  if (ret == TAV_FLOW_NOT_LINKED && !tav_pad_is_linked (pad) && sibling_linked (pad))
    ret = TAV_FLOW_OK;
  g_object_unref (pad);
  return ret;
}

} // namespace

namespace media {

TavPad *expose_pad (TavElement *bin, const gchar *name, TavPad *target, TavCaps *caps, const AVCodecParameters *par)
{
  TavPad *pad = tav_ghost_pad_new (name, target);
  if (!pad)
    return NULL;
  auto *e = new Exposed { tav_caps_ref (caps), NULL };
  if (par) {
    e->par = avcodec_parameters_alloc ();
    avcodec_parameters_copy (e->par, par);
  }
  g_object_set_qdata_full (G_OBJECT (pad), exposed_quark (), e, exposed_free);
  tav_pad_set_query_function (pad, exposed_query);
  TavPad *internal = (TavPad *) tav_proxy_pad_get_internal (TAV_PROXY_PAD (pad));
  tav_pad_set_chain_function (internal, exposed_internal_chain);
  g_object_unref (internal);
  tav_pad_set_active (pad, TRUE);
  tav_element_add_pad (bin, pad);
  return pad;
}

TavCaps *exposed_pad_caps (TavPad *pad)
{
  TavCaps *caps = tav_pad_get_current_caps (pad);
  if (caps)
    return caps;
  auto *e = (Exposed *) g_object_get_qdata (G_OBJECT (pad), exposed_quark ());
  return e ? tav_caps_ref (e->caps) : NULL;
}

const AVCodecParameters *exposed_pad_codecpar (TavPad *pad)
{
  auto *e = (Exposed *) g_object_get_qdata (G_OBJECT (pad), exposed_quark ());
  return e ? e->par : NULL;
}

void remove_exposed_pads (TavElement *bin)
{
  GList *pads = tav_element_list_src_pads (bin);
  for (GList *l = pads; l; l = l->next)
    if (g_object_get_qdata (G_OBJECT (l->data), exposed_quark ())) {
      tav_pad_set_active ((TavPad *) l->data, FALSE);
      tav_element_remove_pad (bin, (TavPad *) l->data);
    }
  g_list_free_full (pads, g_object_unref);
}

} // namespace media
