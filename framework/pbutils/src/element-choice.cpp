// Finding encoders, muxers and decoders in the registry by their caps.
#include <tav/pbutils/element-choice.h>

// Template caps come from the element class, so the class is referenced for the loop and released
// afterwards; nothing of the factory's own is kept.
TavCaps *tav_pb_utils_factory_template_caps (TavElementFactory *factory, TavPadDirection direction, const gchar *name_prefix)
{
  g_return_val_if_fail (factory != NULL, NULL);
  auto *klass = (TavElementClass *) g_type_class_ref (tav_element_factory_get_element_type (factory));
  TavCaps *result = tav_caps_new_empty ();
  for (GList *l = tav_element_class_get_pad_template_list (klass); l; l = l->next) {
    auto *templ = (TavPadTemplate *) l->data;
    // A template is skipped when its direction differs, or when a prefix is given and its name
    // template does not start with it; for example, the prefix "audio" keeps "audio_%u".
    if (TAV_PAD_TEMPLATE_DIRECTION (templ) != direction
        || (name_prefix && !g_str_has_prefix (TAV_PAD_TEMPLATE_NAME_TEMPLATE (templ), name_prefix)))
      continue;
    // tav_caps_merge takes over both caps and returns the result, so result must be reassigned
    // here; with no matching template it stays the empty caps made above.
    result = tav_caps_merge (result, tav_pad_template_get_caps (templ));
  }
  g_type_class_unref (klass);
  return result;
}

TavElementFactory *tav_pb_utils_find_factory (const gchar *klass, TavPadDirection direction, const TavCaps *caps)
{
  g_return_val_if_fail (klass != NULL && caps != NULL, NULL);
  GList *features = tav_registry_get_feature_list (tav_registry_get (), TAV_TYPE_ELEMENT_FACTORY);
  TavElementFactory *best = NULL;
  for (GList *l = features; l; l = l->next) {
    auto *factory = (TavElementFactory *) l->data;
    const gchar *k = tav_element_factory_get_klass (factory);
    if (!k || !g_str_has_prefix (k, klass))
      continue;
    // A factory whose rank is not above the current best is skipped before its caps are checked,
    // so among factories of equal rank the first one in the registry list wins.
    if (best && tav_plugin_feature_get_rank (TAV_PLUGIN_FEATURE (factory)) <= tav_plugin_feature_get_rank (TAV_PLUGIN_FEATURE (best)))
      continue;
    TavCaps *templ = tav_pb_utils_factory_template_caps (factory, direction, NULL);
    // Only factories whose template caps can meet the caps asked for can become best; the
    // reference to the one they replace is dropped.
    if (tav_caps_can_intersect (templ, caps)) {
      if (best)
        g_object_unref (best);
      best = (TavElementFactory *) g_object_ref (factory);
    }
    tav_caps_unref (templ);
  }
  tav_plugin_feature_list_free (features);
  return best;
}
