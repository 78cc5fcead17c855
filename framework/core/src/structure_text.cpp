// The text form of structures and values: "name, field=(type)value, ...",
// written by tav_structure_to_string and read back by its parser.
#include "structure_private.h"

// Pairs a type word, as written inside "(...)" in the text form, with a function that returns its
// GType. Functions are stored rather than GType values because the ids of registered types such as
// fraction only exist once their get_type function has been called.
struct TypeName {
  const gchar *name;
  GType (*type) ();
};

// These wrappers give the fundamental types the same function shape as the get_type functions
// stored in the table.
static GType t_int () { return G_TYPE_INT; }
static GType t_uint () { return G_TYPE_UINT; }
static GType t_int64 () { return G_TYPE_INT64; }
static GType t_uint64 () { return G_TYPE_UINT64; }
static GType t_double () { return G_TYPE_DOUBLE; }
static GType t_float () { return G_TYPE_FLOAT; }
static GType t_boolean () { return G_TYPE_BOOLEAN; }
static GType t_string () { return G_TYPE_STRING; }

// Lookup is an exact, case-sensitive match tried in table order. Several aliases map to one type:
// "i", "int" and "gint64"-style spellings each resolve to the same GType as their long form.
static const TypeName type_names[] = {
  { "int", t_int }, { "i", t_int }, { "uint", t_uint }, { "u", t_uint },
  { "int64", t_int64 }, { "uint64", t_uint64 }, { "guint64", t_uint64 }, { "gint64", t_int64 },
  { "double", t_double }, { "d", t_double }, { "float", t_float }, { "f", t_float },
  { "boolean", t_boolean }, { "bool", t_boolean }, { "b", t_boolean },
  { "string", t_string }, { "str", t_string }, { "s", t_string },
  { "fraction", tav_fraction_get_type }, { "structure", tav_structure_get_type },
  { "caps", tav_caps_get_type }, { "flagset", tav_flagset_get_type },
};

// Gives the tag written before a serialized value. Ranges are named by the type of their bounds,
// so the tag before a range names the type its two bounds are read back as. Any other type falls
// back to its GLib type name, which type_from_name can find again through g_type_from_name.
const gchar *tav::value_type_name (GType type)
{
  if (type == G_TYPE_INT || type == TAV_TYPE_INT_RANGE) return "int";
  if (type == G_TYPE_UINT) return "uint";
  if (type == G_TYPE_INT64 || type == TAV_TYPE_INT64_RANGE) return "int64";
  if (type == G_TYPE_UINT64) return "uint64";
  if (type == G_TYPE_DOUBLE || type == TAV_TYPE_DOUBLE_RANGE) return "double";
  if (type == G_TYPE_FLOAT) return "float";
  if (type == G_TYPE_BOOLEAN) return "boolean";
  if (type == G_TYPE_STRING) return "string";
  if (type == TAV_TYPE_FRACTION || type == TAV_TYPE_FRACTION_RANGE) return "fraction";
  if (type == TAV_TYPE_STRUCTURE) return "structure";
  if (type == TAV_TYPE_CAPS) return "caps";
  return g_type_name (type);
}

// Checks the alias table first, then the GLib type registry. An unknown name yields
// G_TYPE_INVALID, which value() treats as a failed tag.
static GType type_from_name (const gchar *name)
{
  for (const TypeName &tn : type_names)
    if (strcmp (tn.name, name) == 0)
      return tn.type ();
  return g_type_from_name (name);
}

// Lists and arrays take the tag of their first item, recursively, so a list of lists of ints is
// tagged "int". An empty list or array yields NULL, and its field is then written with no tag.
const gchar *tav::value_items_type_name (const GValue *v)
{
  GType t = G_VALUE_TYPE (v);
  if ((t == TAV_TYPE_LIST || t == TAV_TYPE_ARRAY) && tav_value_list_get_size (v) > 0)
    return value_items_type_name (tav_value_list_get_value (v, 0));
  if (t == TAV_TYPE_LIST || t == TAV_TYPE_ARRAY)
    return NULL;
  return tav::value_type_name (t);
}

// Writes the structure name, then ", field=(type)value" for each field in stored order. A
// structure named "s" with an int field "w" gives "s, w=(int)" followed by the serialized value.
// The caller frees the result with g_free.
gchar *tav_structure_to_string (const TavStructure *structure)
{
  g_return_val_if_fail (structure != NULL, NULL);
  GString *s = g_string_new (g_quark_to_string (structure->name));
  for (const tav::StructureField &f : structure->fields) {
    gchar *v = tav_value_serialize (&f.value);
    // A value that cannot be serialized is written as the bare word NULL. The reader turns that
    // word back into a NULL string only when the field is read as a string.
    if (v == NULL)
      v = g_strdup_printf ("NULL");
    const gchar *tn = tav::value_items_type_name (&f.value);
    if (tn)
      g_string_append_printf (s, ", %s=(%s)%s", g_quark_to_string (f.name), tn, v);
    else
      g_string_append_printf (s, ", %s=%s", g_quark_to_string (f.name), v);
    g_free (v);
  }
  // Passing FALSE keeps the character data and hands it to the caller as a newly allocated string.
  return g_string_free (s, FALSE);
}

namespace {

// Recursive-descent reader of values in the structure text form.
struct Reader {
  // Cursor into the caller's text. Every method advances it past what it consumed, and callers
  // read it afterwards to see where parsing stopped.
  const gchar *p;

  void skip_ws () { while (g_ascii_isspace (*p)) p++; }

  // A bare word: letters, digits and _-+/:. characters.
  std::string word ()
  {
    // Stops at the first character outside the set, which here also includes '*'. For "320, h" it
    // returns "320" and leaves p on the comma; with no matching character it returns an empty
    // string.
    const gchar *start = p;
    while (*p && (g_ascii_isalnum (*p) || strchr ("_-+/:.*", *p)))
      p++;
    return std::string (start, p - start);
  }

  // Appends a double-quoted string to out, with a backslash making the next character literal, so
  // "a\"b" yields a"b. It returns false when p is not on a quote or the closing quote is missing,
  // leaving p where it stopped.
  bool quoted (std::string &out)
  {
    if (*p != '"')
      return false;
    p++;
    while (*p && *p != '"') {
      if (*p == '\\' && p[1])
        p++;
      out += *p++;
    }
    if (*p != '"')
      return false;
    p++;
    return true;
  }

  // Converts text to @type (G_TYPE_INVALID: guess).
  static bool convert (GValue *dest, const std::string &text, GType type, bool was_quoted)
  {
    // With no type, unquoted text is tried as int, then double, then fraction, then boolean, and
    // the first success wins. So "3" becomes an int, "3.5" a double, "3/4" a fraction, "yes" a
    // boolean, and "abc" falls through to a string.
    if (type == G_TYPE_INVALID) {
      if (!was_quoted) {
        for (GType t : { (GType) G_TYPE_INT, (GType) G_TYPE_DOUBLE, TAV_TYPE_FRACTION, (GType) G_TYPE_BOOLEAN }) {
          g_value_init (dest, t);
          if (convert_typed (dest, text))
            return true;
          // Each failed attempt is unset so dest can be initialised to the next candidate type.
          g_value_unset (dest);
        }
      }
      g_value_init (dest, G_TYPE_STRING);
      g_value_set_string (dest, text.c_str ());
      return true;
    }
    // dest must be uninitialised on entry. On failure it is left unset again, so the caller can
    // retry with another type or simply drop it.
    g_value_init (dest, type);
    // A quoted "NULL" is that text; only the bare word stands for no string.
    if (type == G_TYPE_STRING && was_quoted) {
      g_value_set_string (dest, text.c_str ());
      return true;
    }
    if (convert_typed (dest, text))
      return true;
    g_value_unset (dest);
    return false;
  }

  // dest must already be initialised to the target type. The switch dispatches on the fundamental
  // type, so derived enum and flags types reach their cases; this library's boxed types are then
  // matched by exact type. On bad text it returns false without setting dest.
  static bool convert_typed (GValue *dest, const std::string &text)
  {
    const gchar *s = text.c_str ();
    gchar *end = NULL;
    GType t = G_VALUE_TYPE (dest);
    switch (G_TYPE_FUNDAMENTAL (t)) {
      case G_TYPE_INT:
      case G_TYPE_LONG:
      case G_TYPE_INT64:
      case G_TYPE_CHAR: {
        // Empty text is rejected before parsing, since strtoll would read it as 0, and trailing
        // characters also fail, so "12px" is not an int. Base 0 accepts hexadecimal, so "0x10"
        // gives 16.
        if (*s == '\0') return false;
        gint64 v = g_ascii_strtoll (s, &end, 0);
        if (*end) return false;
        if (G_TYPE_FUNDAMENTAL (t) == G_TYPE_INT) {
          // Int results are bounds-checked: "3000000000" fails for int but parses for int64.
          if (v < G_MININT || v > G_MAXINT) return false;
          g_value_set_int (dest, (gint) v);
        } else if (G_TYPE_FUNDAMENTAL (t) == G_TYPE_LONG) {
          g_value_set_long (dest, (glong) v);
        } else if (G_TYPE_FUNDAMENTAL (t) == G_TYPE_CHAR) {
          g_value_set_schar (dest, (gint8) v);
        } else {
          g_value_set_int64 (dest, v);
        }
        return true;
      }
      case G_TYPE_UINT:
      case G_TYPE_ULONG:
      case G_TYPE_UINT64:
      case G_TYPE_UCHAR: {
        // A leading '-' is refused explicitly, so negative text can never become a large unsigned
        // value.
        if (*s == '\0' || *s == '-') return false;
        guint64 v = g_ascii_strtoull (s, &end, 0);
        if (*end) return false;
        if (G_TYPE_FUNDAMENTAL (t) == G_TYPE_UINT) {
          // Values above G_MAXUINT fail for uint but are kept as they are for uint64.
          if (v > G_MAXUINT) return false;
          g_value_set_uint (dest, (guint) v);
        } else if (G_TYPE_FUNDAMENTAL (t) == G_TYPE_ULONG) {
          g_value_set_ulong (dest, (gulong) v);
        } else if (G_TYPE_FUNDAMENTAL (t) == G_TYPE_UCHAR) {
          g_value_set_uchar (dest, (guint8) v);
        } else {
          g_value_set_uint64 (dest, v);
        }
        return true;
      }
      case G_TYPE_DOUBLE:
      case G_TYPE_FLOAT: {
        if (*s == '\0') return false;
        // g_ascii_strtod ignores the locale, so the decimal separator is always '.', matching the
        // text form.
        gdouble v = g_ascii_strtod (s, &end);
        if (*end) return false;
        if (G_TYPE_FUNDAMENTAL (t) == G_TYPE_DOUBLE)
          g_value_set_double (dest, v);
        else
          g_value_set_float (dest, (gfloat) v);
        return true;
      }
      case G_TYPE_BOOLEAN: {
        // Matching is case-insensitive, so "TRUE" and "Yes" both give TRUE. During untyped
        // guessing, "1" and "0" have already been taken as ints before this case is tried.
        static const char *yes[] = { "true", "yes", "t", "1" }, *no[] = { "false", "no", "f", "0" };
        for (const char *y : yes)
          if (g_ascii_strcasecmp (s, y) == 0) { g_value_set_boolean (dest, TRUE); return true; }
        for (const char *n : no)
          if (g_ascii_strcasecmp (s, n) == 0) { g_value_set_boolean (dest, FALSE); return true; }
        return false;
      }
      case G_TYPE_STRING:
        // Only the exact, case-sensitive word NULL maps to a NULL string; "null" stays as text.
        g_value_set_string (dest, g_strcmp0 (s, "NULL") == 0 ? NULL : s);
        return true;
      case G_TYPE_ENUM: {
        // Tries the full name, then the nick, then a number that must be a registered value. For
        // TavState, both "paused" and "TAV_STATE_PAUSED" match. The class is referenced for the
        // lookups and released before returning.
        GEnumClass *klass = (GEnumClass *) g_type_class_ref (t);
        GEnumValue *ev = g_enum_get_value_by_name (klass, s);
        if (!ev) ev = g_enum_get_value_by_nick (klass, s);
        if (!ev) {
          gint64 n = g_ascii_strtoll (s, &end, 0);
          if (*s && !*end) ev = g_enum_get_value (klass, (gint) n);
        }
        if (ev) g_value_set_enum (dest, ev->value);
        g_type_class_unref (klass);
        return ev != NULL;
      }
      case G_TYPE_FLAGS: {
        GFlagsClass *klass = (GFlagsClass *) g_type_class_ref (t);
        guint flags = 0;
        // Empty text fails. Parts are split on '+' or '|', and blank parts left by doubled
        // separators are skipped. Each part must be a flag name, a nick or a number;
        // "states+media-type" ORs both flags. One unknown part fails the whole value, and dest
        // stays unset.
        bool ok = *s != '\0';
        gchar **parts = g_strsplit_set (s, "+|", -1);
        for (gchar **part = parts; ok && *part; part++) {
          gchar *name = g_strstrip (*part);
          if (*name == '\0') continue;
          GFlagsValue *fv = g_flags_get_value_by_name (klass, name);
          if (!fv) fv = g_flags_get_value_by_nick (klass, name);
          if (fv) {
            flags |= fv->value;
          } else {
            guint64 n = g_ascii_strtoull (name, &end, 0);
            if (*end) ok = false; else flags |= (guint) n;
          }
        }
        g_strfreev (parts);
        g_type_class_unref (klass);
        if (ok) g_value_set_flags (dest, flags);
        return ok;
      }
      default:
        break;
    }
    // Flag sets are matched by fundamental type, so types derived from it are handled here as
    // well.
    if (G_TYPE_FUNDAMENTAL (t) == TAV_TYPE_FLAG_SET)
      return tav::flagset_deserialize (dest, s);
    // Fraction text is "n" or "n/d" in decimal. "3" gives 3/1, "30000/1001" passes 30000 and 1001
    // to the setter, and a zero or missing denominator fails.
    if (t == TAV_TYPE_FRACTION) {
      gint64 n = g_ascii_strtoll (s, &end, 10);
      if (end == s) return false;
      gint64 d = 1;
      if (*end == '/') {
        const gchar *ds = end + 1;
        d = g_ascii_strtoll (ds, &end, 10);
        if (end == ds || d == 0) return false;
      }
      if (*end) return false;
      tav_value_set_fraction (dest, (gint) n, (gint) d);
      return true;
    }
    if (t == TAV_TYPE_CAPS) {
      // The text is parsed as a whole caps description; a NULL result fails the conversion.
      // take_boxed hands ownership of the new object to dest.
      TavCaps *caps = tav_caps_from_string (s);
      if (!caps) return false;
      g_value_take_boxed (dest, caps);
      return true;
    }
    if (t == TAV_TYPE_STRUCTURE) {
      // new_from_string rejects trailing text, so "a, x=1; b" fails here.
      TavStructure *st = tav_structure_new_from_string (s);
      if (!st) return false;
      g_value_take_boxed (dest, st);
      return true;
    }
    // A string vector is split on commas, and each item is trimmed in place, so " a, b " gives "a"
    // and "b". Any text is accepted.
    if (G_VALUE_HOLDS (dest, G_TYPE_STRV)) {
      gchar **strv = g_strsplit (s, ",", -1);
      for (gchar **x = strv; *x; x++) g_strstrip (*x);
      g_value_take_boxed (dest, strv);
      return true;
    }
    return false;
  }

  // value := '(' type ')' value | '[' v ',' v ']' | '{' v, ... '}' | '<' ... '>' | "quoted" | word
  bool value (GValue *dest, GType type)
  {
    // Dispatches on the first non-space character: '(' for a type tag, '[' for a range, '{' for a
    // list, '<' for an array, '"' for quoted text, and otherwise a bare word. type is the expected
    // type, or G_TYPE_INVALID to guess, and it carries down into nested items.
    skip_ws ();
    if (*p == '(') {
      // The tag ends at the first ')', and its trimmed text is looked up. "(int)5" reads 5 as an
      // int, overriding any type passed in, and an unknown tag fails.
      const gchar *close = strchr (p, ')');
      if (!close) return false;
      std::string tn (p + 1, close - p - 1);
      GType t = type_from_name (g_strstrip ((gchar *) tn.data ()));
      if (t == G_TYPE_INVALID) return false;
      p = close + 1;
      return value (dest, t);
    }
    if (*p == '[') {
      p++;
      // Both bounds must have the same type. When no type was given, the second bound is read with
      // the first bound's type. So "[1, 10]" gives an int range, while "[1, 2.5]" fails because
      // 2.5 cannot convert to int.
      GValue lo = G_VALUE_INIT, hi = G_VALUE_INIT;
      if (!value (&lo, type)) return false;
      skip_ws ();
      if (*p != ',') { g_value_unset (&lo); return false; }
      p++;
      if (!value (&hi, type == G_TYPE_INVALID ? G_VALUE_TYPE (&lo) : type)) { g_value_unset (&lo); return false; }
      skip_ws ();
      bool ok = *p == ']';
      p++;
      GType lt = G_VALUE_TYPE (&lo);
      if (ok && lt != G_VALUE_TYPE (&hi)) ok = false;
      // A range runs upwards: one whose end lies below its start holds nothing.
      if (ok && tav_value_compare (&lo, &hi) == TAV_VALUE_GREATER_THAN) ok = false;
      if (ok) {
        // Only int, int64, double and fraction bounds form a range; string bounds, for example,
        // fail. "[1/2, 3/4]" yields a fraction range.
        if (lt == G_TYPE_INT) {
          g_value_init (dest, TAV_TYPE_INT_RANGE);
          tav_value_set_int_range (dest, g_value_get_int (&lo), g_value_get_int (&hi));
        } else if (lt == G_TYPE_INT64) {
          g_value_init (dest, TAV_TYPE_INT64_RANGE);
          tav_value_set_int64_range (dest, g_value_get_int64 (&lo), g_value_get_int64 (&hi));
        } else if (lt == G_TYPE_DOUBLE) {
          g_value_init (dest, TAV_TYPE_DOUBLE_RANGE);
          tav_value_set_double_range (dest, g_value_get_double (&lo), g_value_get_double (&hi));
        } else if (lt == TAV_TYPE_FRACTION) {
          g_value_init (dest, TAV_TYPE_FRACTION_RANGE);
          tav_value_set_fraction_range_full (dest, tav_value_get_fraction_numerator (&lo), tav_value_get_fraction_denominator (&lo),
              tav_value_get_fraction_numerator (&hi), tav_value_get_fraction_denominator (&hi));
        } else {
          ok = false;
        }
      }
      // Both bounds are temporaries; their numbers were passed by value to the range setters
      // above.
      g_value_unset (&lo);
      g_value_unset (&hi);
      return ok;
    }
    if (*p == '{' || *p == '<') {
      gchar close = *p == '{' ? '}' : '>';
      // dest is initialised before any item is read, so every failure path below must unset it.
      // "{}" yields an empty list.
      g_value_init (dest, *p == '{' ? TAV_TYPE_LIST : TAV_TYPE_ARRAY);
      p++;
      skip_ws ();
      if (*p == close) { p++; return true; }
      for (;;) {
        GValue item = G_VALUE_INIT;
        // The expected type applies to every item, so "(int){1, 2}" makes a list of ints, while
        // untyped items each guess their own type.
        if (!value (&item, type)) { g_value_unset (dest); return false; }
        if (close == '}')
          tav_value_list_append_value (dest, &item);
        else
          tav_value_array_append_value (dest, &item);
        g_value_unset (&item);
        skip_ws ();
        if (*p == ',') { p++; continue; }
        if (*p == close) { p++; return true; }
        g_value_unset (dest);
        return false;
      }
    }
    // A quoted value keeps its spaces and sets was_quoted, so convert never guesses a non-string
    // type from it. An empty bare word means no value was present, as in "w=" or "w=,".
    std::string text;
    bool was_quoted = false;
    if (*p == '"') {
      if (!quoted (text)) return false;
      was_quoted = true;
    } else {
      text = word ();
      if (text.empty ()) return false;
    }
    return convert (dest, text, type, was_quoted);
  }

  // structure := name (',' field '=' value)*  — stops before ';' or end.
  TavStructure *structure ()
  {
    // Reads a bare or quoted name, validates it, then reads each ", field=value" pair, guessing
    // the type of any untagged value. It stops at the first non-comma and leaves p there for the
    // caller.
    skip_ws ();
    std::string name;
    if (*p == '"') {
      if (!quoted (name)) return NULL;
    } else {
      name = word ();
    }
    if (!tav::structure_name_is_valid (name.c_str ())) return NULL;
    // The caller owns the result; every failure below frees it before returning NULL.
    TavStructure *s = tav_structure_new_empty (name.c_str ());
    for (;;) {
      skip_ws ();
      if (*p != ',') break;
      p++;
      skip_ws ();
      // A trailing comma before the end is tolerated.
      if (*p == '\0' || *p == ';') break;
      std::string field = word ();
      if (field.empty ()) { tav_structure_free (s); return NULL; }
      skip_ws ();
      if (*p != '=') { tav_structure_free (s); return NULL; }
      p++;
      GValue v = G_VALUE_INIT;
      if (!value (&v, G_TYPE_INVALID)) { tav_structure_free (s); return NULL; }
      tav_structure_take_value (s, field.c_str (), &v);
    }
    return s;
  }
};

} // namespace

// Parses one structure from the start of string. It sets *end past that structure and past one
// ';', so "a; b" can be read in a loop. On failure, *end shows how far the reader got.
TavStructure *tav_structure_from_string (const gchar *string, gchar **end)
{
  g_return_val_if_fail (string != NULL, NULL);
  Reader r { string };
  TavStructure *s = r.structure ();
  if (s) {
    r.skip_ws ();
    if (*r.p == ';')
      r.p++;
  }
  if (end)
    *end = (gchar *) r.p;
  return s;
}

// Accepts only one structure that fills the whole string, apart from whitespace and a single ';'.
// "a, x=1;" passes, while "a; b" fails.
TavStructure *tav_structure_new_from_string (const gchar *string)
{
  gchar *end = NULL;
  TavStructure *s = tav_structure_from_string (string, &end);
  if (s) {
    while (g_ascii_isspace (*end))
      end++;
    if (*end != '\0') {
      tav_structure_free (s);
      return NULL;
    }
  }
  return s;
}

// dest either holds a type to parse into or is uninitialised (G_TYPE_INVALID), letting the text
// choose. On success the old content is replaced; on failure dest is left untouched.
gboolean tav_value_deserialize (GValue *dest, const gchar *src)
{
  g_return_val_if_fail (dest != NULL && src != NULL, FALSE);
  GType type = G_VALUE_TYPE (dest);
  GValue tmp = G_VALUE_INIT;
  bool ok;
  // Plain text of a string, caps or structure needs no quotes.
  if (type == G_TYPE_STRING || type == TAV_TYPE_CAPS || type == TAV_TYPE_STRUCTURE) {
    Reader r { src };
    std::string text;
    // Text that is wholly wrapped in quotes is unquoted first, so "\"a b\"" gives a b. Anything
    // else is taken verbatim, so "x, y" becomes one whole string.
    if (*src == '"' && r.quoted (text) && *r.p == '\0')
      ok = Reader::convert (&tmp, text, type, true);
    else
      ok = Reader::convert (&tmp, src, type, false);
  } else {
    Reader r { src };
    // Other types go through the full reader, so "(int)5" or "[1, 2]" work, and the whole input
    // must be consumed.
    ok = r.value (&tmp, type);
    if (ok) {
      r.skip_ws ();
      if (*r.p != '\0') ok = false;
    }
    // A bare enum or flags word may hold characters the reader stops at.
    if (!ok && type != G_TYPE_INVALID) {
      if (G_IS_VALUE (&tmp)) g_value_unset (&tmp);
      ok = Reader::convert (&tmp, src, type, false);
    }
  }
  if (!ok) {
    if (G_IS_VALUE (&tmp)) g_value_unset (&tmp);
    return FALSE;
  }
  // A typed dest accepts only a result of exactly its type. For an int dest, "[1, 2]" parses as an
  // int range and is then refused rather than changing dest's type.
  if (type != G_TYPE_INVALID && G_VALUE_TYPE (&tmp) != type) {
    g_value_unset (&tmp);
    return FALSE;
  }
  // An untyped dest has nothing to release. The struct copy moves tmp's contents into dest, so tmp
  // must not be unset afterwards.
  if (type != G_TYPE_INVALID)
    g_value_unset (dest);
  *dest = tmp;
  return TRUE;
}
