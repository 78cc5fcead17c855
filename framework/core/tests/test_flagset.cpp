// Flag-set values: both text forms in caps, round trips, and the rules of
// intersection that negotiation relies on.
#include "common.h"

namespace {

// Tests flag-set values built on one three-colour flags type. colours_flagset registers the flags
// type once through static locals but asks for its flag-set type on every call, and the first test
// shows each call gives the same type. The other tests parse caps in both the nick form and the
// hex flags:mask form, check what each value writes back and that caps survive a round trip, then
// check how two flag sets intersect and how they compare as caps.
typedef enum { FS_RED = 1 << 0, FS_GREEN = 1 << 1, FS_BLUE = 1 << 2 } FsColours;

GType colours_flagset ()
{
  static const GFlagsValue values[] = { { FS_RED, "FS_RED", "red" }, { FS_GREEN, "FS_GREEN", "green" },
    { FS_BLUE, "FS_BLUE", "blue" }, { 0, NULL, NULL } };
  static GType flags = g_flags_register_static ("TestFsColoursFlags", values);
  // Runs on every call; the type made the first time comes back, named by turning the trailing
  // "Flags" into "Flagset".
  return tav_flagset_register (flags);
}

TEST (FlagSet, RegisteredTypeIsNamedAfterItsFlagsAndRegisteredOnce)
{
  GType t = colours_flagset ();
  EXPECT_STREQ (g_type_name (t), "TestFsColoursFlagset");
  EXPECT_EQ (tav_flagset_register (g_type_from_name ("TestFsColoursFlags")), t);
  EXPECT_EQ (G_TYPE_FUNDAMENTAL (t), TAV_TYPE_FLAG_SET);
  EXPECT_EQ (tav_flagset_get_flags_type (t), g_type_from_name ("TestFsColoursFlags"));
}

TEST (FlagSet, CapsTextReadsBothFormsAndRoundTrips)
{
  colours_flagset ();
  struct Case {
    const char *field;
    guint flags, mask;
    const char *written;
  } cases[] = {
    { "(TestFsColoursFlagset)+red/-blue", FS_RED, FS_RED | FS_BLUE, "+red/-blue" },
    { "(TestFsColoursFlagset)00000002:00000006", FS_GREEN, FS_GREEN | FS_BLUE, "+green/-blue" },
    // Bits without a nick keep the numeric form.
    { "(TestFsColoursFlagset)00000011:000000ff", 0x11, 0xff, "00000011:000000ff" },
    // Flags outside the mask do not count.
    { "(flagset)0000000f:00000003", 3, 3, "00000003:00000003" },
  };
  // Each case must also survive caps-to-string and back as equal caps, in whichever form it was
  // written.
  for (const Case &c : cases) {
    std::string text = std::string ("video/x-raw, f=") + c.field;
    TavCaps *caps = tav_caps_from_string (text.c_str ());
    ASSERT_TRUE (caps) << text;
    const GValue *v = tav_structure_get_value (tav_caps_get_structure (caps, 0), "f");
    ASSERT_TRUE (v && TAV_VALUE_HOLDS_FLAG_SET (v)) << text;
    EXPECT_EQ (tav_value_get_flagset_flags (v), c.flags) << text;
    EXPECT_EQ (tav_value_get_flagset_mask (v), c.mask) << text;
    gchar *written = tav_value_serialize (v);
    EXPECT_STREQ (written, c.written);
    g_free (written);
    gchar *s = tav_caps_to_string (caps);
    TavCaps *again = tav_caps_from_string (s);
    ASSERT_TRUE (again) << s;
    EXPECT_TRUE (tav_caps_is_equal (caps, again)) << s;
    tav_caps_unref (again);
    g_free (s);
    tav_caps_unref (caps);
  }
  // Refused: an unknown nick, a nick with no sign, a second nick missing its sign, an empty hex
  // half, a non-hex digit, and nine hex digits, which overflow 32 bits.
  for (const char *bad : { "+purple", "red", "+red/blue", "12:", ":12", "1x:2", "100000000:1" }) {
    std::string text = std::string ("video/x-raw, f=(TestFsColoursFlagset)") + bad;
    TavCaps *caps = tav_caps_from_string (text.c_str ());
    EXPECT_EQ (caps, nullptr) << text;
    if (caps)
      tav_caps_unref (caps);
  }
}

TEST (FlagSet, SetsIntersectWhenTheyAgreeOnTheFlagsBothCareAbout)
{
  GType t = colours_flagset ();
  auto make = [t] (GValue *v, guint flags, guint mask) {
    g_value_init (v, t);
    tav_value_set_flagset (v, flags, mask);
  };
  struct Case {
    guint f1, m1, f2, m2;
    bool meet;
    guint f, m;
  } cases[] = {
    { FS_RED, FS_RED, FS_GREEN, FS_GREEN, true, FS_RED | FS_GREEN, FS_RED | FS_GREEN },
    { FS_RED, FS_RED, 0, FS_RED, false, 0, 0 },
    { FS_RED, FS_RED | FS_BLUE, FS_RED | FS_GREEN, FS_RED | FS_GREEN, true, FS_RED | FS_GREEN, 7 },
    { 0, 0, FS_BLUE, FS_BLUE, true, FS_BLUE, FS_BLUE },
  };
  for (const Case &c : cases) {
    GValue a = G_VALUE_INIT, b = G_VALUE_INIT, out = G_VALUE_INIT;
    make (&a, c.f1, c.m1);
    make (&b, c.f2, c.m2);
    // Row two fails because one side needs red set and the other needs it clear. Row four meets
    // because an empty mask constrains nothing.
    ASSERT_EQ ((bool) tav_value_intersect (&out, &a, &b), c.meet) << c.f1 << "/" << c.m1 << " vs " << c.f2 << "/" << c.m2;
    if (c.meet) {
      EXPECT_EQ (tav_value_get_flagset_flags (&out), c.f);
      EXPECT_EQ (tav_value_get_flagset_mask (&out), c.m);
      g_value_unset (&out);
    }
    g_value_unset (&a);
    g_value_unset (&b);
  }
  TavCaps *want = tav_caps_from_string ("video/x-raw, f=(TestFsColoursFlagset)+red");
  TavCaps *have = tav_caps_from_string ("video/x-raw, f=(TestFsColoursFlagset)+red/-green");
  TavCaps *other = tav_caps_from_string ("video/x-raw, f=(TestFsColoursFlagset)-red");
  // +red/-green fixes everything +red fixes, so it is a subset; -red contradicts +red, so those
  // two cannot intersect.
  EXPECT_TRUE (tav_caps_is_subset (have, want));
  EXPECT_FALSE (tav_caps_can_intersect (other, want));
  tav_caps_unref (want);
  tav_caps_unref (have);
  tav_caps_unref (other);
}

} // namespace
