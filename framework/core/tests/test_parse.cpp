// The pipeline text syntax and its three kinds of error.
#include "common.h"

namespace {

// Tests the pipeline text parser through tav_parse_launch and tav_parse_launchv. parse_with_error
// keeps whatever the parser returns along with its GError. count_children counts every element
// under a bin at any depth, and linked tells whether a source pad of one named element is joined
// to the other. The tests build pipelines from text, check their structure, properties and links,
// and run some to end of stream. Failures fall into three kinds: syntax errors that return
// nothing, a missing element that leaves a partial pipeline, and a failed link that still returns
// a pipeline.
TavElement *parse_with_error (const char *desc, GError **error)
{
  TavElement *e = tav_parse_launch (desc, error);
  // A floating result is sunk so the caller holds a plain reference to drop with g_object_unref;
  // NULL passes through when parsing gave nothing.
  if (e)
    g_object_ref_sink (e);
  return e;
}

guint count_children (TavElement *bin)
{
  // The recursive list includes bins as well as their contents, so fakesrc ! ( identity ! identity
  // ) ! fakesink counts five.
  GList *l = tav_bin_list_elements_recurse (TAV_BIN (bin));
  guint n = g_list_length (l);
  // Each list entry holds its own reference, released along with the list.
  g_list_free_full (l, g_object_unref);
  return n;
}

bool linked (TavElement *bin, const char *a, const char *b)
{
  // Both lookups return references. A missing name leaves its pointer NULL and the result false,
  // while the other reference is still dropped below.
  TavElement *ea = tav_bin_get_by_name (TAV_BIN (bin), a), *eb = tav_bin_get_by_name (TAV_BIN (bin), b);
  bool result = false;
  if (ea && eb) {
    GList *pads = tav_element_list_src_pads (ea);
    for (GList *l = pads; l; l = l->next) {
      // Only the peer's parent element is compared, so a link through a capsfilter in between is
      // not a direct link.
      TavPad *peer = tav_pad_get_peer ((TavPad *) l->data);
      if (peer) {
        TavElement *pe = tav_pad_get_parent_element (peer);
        // Every source pad is checked, so one matching branch of a tee is enough.
        result |= pe == eb;
        if (pe)
          g_object_unref (pe);
        g_object_unref (peer);
      }
    }
    g_list_free_full (pads, g_object_unref);
  }
  if (ea)
    g_object_unref (ea);
  if (eb)
    g_object_unref (eb);
  return result;
}

TEST (Parse, ElementsPropertiesLinksAndNames)
{
  TavElement *p = test::parse ("fakesrc name=src num-buffers=5 ! identity name=id sleep-time=0 ! fakesink name=sink");
  ASSERT_TRUE (TAV_IS_PIPELINE (p));
  EXPECT_EQ (count_children (p), 3u);
  EXPECT_TRUE (linked (p, "src", "id"));
  EXPECT_TRUE (linked (p, "id", "sink"));
  TavElement *src = tav_bin_get_by_name (TAV_BIN (p), "src");
  gint n;
  g_object_get (src, "num-buffers", &n, NULL);
  EXPECT_EQ (n, 5);
  g_object_unref (src);
  g_object_unref (p);
}

TEST (Parse, LoneElementComesBackAlone)
{
  TavElement *e = test::parse ("fakesrc num-buffers=1");
  ASSERT_TRUE (e);
  // A single element needs no container: it comes back as itself with no parent.
  EXPECT_FALSE (TAV_IS_BIN (e));
  EXPECT_EQ (TAV_OBJECT_PARENT (e), nullptr);
  g_object_unref (e);
}

TEST (Parse, NamedReferencesBranchesAndQuoting)
{
  // "t." picks up the tee named t again for a second branch. The quoted location keeps its spaces,
  // and its escaped quotes come out unescaped.
  TavElement *p = test::parse ("tee name=t ! queue name=q1 ! fakesink name=s1  t. ! queue name=q2 ! fakesink name=s2 "
                               "filesrc name=f location=\"/tmp/a file \\\"x\\\".txt\" ! fakesink name=s3");
  ASSERT_TRUE (p);
  EXPECT_TRUE (linked (p, "t", "q1"));
  EXPECT_TRUE (linked (p, "t", "q2"));
  EXPECT_TRUE (linked (p, "q2", "s2"));
  TavElement *f = tav_bin_get_by_name (TAV_BIN (p), "f");
  gchar *loc = NULL;
  g_object_get (f, "location", &loc, NULL);
  EXPECT_STREQ (loc, "/tmp/a file \"x\".txt");
  g_free (loc);
  g_object_unref (f);
  g_object_unref (p);
}

TEST (Parse, CapsBetweenLinksBecomeAFilter)
{
  struct {
    const char *desc;
    guint children;
    gint width, height;
    const char *format; // nullptr: whatever the source chose
  } cases[] = {
    { "videotestsrc name=v ! \"video/x-raw, width=(int)64, height=(int)48\" ! fakesink name=s", 3, 64, 48, nullptr },
    // Each filter of a row applies: none replaces the one before.
    { "videotestsrc name=v num-buffers=1 ! video/x-raw,format=GRAY8 ! video/x-raw,width=64,height=10 ! fakesink name=s",
      4, 64, 10, "GRAY8" },
  };
  // Each caps filter in the text becomes its own element, giving three children with one filter
  // and four with two, so source and sink are never linked directly.
  for (auto &c : cases) {
    TavElement *p = test::parse (c.desc);
    ASSERT_TRUE (p) << c.desc;
    EXPECT_EQ (count_children (p), c.children) << c.desc;
    EXPECT_FALSE (linked (p, "v", "s")) << c.desc;
    // Reaching PAUSED negotiates caps, so the sink pad's current caps show the effect of every
    // filter in the row.
    tav_element_set_state (p, TAV_STATE_PAUSED);
    ASSERT_EQ (tav_element_get_state (p, NULL, NULL, 5 * TAV_SECOND), TAV_STATE_CHANGE_SUCCESS) << c.desc;
    TavElement *s = tav_bin_get_by_name (TAV_BIN (p), "s");
    TavPad *pad = tav_element_get_static_pad (s, "sink");
    TavCaps *caps = tav_pad_get_current_caps (pad);
    ASSERT_TRUE (caps) << c.desc;
    const TavStructure *st = tav_caps_get_structure (caps, 0);
    gint w = 0, h = 0;
    tav_structure_get_int (st, "width", &w);
    tav_structure_get_int (st, "height", &h);
    EXPECT_EQ (w, c.width) << c.desc;
    EXPECT_EQ (h, c.height) << c.desc;
    if (c.format) {
      EXPECT_STREQ (tav_structure_get_string (st, "format"), c.format) << c.desc;
    }
    tav_caps_unref (caps);
    g_object_unref (pad);
    g_object_unref (s);
    test::stop (p);
  }
}

TEST (Parse, ParenthesesMakeABin)
{
  TavElement *p = test::parse ("fakesrc num-buffers=3 ! ( identity ! identity ) ! fakesink");
  ASSERT_TRUE (p);
  // Five children: fakesrc, the bin made from the parentheses, the two identities inside it, and
  // fakesink.
  EXPECT_EQ (count_children (p), 5u);
  tav_element_set_state (p, TAV_STATE_PLAYING);
  TavMessage *m = test::wait_message (p, TAV_MESSAGE_EOS | TAV_MESSAGE_ERROR);
  ASSERT_TRUE (m);
  EXPECT_EQ (TAV_MESSAGE_TYPE (m), TAV_MESSAGE_EOS) << "data flows through the bin's ghost pads";
  tav_message_unref (m);
  test::stop (p);
}

TEST (Parse, LaunchvTakesEachWordAsOneToken)
{
  // Each argv entry is one token, so the space in the location needs no quoting.
  const gchar *argv[] = { "fakesrc", "num-buffers=2", "!", "filesink", "name=out", "location=/tmp/with space", NULL };
  GError *error = NULL;
  TavElement *p = tav_parse_launchv (argv, &error);
  ASSERT_TRUE (p) << (error ? error->message : "");
  EXPECT_EQ (error, nullptr);
  // The launchv result is sunk here, as parse_with_error does for launch.
  g_object_ref_sink (p);
  TavElement *out = tav_bin_get_by_name (TAV_BIN (p), "out");
  gchar *loc = NULL;
  g_object_get (out, "location", &loc, NULL);
  EXPECT_STREQ (loc, "/tmp/with space");
  g_free (loc);
  g_object_unref (out);
  g_object_unref (p);
}

// A word holds any characters: separators, quotes and blanks inside a word
// are part of it.
TEST (Parse, LaunchvWordsKeepEveryCharacter)
{
  // Each location holds something the text syntax treats specially: a link sign, parentheses, a
  // quote or backslashes.
  for (const char *location : { "/tmp/a!b.txt", "/tmp/(c) d.txt", "/tmp/e)f", "/tmp/q\"r", "C:\\media\\x" }) {
    std::string word = std::string ("location=") + location;
    const gchar *argv[] = { "filesrc", "name=in", word.c_str (), "!", "fakesink", NULL };
    GError *error = NULL;
    TavElement *p = tav_parse_launchv (argv, &error);
    ASSERT_TRUE (p) << location << ": " << (error ? error->message : "");
    EXPECT_EQ (error, nullptr) << location;
    g_object_ref_sink (p);
    TavElement *in = tav_bin_get_by_name (TAV_BIN (p), "in");
    gchar *got = NULL;
    g_object_get (in, "location", &got, NULL);
    EXPECT_STREQ (got, location);
    g_free (got);
    g_object_unref (in);
    g_object_unref (p);
  }
}

// Wraps one identity in depth pairs of parentheses; nested (2) gives "fakesrc num-buffers=2 ! ( (
// identity ) ) ! fakesink".
std::string nested (int depth)
{
  std::string d = "fakesrc num-buffers=2 ! ";
  for (int i = 0; i < depth; i++)
    d += "( ";
  d += "identity";
  for (int i = 0; i < depth; i++)
    d += " )";
  return d + " ! fakesink";
}

// Bins nest up to 256 deep and run; deeper nesting is refused at once
// rather than built (each level costs every message and state change).
TEST (Parse, BinsNestUpToALimit)
{
  TavElement *p = test::parse (nested (256).c_str ());
  ASSERT_TRUE (p);
  tav_element_set_state (p, TAV_STATE_PLAYING);
  // The longer wait gives 256 nested bins time to reach end of stream.
  TavMessage *m = test::wait_message (p, TAV_MESSAGE_EOS | TAV_MESSAGE_ERROR, 60);
  ASSERT_TRUE (m);
  EXPECT_EQ (TAV_MESSAGE_TYPE (m), TAV_MESSAGE_EOS);
  tav_message_unref (m);
  test::stop (p);

  // One level over the limit and a very deep text both fail as syntax errors whose message names
  // the limit, and no element is returned.
  for (int depth : { 257, 100000 }) {
    GError *error = NULL;
    TavElement *e = parse_with_error (nested (depth).c_str (), &error);
    EXPECT_EQ (e, nullptr) << depth;
    ASSERT_TRUE (error) << depth;
    EXPECT_EQ (error->code, TAV_PARSE_ERROR_SYNTAX);
    EXPECT_NE (std::string (error->message).find ("nested deeper than 256"), std::string::npos) << error->message;
    g_error_free (error);
  }
}

TEST (Parse, SyntaxErrorsGiveNothing)
{
  // The bad inputs include empty text, a lone property, links missing an end, unbalanced
  // parentheses, caps with nothing after them, an unterminated quote and a caps field with no
  // value. Either the syntax code or the empty code is accepted.
  for (const char *bad : { "", "! fakesink", "fakesrc !", "fakesrc ! ! fakesink", "num-buffers=3", "fakesrc ! ( fakesink",
           "fakesrc ! identity )", "fakesrc ! \"video/x-raw\"", "fakesrc location=\"open", "fakesrc ! video/x-raw, width= ! fakesink" }) {
    GError *error = NULL;
    TavElement *e = parse_with_error (bad, &error);
    EXPECT_EQ (e, nullptr) << bad;
    ASSERT_TRUE (error) << bad;
    EXPECT_EQ (error->domain, TAV_PARSE_ERROR) << bad;
    EXPECT_TRUE (error->code == TAV_PARSE_ERROR_SYNTAX || error->code == TAV_PARSE_ERROR_EMPTY) << bad << ": " << error->message;
    g_error_free (error);
    if (e)
      g_object_unref (e);
  }
}

TEST (Parse, MissingElementGivesPartialPipelineAndCodeOne)
{
  GError *error = NULL;
  // The unknown middle element is left out: the two known elements remain and the error names the
  // missing one.
  TavElement *p = parse_with_error ("fakesrc name=a ! nosuchthing ! fakesink name=b", &error);
  ASSERT_TRUE (p);
  ASSERT_TRUE (error);
  EXPECT_EQ (error->domain, tav_parse_error_quark ());
  // The code is compared as a plain number, not by an enum name.
  EXPECT_EQ (error->code, 1);
  EXPECT_NE (std::string (error->message).find ("nosuchthing"), std::string::npos);
  EXPECT_EQ (count_children (p), 2u);
  g_error_free (error);
  g_object_unref (p);
}

TEST (Parse, FailedLinkGivesPipelineAndLinkError)
{
  struct {
    const char *desc;
    const char *message; // a part of the error's text, or nullptr
  } cases[] = {
    { "videotestsrc ! audio/x-raw ! fakesink", nullptr },
    { "fakesink name=a ! fakesrc", nullptr },
    { "fakesrc ! nosuch. ", nullptr },
    // An element's output back into its own input, directly or through others.
    { "t. ! tee name=t t. ! fakesink", "loop" },
    { "t. ! queue ! tee name=t t. ! fakesink", "loop" },
    { "identity name=i ! queue ! identity ! i.", "loop" },
  };
  for (auto &c : cases) {
    GError *error = NULL;
    TavElement *p = parse_with_error (c.desc, &error);
    ASSERT_TRUE (p) << c.desc;
    ASSERT_TRUE (error) << c.desc;
    EXPECT_EQ (error->domain, TAV_PARSE_ERROR) << c.desc;
    // In every case a pipeline still comes back, with the link code; the loop cases must also
    // mention "loop".
    EXPECT_EQ (error->code, TAV_PARSE_ERROR_LINK) << c.desc << ": " << error->message;
    if (c.message) {
      EXPECT_NE (std::string (error->message).find (c.message), std::string::npos) << error->message;
    }
    g_error_free (error);
    g_object_unref (p);
  }
}

// A bin refuses a second element of the same name: the error says so, and
// the links that name the refused element are not made.
TEST (Parse, ElementTheBinRefusesIsReportedAndLeftOut)
{
  GError *error = NULL;
  TavElement *p = parse_with_error ("fakesrc name=a ! fakesink name=a", &error);
  ASSERT_TRUE (p);
  ASSERT_TRUE (error);
  EXPECT_NE (std::string (error->message).find ("could not add element \"a\""), std::string::npos) << error->message;
  // The second element named a is refused, so fakesrc is all that remains, and it comes back alone
  // instead of inside a bin.
  EXPECT_FALSE (TAV_IS_BIN (p)) << "only the source is left";
  g_error_free (error);
  g_object_unref (p);
}

TEST (Parse, UnknownPropertyIsReported)
{
  GError *error = NULL;
  TavElement *p = parse_with_error ("fakesrc frobnicate=1 ! fakesink", &error);
  ASSERT_TRUE (p);
  ASSERT_TRUE (error);
  // An unknown property does not stop parsing: the pipeline is still built, and the error carries
  // its own code.
  EXPECT_EQ (error->code, TAV_PARSE_ERROR_NO_SUCH_PROPERTY);
  g_error_free (error);
  g_object_unref (p);
}

} // namespace
