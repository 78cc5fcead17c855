// Caps and structures: text round trips, typed fields, lists and ranges,
// set operations, and mini-object copy and release.
#include "common.h"

namespace {

// Parses the text, writes it, parses and writes it again, then checks that the two caps are equal
// and the two texts identical; it returns the first written text, or "" when the input does not
// parse.
std::string round_trip_caps (const char *text)
{
  TavCaps *caps = tav_caps_from_string (text);
  EXPECT_TRUE (caps) << text;
  if (!caps)
    return "";
  gchar *s = tav_caps_to_string (caps);
  TavCaps *again = tav_caps_from_string (s);
  EXPECT_TRUE (again && tav_caps_is_equal (caps, again)) << s;
  // When the second parse fails, "" stands in, so the failure is recorded by EXPECT_STREQ and
  // nothing crashes.
  gchar *s2 = again ? tav_caps_to_string (again) : g_strdup ("");
  EXPECT_STREQ (s, s2) << "the text form is stable";
  std::string result = s;
  g_free (s);
  g_free (s2);
  tav_caps_unref (caps);
  if (again)
    tav_caps_unref (again);
  return result;
}

TEST (Caps, TextFormRoundTrips)
{
  // Each pair is an input and its written form; untyped values come out with their type, so
  // width=320 is written as width=(int)320, true as (boolean)true and < 1, 2, 3 > as (int)< 1, 2,
  // 3 >, and the empty list {} is written as {  } with no type.
  struct { const char *in; const char *out; } cases[] = {
    { "video/x-raw", "video/x-raw" },
    { "video/x-raw,width=320", "video/x-raw, width=(int)320" },
    { "video/x-raw, width=(int)[ 16, 4096 ], framerate=(fraction)30/1", "video/x-raw, width=(int)[ 16, 4096 ], framerate=(fraction)30/1" },
    { "audio/x-raw, format=(string){ S16LE, F32LE }, rate=(int){ 44100, 48000 }",
      "audio/x-raw, format=(string){ S16LE, F32LE }, rate=(int){ 44100, 48000 }" },
    { "a/b, s=\"with space, and \\\"quotes\\\"\"", "a/b, s=(string)\"with space, and \\\"quotes\\\"\"" },
    { "a/b, d=(double)1.5, b=true, u=(uint)7, l=(int64)-9000000000", "a/b, d=(double)1.5, b=(boolean)true, u=(uint)7, l=(int64)-9000000000" },
    { "a/b, r=(double)[ 0.5, 2.0 ], f=(fraction)[ 1/2, 60/1 ], arr=< 1, 2, 3 >",
      "a/b, r=(double)[ 0.5, 2.0 ], f=(fraction)[ 1/2, 60/1 ], arr=(int)< 1, 2, 3 >" },
    { "video/x-raw, width=(int)1; audio/x-raw, rate=(int)8000", "video/x-raw, width=(int)1; audio/x-raw, rate=(int)8000" },
    { "ANY", "ANY" },
    { "EMPTY", "EMPTY" },
    // Ranges whose ends meet equal themselves.
    { "a/b, f=(fraction)[ 2/2, 1 ], i=[ 3, 3 ]", "a/b, f=(fraction)[ 1/1, 1/1 ], i=(int)[ 3, 3 ]" },
    // So do lists of one value, alone and beside structures of the same name.
    { "a/b, x={ 3 }", "a/b, x=(int){ 3 }" },
    { "a, x={ 1, 2 }, w=r; a, x={ 3 }", "a, x=(int){ 1, 2 }, w=(string)r; a, x=(int){ 3 }" },
    // An empty list is equal to itself; a keyword may end with a separator.
    { "a, x=(int){ }", "a, x={  }" },
    { "EMPTY;", "EMPTY" },
    { "ANY ;", "ANY" },
  };
  for (auto &c : cases)
    EXPECT_EQ (round_trip_caps (c.in), c.out) << c.in;
}

TEST (Caps, InvalidTextGivesNull)
{
  // Rejected inputs include empty text, a name starting with a digit, a missing or non-numeric
  // value, an unclosed range or quote, an unknown type, and ranges whose low end is above the high
  // end, such as [ 5, 2 ] or [ 3/2, 1 ].
  for (const char *bad : { "", "1video/x-raw", "video/x-raw, width=", "video/x-raw, width=(int)abc", "a/b, w=[ 1, ",
           "a/b, s=\"open", "a/b, w=(nosuchtype)3", "a/b, w=[ 5, 2 ]", "a/b, f=(fraction)[ 3/2, 1 ]",
           // Keywords are not structure names: each would be written as the keyword.
           "ANY,", "ANY, a=1", "EMPTY, a=(int)1", "NONE; a/b", "a/b; ANY" }) {
    TavCaps *caps = tav_caps_from_string (bad);
    EXPECT_EQ (caps, nullptr) << bad;
    // The caps are released if a bad input is parsed after all, so a failing case does not leak.
    if (caps)
      tav_caps_unref (caps);
  }
}

TEST (Caps, IntersectionAndSubsets)
{
  TavCaps *a = tav_caps_from_string ("video/x-raw, width=(int)[ 1, 100 ], format=(string){ RGBA, GRAY8 }");
  // b has two structures: a fixed video one inside a's ranges, and an audio one that a has nothing
  // to match.
  TavCaps *b = tav_caps_from_string ("video/x-raw, width=(int)50, format=(string)GRAY8; audio/x-raw");
  TavCaps *c = tav_caps_from_string ("video/x-raw, width=(int)200");
  TavCaps *any = tav_caps_new_any ();
  EXPECT_TRUE (tav_caps_can_intersect (a, b));
  EXPECT_FALSE (tav_caps_can_intersect (a, c));
  // Width 50 lies in [ 1, 100 ] and GRAY8 is in a's list, while the audio structure has no partner
  // in a, so a single fixed video structure is left.
  TavCaps *i = tav_caps_intersect (a, b);
  gchar *s = tav_caps_to_string (i);
  EXPECT_STREQ (s, "video/x-raw, width=(int)50, format=(string)GRAY8");
  g_free (s);
  EXPECT_TRUE (tav_caps_is_fixed (i));
  EXPECT_TRUE (tav_caps_is_subset (i, a));
  EXPECT_FALSE (tav_caps_is_subset (a, i));
  EXPECT_TRUE (tav_caps_is_subset (a, any));
  // Width 200 lies outside [ 1, 100 ], so a and c share nothing and their intersection is empty.
  TavCaps *empty = tav_caps_intersect (a, c);
  EXPECT_TRUE (tav_caps_is_empty (empty));
  // The extra reference on a is handed to fixate, and both a and the result are released in the
  // loop below.
  TavCaps *fixed = tav_caps_fixate (tav_caps_ref (a));
  EXPECT_TRUE (tav_caps_is_fixed (fixed));
  for (TavCaps *x : { a, b, c, any, i, empty, fixed })
    tav_caps_unref (x);
}

TEST (Caps, CopyIsDeepAndWritable)
{
  TavCaps *caps = tav_caps_from_string ("audio/x-raw, rate=(int)44100");
  TavCaps *copy = (TavCaps *) tav_mini_object_copy (TAV_MINI_OBJECT_CAST (caps));
  EXPECT_NE (copy, caps);
  EXPECT_TRUE (tav_caps_is_equal (copy, caps));
  // The copy starts with a reference count of 1, which is why it can be changed in place on the
  // next line.
  EXPECT_EQ (TAV_MINI_OBJECT_REFCOUNT_VALUE (copy), 1);
  tav_caps_set_simple (copy, "rate", G_TYPE_INT, 8000, NULL);
  EXPECT_FALSE (tav_caps_is_equal (copy, caps)) << "changing the copy leaves the original";
  // With the count at 2 the caps are shared, so a different object is expected back; the three
  // unrefs below release w, the copy and the caps.
  tav_caps_ref (caps);
  TavCaps *w = tav_caps_make_writable (caps);
  EXPECT_NE (w, caps) << "a shared object is copied before writing";
  tav_mini_object_unref (TAV_MINI_OBJECT (w));
  tav_mini_object_unref (TAV_MINI_OBJECT (copy));
  tav_mini_object_unref (TAV_MINI_OBJECT (caps));
}

TEST (Structure, FieldsAndTextForm)
{
  // The arguments run as name, type, value and end with NULL; a fraction takes two ints, numerator
  // and denominator.
  TavStructure *s = tav_structure_new ("test", "name", G_TYPE_STRING, "x y", "n", G_TYPE_INT, 3, "f", TAV_TYPE_FRACTION, 30000, 1001, NULL);
  EXPECT_STREQ (tav_structure_get_string (s, "name"), "x y");
  // tav_structure_get_string gives NULL both for a field that is not a string and for a missing
  // field.
  EXPECT_EQ (tav_structure_get_string (s, "n"), nullptr) << "not a string";
  EXPECT_EQ (tav_structure_get_string (s, "missing"), nullptr);
  gint num, den;
  EXPECT_TRUE (tav_structure_get_fraction (s, "f", &num, &den));
  EXPECT_EQ (num, 30000);
  EXPECT_EQ (den, 1001);
  gchar *text = tav_structure_to_string (s);
  // The string containing a space is written in quotes, and each field carries its type.
  EXPECT_STREQ (text, "test, name=(string)\"x y\", n=(int)3, f=(fraction)30000/1001");
  TavStructure *back = tav_structure_new_from_string (text);
  ASSERT_TRUE (back);
  EXPECT_TRUE (tav_structure_is_equal (s, back));
  g_free (text);
  // Lists of strings as an action's structure would carry them.
  TavStructure *list = tav_structure_new_from_string ("set-subtitle, subtitle-file=en.srt, args={ \"-a\", \"b c\" }");
  ASSERT_TRUE (list);
  EXPECT_STREQ (tav_structure_get_name (list), "set-subtitle");
  EXPECT_STREQ (tav_structure_get_string (list, "subtitle-file"), "en.srt");
  const GValue *args = tav_structure_get_value (list, "args");
  ASSERT_TRUE (TAV_VALUE_HOLDS_LIST (args));
  EXPECT_EQ (tav_value_list_get_size (args), 2u);
  EXPECT_STREQ (g_value_get_string (tav_value_list_get_value (args, 1)), "b c");
  tav_structure_free (list);
  tav_structure_free (back);
  tav_structure_free (s);
}

// Whatever the writer writes, the parser reads back to an equal structure.
TEST (Structure, WrittenTextReadsBackEqual)
{
  // Each text is written and read back; the bare NULL and the quoted "NULL" are both tested, along
  // with arrays and lists nested inside each other.
  for (const char *text : { "x, s=NULL", "x, s=(string)\"NULL\"", "x, b=<a,<b>>", "x, b=<<a>,b>", "x, b={a,{b}}", "x, b={<1,2>,3}", "x, b=<1,<2.5,<c>>>",
           "x, b=<<1>,<2>>", "x, b=(int)<1,<2,3>>" }) {
    TavStructure *s = tav_structure_new_from_string (text);
    ASSERT_TRUE (s) << text;
    gchar *written = tav_structure_to_string (s);
    TavStructure *back = tav_structure_new_from_string (written);
    EXPECT_TRUE (back && tav_structure_is_equal (s, back)) << text << " was written as " << written;
    g_free (written);
    if (back)
      tav_structure_free (back);
    tav_structure_free (s);
  }
}

TEST (MiniObject, BufferCopyKeepsDataAndTimes)
{
  // Four bytes are copied into a new buffer; the timing and the DISCONT flag are then set by hand.
  TavBuffer *b = tav_buffer_new_memdup ("abcd", 4);
  b->pts = 5 * TAV_SECOND;
  b->duration = TAV_SECOND;
  TAV_BUFFER_FLAG_SET (b, TAV_BUFFER_FLAG_DISCONT);
  TavBuffer *c = tav_buffer_copy (b);
  EXPECT_EQ (tav_buffer_get_size (c), 4u);
  EXPECT_EQ (tav_buffer_memcmp (c, 0, "abcd", 4), 0);
  EXPECT_EQ (c->pts, 5 * (guint64) TAV_SECOND);
  EXPECT_TRUE (TAV_BUFFER_FLAG_IS_SET (c, TAV_BUFFER_FLAG_DISCONT));
  TavMapInfo map;
  // The copy has a reference count of 1, so it can be mapped for writing; changing it leaves b
  // untouched.
  ASSERT_TRUE (tav_buffer_map (c, &map, TAV_MAP_WRITE));
  map.data[0] = 'z';
  tav_buffer_unmap (c, &map);
  EXPECT_EQ (tav_buffer_memcmp (b, 0, "abcd", 4), 0) << "the copy owns its own data";
  // With a second reference the copy is shared, and mapping it for writing is refused.
  tav_buffer_ref (c);
  EXPECT_FALSE (tav_buffer_map (c, &map, TAV_MAP_WRITE)) << "shared buffers are not writable";
  tav_buffer_unref (c);
  // Two unrefs balance the two references held on c.
  tav_buffer_unref (c);
  tav_buffer_unref (b);
}

} // namespace
