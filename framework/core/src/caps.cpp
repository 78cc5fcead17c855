// TavCaps: a list of structures (or ANY), with set operations and text form.
#include "priv.h"

namespace {
// The TavCaps must stay the first member, because impl() and the mini object callbacks cast a
// TavCaps or TavMiniObject pointer straight to CapsImpl. An ANY caps keeps no structures:
// tav_caps_append_structure frees what it is given, and tav_caps_append clears the list when it
// sets the flag.
struct CapsImpl {
  TavCaps caps;
  bool any;
  std::vector<TavStructure *> structures;
};

// Valid only for caps made by caps_new, which hands out the address of the embedded first member.
CapsImpl *impl (const TavCaps *caps) { return (CapsImpl *) caps; }

// Free callback given to the mini object in caps_new. It frees every owned structure before
// deleting the impl, since the vector holds raw pointers.
void caps_free (TavMiniObject *obj)
{
  CapsImpl *c = (CapsImpl *) obj;
  for (TavStructure *s : c->structures)
    tav_structure_free (s);
  delete c;
}

// Deep copy: the ANY flag comes from the constructor and each structure is copied, so source and
// copy never share a structure.
TavMiniObject *caps_copy (const TavMiniObject *obj)
{
  const CapsImpl *src = (const CapsImpl *) obj;
  TavCaps *dst = src->any ? tav_caps_new_any () : tav_caps_new_empty ();
  for (TavStructure *s : src->structures)
    impl (dst)->structures.push_back (tav_structure_copy (s));
  return (TavMiniObject *) dst;
}

TavCaps *caps_new (bool any)
{
  auto *c = new CapsImpl ();
  c->any = any;
  // caps_copy and caps_free are the only places that know the real layout, so copying or releasing
  // through the mini object API always reaches them.
  tav_mini_object_init (&c->caps.mini_object, 0, TAV_TYPE_CAPS, caps_copy, caps_free);
  return &c->caps;
}
} // namespace

TAV_DEFINE_MINI_OBJECT_TYPE (TavCaps, tav_caps)

TavCaps *tav_caps_new_empty (void) { return caps_new (false); }
TavCaps *tav_caps_new_any (void) { return caps_new (true); }

// If the structure cannot be made, the caller still gets an empty caps, never NULL.
TavCaps *tav_caps_new_empty_simple (const char *media_type)
{
  TavCaps *caps = caps_new (false);
  TavStructure *s = tav_structure_new_empty (media_type);
  if (s)
    tav_caps_append_structure (caps, s);
  return caps;
}

// The variable arguments are read only by tav_structure_new_valist. A failed structure gives an
// empty caps, as above.
TavCaps *tav_caps_new_simple (const char *media_type, const char *fieldname, ...)
{
  TavCaps *caps = caps_new (false);
  va_list args;
  va_start (args, fieldname);
  TavStructure *s = tav_structure_new_valist (media_type, fieldname, args);
  va_end (args);
  if (s)
    tav_caps_append_structure (caps, s);
  return caps;
}

// The argument list must end with NULL. The caps takes ownership of every structure passed.
TavCaps *tav_caps_new_full (TavStructure *struct1, ...)
{
  TavCaps *caps = caps_new (false);
  va_list args;
  va_start (args, struct1);
  for (TavStructure *s = struct1; s; s = va_arg (args, TavStructure *))
    tav_caps_append_structure (caps, s);
  va_end (args);
  return caps;
}

static bool is_caps_keyword (const gchar *word)
{
  return strcmp (word, "ANY") == 0 || strcmp (word, "EMPTY") == 0 || strcmp (word, "NONE") == 0;
}

// Returns NULL for whitespace-only text and for any structure that fails to parse; "EMPTY" and
// "NONE" give an empty caps. Example: "  ANY ; " is stripped to "ANY ;", then trimmed to n = 3, so
// "ANY" matches and yields ANY caps.
TavCaps *tav_caps_from_string (const gchar *string)
{
  g_return_val_if_fail (string != NULL, NULL);
  gchar *copy = g_strstrip (g_strdup (string));
  // A keyword alone may end with the separator of structures ("EMPTY;").
  gsize n = strlen (copy);
  // Trailing ';' and spaces are only measured here. The text is cut only when the trimmed form is
  // a keyword, so "video/x-raw;" keeps its ';' for the structure parser.
  while (n > 0 && (copy[n - 1] == ';' || g_ascii_isspace (copy[n - 1])))
    n--;
  if (is_caps_keyword (std::string (copy, n).c_str ()))
    copy[n] = '\0';
  if (strcmp (copy, "ANY") == 0) {
    g_free (copy);
    return tav_caps_new_any ();
  }
  if (strcmp (copy, "EMPTY") == 0 || strcmp (copy, "NONE") == 0 || *copy == '\0') {
    // Read before the free, because copy is released on the next line.
    bool empty_text = *copy == '\0';
    g_free (copy);
    return empty_text ? NULL : tav_caps_new_empty ();
  }
  TavCaps *caps = tav_caps_new_empty ();
  const gchar *p = copy;
  // Each pass parses one structure starting at p and continues from end, where parsing stopped.
  // One failure discards every structure read so far.
  while (*p) {
    gchar *end = NULL;
    TavStructure *s = tav_structure_from_string (p, &end);
    // A structure named like a keyword would be written as the keyword
    // ("ANY," as "ANY") and read back as other caps.
    if (s && is_caps_keyword (tav_structure_get_name (s))) {
      tav_structure_free (s);
      s = NULL;
    }
    if (!s) {
      tav_caps_unref (caps);
      g_free (copy);
      return NULL;
    }
    tav_caps_append_structure (caps, s);
    p = end;
    while (g_ascii_isspace (*p))
      p++;
  }
  g_free (copy);
  return caps;
}

// Writes "ANY", "EMPTY" or the structures joined by "; ", which are all forms tav_caps_from_string
// reads back. The caller frees the result.
gchar *tav_caps_to_string (const TavCaps *caps)
{
  g_return_val_if_fail (caps != NULL, NULL);
  if (impl (caps)->any)
    return g_strdup ("ANY");
  if (impl (caps)->structures.empty ())
    return g_strdup ("EMPTY");
  GString *s = g_string_new (NULL);
  for (TavStructure *st : impl (caps)->structures) {
    // The separator is added only once text already exists, so it falls between items and never
    // before the first.
    if (s->len)
      g_string_append (s, "; ");
    gchar *t = tav_structure_to_string (st);
    g_string_append (s, t);
    g_free (t);
  }
  return g_string_free (s, FALSE);
}

TavCaps *tav_caps_ref (TavCaps *caps) { return (TavCaps *) tav_mini_object_ref (TAV_MINI_OBJECT (caps)); }
void tav_caps_unref (TavCaps *caps) { tav_mini_object_unref (TAV_MINI_OBJECT (caps)); }
// Goes through caps_copy, so the result owns fresh copies of the structures.
TavCaps *tav_caps_copy (const TavCaps *caps) { return (TavCaps *) tav_mini_object_copy (TAV_MINI_OBJECT_CAST (caps)); }
TavCaps *tav_caps_make_writable (TavCaps *caps) { return (TavCaps *) tav_mini_object_make_writable (TAV_MINI_OBJECT (caps)); }
gboolean tav_caps_replace (TavCaps **old_caps, TavCaps *new_caps)
{
  return tav_mini_object_replace ((TavMiniObject **) old_caps, (TavMiniObject *) new_caps);
}
gboolean tav_caps_take (TavCaps **old_caps, TavCaps *new_caps)
{
  return tav_mini_object_take ((TavMiniObject **) old_caps, (TavMiniObject *) new_caps);
}

// ANY and EMPTY both report 0; use tav_caps_is_any to tell them apart.
guint tav_caps_get_size (const TavCaps *caps)
{
  g_return_val_if_fail (caps != NULL, 0);
  return impl (caps)->structures.size ();
}

// The structure stays owned by the caps. An out-of-range index gives NULL.
TavStructure *tav_caps_get_structure (const TavCaps *caps, guint index)
{
  g_return_val_if_fail (caps != NULL, NULL);
  g_return_val_if_fail (index < impl (caps)->structures.size (), NULL);
  return impl (caps)->structures[index];
}

// Takes ownership. For ANY caps the structure is freed at once, because ANY already covers it.
void tav_caps_append_structure (TavCaps *caps, TavStructure *structure)
{
  g_return_if_fail (caps != NULL && structure != NULL);
  if (impl (caps)->any) {
    tav_structure_free (structure);
    return;
  }
  impl (caps)->structures.push_back (structure);
}

void tav_caps_remove_structure (TavCaps *caps, guint idx)
{
  auto &v = impl (caps)->structures;
  g_return_if_fail (idx < v.size ());
  tav_structure_free (v[idx]);
  v.erase (v.begin () + idx);
}

// Consumes caps2. Its structures are copied into caps1, so they survive the unref below. Unlike
// tav_caps_merge, nothing is deduplicated. An ANY caps2 turns caps1 into ANY.
void tav_caps_append (TavCaps *caps1, TavCaps *caps2)
{
  g_return_if_fail (caps1 && caps2);
  if (impl (caps2)->any) {
    for (TavStructure *s : impl (caps1)->structures)
      tav_structure_free (s);
    impl (caps1)->structures.clear ();
    impl (caps1)->any = true;
  } else {
    for (TavStructure *s : impl (caps2)->structures)
      tav_caps_append_structure (caps1, tav_structure_copy (s));
  }
  tav_caps_unref (caps2);
}

// Consumes both arguments; callers must keep the returned caps, which may be caps2 or a writable
// copy of caps1. A caps2 structure is skipped when it is a subset of one already in caps1.
// Example: merging {broad A} with {narrow A, B} gives {broad A, B}.
TavCaps *tav_caps_merge (TavCaps *caps1, TavCaps *caps2)
{
  g_return_val_if_fail (caps1 && caps2, caps1);
  if (impl (caps1)->any) {
    tav_caps_unref (caps2);
    return caps1;
  }
  if (impl (caps2)->any) {
    tav_caps_unref (caps1);
    return caps2;
  }
  caps1 = tav_caps_make_writable (caps1);
  for (TavStructure *s : impl (caps2)->structures) {
    bool dup = false;
    // caps1 grows inside the outer loop, so later caps2 structures are also checked against
    // earlier ones added from caps2.
    for (TavStructure *e : impl (caps1)->structures)
      if (tav_structure_is_subset (s, e)) {
        dup = true;
        break;
      }
    if (!dup)
      impl (caps1)->structures.push_back (tav_structure_copy (s));
  }
  tav_caps_unref (caps2);
  return caps1;
}

// Applies to every structure; ANY and EMPTY caps are left unchanged.
void tav_caps_set_value (TavCaps *caps, const char *field, const GValue *value)
{
  for (TavStructure *s : impl (caps)->structures)
    tav_structure_set_value (s, field, value);
}

void tav_caps_set_simple (TavCaps *caps, const char *field, ...)
{
  for (TavStructure *s : impl (caps)->structures) {
    va_list args;
    // A va_list cannot be reused once read, so it is restarted for each structure.
    va_start (args, field);
    tav_structure_set_valist (s, field, args);
    va_end (args);
  }
}

gboolean tav_caps_is_any (const TavCaps *caps) { return caps && impl (caps)->any; }
// NULL counts as neither ANY nor empty.
gboolean tav_caps_is_empty (const TavCaps *caps) { return caps && !impl (caps)->any && impl (caps)->structures.empty (); }

// TRUE only for exactly one structure whose every field value is fixed; a structure with no fields
// counts as fixed. ANY and EMPTY give FALSE.
gboolean tav_caps_is_fixed (const TavCaps *caps)
{
  if (impl (caps)->any || impl (caps)->structures.size () != 1)
    return FALSE;
  TavStructure *s = impl (caps)->structures[0];
  for (gint i = 0; i < tav_structure_n_fields (s); i++)
    if (!tav_value_is_fixed (tav_structure_get_value (s, tav_structure_nth_field_name (s, i))))
      return FALSE;
  return TRUE;
}

// Each subset structure must fit inside a single superset structure. EMPTY is a subset of
// anything, and ANY is a subset only of ANY.
gboolean tav_caps_is_subset (const TavCaps *subset, const TavCaps *superset)
{
  if (impl (superset)->any)
    return TRUE;
  if (impl (subset)->any)
    return FALSE;
  for (TavStructure *s : impl (subset)->structures) {
    bool found = false;
    for (TavStructure *sup : impl (superset)->structures)
      if (tav_structure_is_subset (s, sup)) {
        found = true;
        break;
      }
    if (!found)
      return FALSE;
  }
  return TRUE;
}

gboolean tav_caps_is_equal (const TavCaps *caps1, const TavCaps *caps2)
{
  g_return_val_if_fail (caps1 && caps2, FALSE);
  if (caps1 == caps2)
    return TRUE;
  // Mutual subsets, so order and redundant entries are ignored: {A, B} equals {B, A}.
  return tav_caps_is_subset (caps1, caps2) && tav_caps_is_subset (caps2, caps1);
}

gboolean tav_caps_can_intersect (const TavCaps *caps1, const TavCaps *caps2)
{
  g_return_val_if_fail (caps1 && caps2, FALSE);
  // ANY meets anything that is not empty, including another ANY.
  if (impl (caps1)->any)
    return !tav_caps_is_empty (caps2);
  if (impl (caps2)->any)
    return !tav_caps_is_empty (caps1);
  for (TavStructure *a : impl (caps1)->structures)
    for (TavStructure *b : impl (caps2)->structures)
      if (tav_structure_can_intersect (a, b))
        return TRUE;
  return FALSE;
}

// Does not consume its arguments. With one side ANY it returns a new reference to the other side
// itself, not a copy.
TavCaps *tav_caps_intersect (TavCaps *caps1, TavCaps *caps2)
{
  g_return_val_if_fail (caps1 && caps2, NULL);
  if (impl (caps1)->any)
    return tav_caps_ref (caps2);
  if (impl (caps2)->any)
    return tav_caps_ref (caps1);
  TavCaps *result = tav_caps_new_empty ();
  // The first caps' order of preference wins.
  for (TavStructure *a : impl (caps1)->structures)
    for (TavStructure *b : impl (caps2)->structures) {
      TavStructure *s = tav_structure_intersect (a, b);
      if (!s)
        continue;
      bool dup = false;
      for (TavStructure *e : impl (result)->structures)
        if (tav_structure_is_subset (s, e)) {
          dup = true;
          break;
        }
      if (dup)
        tav_structure_free (s);
      else
        impl (result)->structures.push_back (s);
    }
  return result;
}

// Consumes caps and returns a writable caps. Only the first structure is kept and fixated. EMPTY
// stays empty and ANY stays ANY, since neither has a structure.
TavCaps *tav_caps_fixate (TavCaps *caps)
{
  g_return_val_if_fail (caps != NULL, NULL);
  caps = tav_caps_make_writable (caps);
  auto &v = impl (caps)->structures;
  while (v.size () > 1) {
    tav_structure_free (v.back ());
    v.pop_back ();
  }
  if (!v.empty ())
    tav_structure_fixate (v[0]);
  return caps;
}

// Parses lazily on first use. A failed parse is not cached, so it is retried and reported on each
// call.
TavCaps *tav_static_caps_get (TavStaticCaps *static_caps)
{
  g_return_val_if_fail (static_caps != NULL, NULL);
  TavCaps *caps = (TavCaps *) g_atomic_pointer_get (&static_caps->caps);
  if (caps == NULL) {
    TavCaps *parsed = tav_caps_from_string (static_caps->string);
    if (parsed == NULL) {
      g_critical ("Could not read static caps \"%s\"", static_caps->string);
      return NULL;
    }
    // When two threads parse at once, only one pointer is installed; the other parse is dropped.
    if (!g_atomic_pointer_compare_and_exchange (&static_caps->caps, NULL, parsed))
      tav_caps_unref (parsed);
    // Read again so a thread that lost the race returns the installed caps. The static keeps its
    // own reference and the caller gets a new one.
    caps = (TavCaps *) g_atomic_pointer_get (&static_caps->caps);
  }
  return tav_caps_ref (caps);
}
