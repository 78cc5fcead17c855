// Output caps of the converters: pass through when possible, else the
// downstream preference nearest to the input.
#include "convert-common.h"
#include "codec-map.h"

namespace media {

// Caller owns the result. @in is only borrowed, so the pass-through path takes its own reference.
// Only the first structure of @in and of the allowed caps is looked at.
TavCaps *choose_output_caps (TavPad *srcpad, TavCaps *in, TavCaps *templ)
{
  TavCaps *peer = tav_pad_peer_query_caps (srcpad, NULL);
  // When the peer accepts anything overlapping the input, the input caps go out unchanged and no
  // conversion is needed.
  if (tav_caps_can_intersect (peer, in)) {
    tav_caps_unref (peer);
    return tav_caps_ref (in);
  }
  TavCaps *allowed = tav_caps_intersect (peer, templ);
  tav_caps_unref (peer);
  if (tav_caps_is_empty (allowed)) {
    tav_caps_unref (allowed);
    return NULL;
  }
  const TavStructure *want = tav_caps_get_structure (in, 0);
  TavStructure *s = tav_structure_copy (tav_caps_get_structure (allowed, 0));
  tav_caps_unref (allowed);
  // Each field of the input narrows the matching field of the peer's first structure. For example,
  // with an input width of 640, an offered range of 320–1920 keeps 640. An offered range of
  // 1280–1920 fixates to 1280, the nearest int.
  for (gint i = 0; i < tav_structure_n_fields (want); i++) {
    const gchar *field = tav_structure_nth_field_name (want, (guint) i);
    const GValue *wanted = tav_structure_get_value (want, field);
    const GValue *offered = tav_structure_get_value (s, field);
    if (!offered) {
      tav_structure_set_value (s, field, wanted);
    } else if (!tav_value_is_fixed (offered) && tav_value_can_intersect (offered, wanted)) {
      // The input's own value when the peer allows it.
      tav_structure_set_value (s, field, wanted);
    } else if (!tav_value_is_fixed (offered) && G_VALUE_HOLDS_INT (wanted)) {
      tav_structure_fixate_field_nearest_int (s, field, g_value_get_int (wanted));
    } else if (!tav_value_is_fixed (offered) && TAV_VALUE_HOLDS_FRACTION (wanted)) {
      tav_structure_fixate_field_nearest_fraction (s, field, tav_value_get_fraction_numerator (wanted),
          tav_value_get_fraction_denominator (wanted));
    }
  }
  // Fixating closes the fields the input never had, such as a range that only the peer lists.
  tav_structure_fixate (s);
  TavCaps *out = tav_caps_new_empty ();
  tav_caps_append_structure (out, s);
  return out;
}

gboolean template_caps_query (TavPad *pad, TavQuery *query)
{
  // The template caps are handed to answer_caps_query, which takes them.
  answer_caps_query (query, tav_pad_get_pad_template_caps (pad));
  return TRUE;
}

} // namespace media
