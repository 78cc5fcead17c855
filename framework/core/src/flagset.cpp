// The flag-set value type: flags and the mask of flags that matter, its
// text form, comparison and intersection.
#include "priv.h"

#include <gobject/gvaluecollector.h>

namespace {

// A flag-set value keeps its flags in data[0] and its mask in data[1]; a new value has an empty
// mask, so no flag is constrained.
void flagset_value_init (GValue *value)
{
  value->data[0].v_uint = 0;
  value->data[1].v_uint = 0;
}

// Both words are plain integers and the value owns nothing, which is why the table below leaves
// its free and peek slots NULL.
void flagset_value_copy (const GValue *src, GValue *dest)
{
  dest->data[0].v_uint = src->data[0].v_uint;
  dest->data[1].v_uint = src->data[1].v_uint;
}

// Used with the "ii" collect format: the first varargs int becomes the flags and the second the
// mask, stored as passed.
gchar *flagset_collect (GValue *value, guint, GTypeCValue *collect_values, guint)
{
  value->data[0].v_uint = (guint) collect_values[0].v_int;
  value->data[1].v_uint = (guint) collect_values[1].v_int;
  return NULL;
}

// Used with the "pp" lcopy format: two guint pointers receive the flags and the mask, and either
// may be NULL to skip it.
gchar *flagset_lcopy (const GValue *value, guint, GTypeCValue *collect_values, guint)
{
  auto *flags = (guint *) collect_values[0].v_pointer;
  auto *mask = (guint *) collect_values[1].v_pointer;
  if (flags)
    *flags = value->data[0].v_uint;
  if (mask)
    *mask = value->data[1].v_uint;
  return NULL;
}

// Quark keying the qdata that ties each registered flagset subtype to its GFlags type.
GQuark flags_type_quark ()
{
  static GQuark q = g_quark_from_static_string ("tav-flagset-flags-type");
  return q;
}

} // namespace

// g_once_init_enter lets exactly one thread register the fundamental type, and the derivable flags
// let tav_flagset_register make one subtype per flags type.
GType tav_flagset_get_type (void)
{
  static gsize id = 0;
  if (g_once_init_enter (&id)) {
    static const GTypeValueTable table = { flagset_value_init, NULL, flagset_value_copy, NULL, "ii", flagset_collect, "pp",
      flagset_lcopy };
    GTypeInfo info = {};
    info.value_table = &table;
    GTypeFundamentalInfo finfo = { (GTypeFundamentalFlags) (G_TYPE_FLAG_DERIVABLE | G_TYPE_FLAG_DEEP_DERIVABLE) };
    g_once_init_leave (&id, g_type_register_fundamental (g_type_fundamental_next (), "TavFlagSet", &info, &finfo, (GTypeFlags) 0));
  }
  return id;
}

// Builds the subtype name from the flags type name: "TavSeekFlags" loses its "Flags" suffix and
// becomes "TavSeekFlagset", while "TavMode" becomes "TavModeFlagset". The mutex keeps the name
// lookup and the registration together, so two threads cannot both register the same name.
GType tav_flagset_register (GType flags_type)
{
  g_return_val_if_fail (G_TYPE_IS_FLAGS (flags_type), G_TYPE_INVALID);
  static std::mutex lock;
  std::lock_guard<std::mutex> g (lock);
  const gchar *flags_name = g_type_name (flags_type);
  std::string name = flags_name;
  if (g_str_has_suffix (flags_name, "Flags"))
    name.resize (name.size () - 5);
  name += "Flagset";
  GType type = g_type_from_name (name.c_str ());
  // A repeat call returns the existing subtype; a type of that name that is not a flagset yields
  // G_TYPE_INVALID.
  if (type != G_TYPE_INVALID)
    return g_type_is_a (type, TAV_TYPE_FLAG_SET) ? type : G_TYPE_INVALID;
  GTypeInfo info = {};
  type = g_type_register_static (TAV_TYPE_FLAG_SET, name.c_str (), &info, (GTypeFlags) 0);
  g_type_set_qdata (type, flags_type_quark (), GSIZE_TO_POINTER (flags_type));
  return type;
}

// Returns G_TYPE_INVALID for a non-flagset type and also for a flagset type that carries no qdata,
// since unset qdata reads back as NULL.
GType tav_flagset_get_flags_type (GType flagset_type)
{
  if (!g_type_is_a (flagset_type, TAV_TYPE_FLAG_SET))
    return G_TYPE_INVALID;
  return (GType) GPOINTER_TO_SIZE (g_type_get_qdata (flagset_type, flags_type_quark ()));
}

// Example: flags 0x6 with mask 0x3 store flags 0x2 and mask 0x3.
void tav_value_set_flagset (GValue *value, guint flags, guint mask)
{
  g_return_if_fail (TAV_VALUE_HOLDS_FLAG_SET (value));
  // Flags outside the mask carry no meaning; keep them clear so that equal sets look equal.
  value->data[0].v_uint = flags & mask;
  value->data[1].v_uint = mask;
}

guint tav_value_get_flagset_flags (const GValue *value)
{
  g_return_val_if_fail (TAV_VALUE_HOLDS_FLAG_SET (value), 0);
  return value->data[0].v_uint;
}

guint tav_value_get_flagset_mask (const GValue *value)
{
  g_return_val_if_fail (TAV_VALUE_HOLDS_FLAG_SET (value), 0);
  return value->data[1].v_uint;
}

// The readable form lists each single-bit flag value in the mask as "+nick" or "-nick", joined by
// "/": with values a=0x1 and b=0x2, flags 0x1 and mask 0x3 give "+a/-b". With no flags type, an
// empty mask, or a mask bit that no single-bit value covers, it falls back to two 8-digit hex
// words, e.g. "00000001:00000003".
gchar *tav::flagset_serialize (const GValue *value)
{
  guint flags = tav_value_get_flagset_flags (value), mask = tav_value_get_flagset_mask (value);
  GType flags_type = tav_flagset_get_flags_type (G_VALUE_TYPE (value));
  if (flags_type && mask) {
    // The readable form, when every flag in the mask has a nick.
    auto *klass = (GFlagsClass *) g_type_class_ref (flags_type);
    GString *s = g_string_new (NULL);
    guint left = mask;
    for (guint i = 0; i < klass->n_values && left; i++) {
      const GFlagsValue *fv = &klass->values[i];
      // Skips zero and multi-bit values (v & (v - 1) is nonzero when more than one bit is set,
      // e.g. 0x6 & 0x5 = 0x4) and bits already written, so each mask bit appears once.
      if (fv->value == 0 || (fv->value & (fv->value - 1)) != 0 || !(left & fv->value))
        continue;
      if (s->len)
        g_string_append_c (s, '/');
      g_string_append_c (s, (flags & fv->value) ? '+' : '-');
      g_string_append (s, fv->value_nick);
      left &= ~fv->value;
    }
    g_type_class_unref (klass);
    // Any bit still left would be lost in the readable text, so the hex form is used instead.
    if (left == 0)
      return g_string_free (s, FALSE);
    g_string_free (s, TRUE);
  }
  return g_strdup_printf ("%08x:%08x", flags, mask);
}

// A leading hex digit selects the "flags:mask" form, which works for any flagset type; a leading
// "+" or "-" selects the nick form, which needs the type's flags class. dest must already hold a
// flagset type. Empty text matches neither form and fails.
gboolean tav::flagset_deserialize (GValue *dest, const gchar *text)
{
  gchar *end = NULL;
  if (g_ascii_isxdigit (*text)) {
    guint64 flags = g_ascii_strtoull (text, &end, 16);
    if (end == text || *end != ':' || flags > G_MAXUINT)
      return FALSE;
    const gchar *mask_text = end + 1;
    guint64 mask = g_ascii_strtoull (mask_text, &end, 16);
    // The hex-digit check on the mask rejects a leading space or sign that g_ascii_strtoull would
    // otherwise skip; each part must fit in 32 bits, and nothing may follow the mask.
    if (end == mask_text || *end != '\0' || mask > G_MAXUINT || !g_ascii_isxdigit (*mask_text))
      return FALSE;
    tav_value_set_flagset (dest, (guint) flags, (guint) mask);
    return TRUE;
  }
  GType flags_type = tav_flagset_get_flags_type (G_VALUE_TYPE (dest));
  if (!flags_type || (*text != '+' && *text != '-'))
    return FALSE;
  auto *klass = (GFlagsClass *) g_type_class_ref (flags_type);
  guint flags = 0, mask = 0;
  bool ok = true;
  gchar **parts = g_strsplit (text, "/", -1);
  // Each part sets or clears its value's bits and adds them all to the mask, so later parts win:
  // "+a/-a" leaves a clear but in the mask. Names are accepted as well as nicks, and an empty
  // part, such as one after a trailing "/", fails.
  for (gchar **part = parts; ok && *part; part++) {
    const gchar *p = *part;
    bool set = *p == '+';
    if (*p != '+' && *p != '-') {
      ok = false;
      break;
    }
    const GFlagsValue *fv = g_flags_get_value_by_nick (klass, p + 1);
    if (!fv)
      fv = g_flags_get_value_by_name (klass, p + 1);
    if (!fv) {
      ok = false;
      break;
    }
    mask |= fv->value;
    if (set)
      flags |= fv->value;
    else
      flags &= ~fv->value;
  }
  g_strfreev (parts);
  g_type_class_unref (klass);
  if (ok)
    tav_value_set_flagset (dest, flags, mask);
  return ok;
}

// Only identical flags and masks are equal; any difference is unordered, never less or greater.
// Because flags are stored masked, two sets that agree on their masked bits compare equal.
TavValueCompareResult tav::flagset_compare (const GValue *value1, const GValue *value2)
{
  return tav_value_get_flagset_flags (value1) == tav_value_get_flagset_flags (value2) &&
      tav_value_get_flagset_mask (value1) == tav_value_get_flagset_mask (value2) ? TAV_VALUE_EQUAL : TAV_VALUE_UNORDERED;
}

// Two sets conflict only on a bit that both masks constrain and whose flag differs. Example:
// f1=0x1 m1=0x3 and f2=0x1 m2=0x5 agree, giving flags 0x1 and mask 0x7, while f2=0x0 m2=0x1
// conflicts on bit 0x1. ORing the flags is correct because each is clear outside its own mask and
// the shared bits agree.
gboolean tav::flagset_intersect (GValue *dest, const GValue *value1, const GValue *value2)
{
  guint f1 = tav_value_get_flagset_flags (value1), m1 = tav_value_get_flagset_mask (value1);
  guint f2 = tav_value_get_flagset_flags (value2), m2 = tav_value_get_flagset_mask (value2);
  if ((f1 ^ f2) & m1 & m2)
    return FALSE;
  // With a NULL dest only the test runs; otherwise dest takes value1's type and must not already
  // be initialised.
  if (dest) {
    g_value_init (dest, G_VALUE_TYPE (value1));
    tav_value_set_flagset (dest, f1 | f2, m1 | m2);
  }
  return TRUE;
}
