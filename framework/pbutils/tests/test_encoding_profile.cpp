// Encoding profiles: the text form read into the types (and written back),
// the errors for text that is not a profile, and restriction changes.
#include <gtest/gtest.h>
#include <tav/pbutils/pbutils.h>

#include <string>
#include <vector>

namespace {

// Consumes the caps reference, so getters that return new references can be passed straight in.
// NULL gives "".
std::string caps_text (TavCaps *caps)
{
  if (!caps)
    return "";
  gchar *t = tav_caps_to_string (caps);
  std::string s = t;
  g_free (t);
  tav_caps_unref (caps);
  return s;
}

// One sub-profile as "type name format restriction preset presence".
std::string describe (TavEncodingProfile *p)
{
  // For example, "video/x-vp8+good|1#main" is described as "video main video/x-vp8 [] good 1",
  // with "-" for no preset and empty brackets for no restriction.
  std::string d = std::string (tav_encoding_profile_get_type_nick (p)) + " " + tav_encoding_profile_get_name (p) + " "
      + caps_text (tav_encoding_profile_get_format (p)) + " [" + caps_text (tav_encoding_profile_get_restriction (p))
      + "] " + (tav_encoding_profile_get_preset (p) ? tav_encoding_profile_get_preset (p) : "-") + " "
      + std::to_string (tav_encoding_profile_get_presence (p));
  return d;
}

// One readable text, with the expected container format text and the describe () line of each
// stream in order.
struct Good {
  const char *text;
  const char *container; // format of the container
  std::vector<std::string> streams;
};

class ProfileText : public ::testing::TestWithParam<Good> {};

// The container name is not written in the text, so the round trip compares the two written texts
// rather than the profiles' names.
TEST_P (ProfileText, ReadsIntoTypesAndWritesBack)
{
  const Good &g = GetParam ();
  GError *error = NULL;
  TavEncodingProfile *profile = tav_encoding_profile_from_string (g.text, &error);
  ASSERT_TRUE (profile) << error->message;
  ASSERT_TRUE (TAV_IS_ENCODING_CONTAINER_PROFILE (profile));
  EXPECT_EQ (caps_text (tav_encoding_profile_get_format (profile)), g.container);
  std::vector<std::string> streams;
  for (const GList *l = tav_encoding_container_profile_get_profiles (TAV_ENCODING_CONTAINER_PROFILE (profile)); l; l = l->next)
    streams.push_back (describe ((TavEncodingProfile *) l->data));
  EXPECT_EQ (streams, g.streams);
  // The text form reads back into the same profile.
  gchar *text = tav_encoding_profile_to_string (profile);
  TavEncodingProfile *again = tav_encoding_profile_from_string (text, NULL);
  ASSERT_TRUE (again) << text;
  gchar *text2 = tav_encoding_profile_to_string (again);
  EXPECT_STREQ (text, text2);
  g_free (text);
  g_free (text2);
  g_object_unref (again);
  g_object_unref (profile);
}

// Expected caps texts are in the form tav_caps_to_string writes, with ", " separators and typed
// values such as (int)640.
INSTANTIATE_TEST_SUITE_P (Cases, ProfileText, ::testing::Values (
    Good { "application/ogg:video/x-theora:audio/x-vorbis", "application/ogg",
        { "video video video/x-theora [] - 0", "audio audio audio/x-vorbis [] - 0" } },
    Good { "video/webm:video/x-raw,width=640->video/x-vp8", "video/webm",
        { "video video video/x-vp8 [video/x-raw, width=(int)640] - 0" } },
    Good { "video/webm:video/x-vp8+good|1#main:audio/x-opus|2:audio/x-opus#second", "video/webm",
        { "video main video/x-vp8 [] good 1", "audio audio audio/x-opus [] - 2", "audio second audio/x-opus [] - 0" } },
    // Default names count per kind; audio order is kept after video.
    Good { "video/x-matroska:audio/x-flac:video/x-h264:audio/x-vorbis:video/x-vp9", "video/x-matroska",
        { "audio audio audio/x-flac [] - 0", "video video video/x-h264 [] - 0", "audio audio1 audio/x-vorbis [] - 0",
          "video video1 video/x-vp9 [] - 0" } },
    Good { "video/quicktime,variant=iso:audio/x-raw,rate=48000,channels=2->audio/mpeg,mpegversion=4",
        "video/quicktime, variant=(string)iso",
        { "audio audio audio/mpeg, mpegversion=(int)4 [audio/x-raw, rate=(int)48000, channels=(int)2] - 0" } },
    // A number's exponent is no preset marker.
    Good { "video/webm:video/x-raw,r=(double)1.5e+20->video/x-vp8+fast", "video/webm",
        { "video video video/x-vp8 [video/x-raw, r=(double)1.5e+20] fast 0" } }));

// Every text must give NULL and a SYNTAX error in the profile domain, with a message containing
// the expected part.
TEST (ProfileText, TextThatIsNotAProfileSaysWhy)
{
  // "video/webm:" leaves an empty stream part whose stripped format is empty. "ANY" parses but is
  // refused as ANY caps. "text/x-raw" is valid caps but neither audio, video nor image.
  struct {
    const char *text, *message;
  } cases[] = {
    { "", "is not an encoding profile" },
    { "video/webm", "\"video/webm\" is not an encoding profile: a container and its streams are expected" },
    { "video/webm:", "\"\" is not a valid stream format" },
    { "video/webm:video/x-vp8|x", "\"x\" is not a presence" },
    { "video/webm:video/x-vp8|-1", "\"-1\" is not a presence" },
    { "video/webm:video/x-vp8+", "Empty preset" },
    { "video/webm:video/x-vp8#a b", "\"a b\" is not a profile name" },
    { "video/webm:video/x-vp8#a:audio/x-opus#a", "Two streams of the profile are named \"a\"" },
    { "video/webm:text/x-raw", "\"text/x-raw\" is neither a video nor an audio format" },
    { "video/webm:video/x-raw,width=[->video/x-vp8", "\"video/x-raw,width=[\" is not a valid restriction" },
    { "video/x-raw->video/webm:video/x-vp8", "The container \"video/x-raw->video/webm\" can have neither" },
    { "(((:video/x-vp8", "\"(((\" is not a valid container format" },
    { "ANY:video/x-vp8", "\"ANY\" is not a valid container format" },
  };
  for (auto &c : cases) {
    GError *error = NULL;
    TavEncodingProfile *profile = tav_encoding_profile_from_string (c.text, &error);
    EXPECT_EQ (profile, nullptr) << c.text;
    ASSERT_TRUE (error) << c.text;
    EXPECT_TRUE (g_error_matches (error, TAV_ENCODING_PROFILE_ERROR, TAV_ENCODING_PROFILE_ERROR_SYNTAX));
    EXPECT_NE (std::string (error->message).find (c.message), std::string::npos) << c.text << ": " << error->message;
    g_error_free (error);
  }
}

// Counts each notification into the int at @data.
void count_notify (GObject *, GParamSpec *, gpointer data)
{
  (*(int *) data)++;
}

// The restriction is taken over, replaced and cleared, each time notified;
// a container refuses another container and a taken name.
TEST (Profile, RestrictionAndContainerRules)
{
  // The streams get the default names "video" and "audio".
  TavEncodingProfile *profile = tav_encoding_profile_from_string ("video/webm:video/x-vp8:audio/x-opus", NULL);
  ASSERT_TRUE (profile);
  auto *container = TAV_ENCODING_CONTAINER_PROFILE (profile);
  auto *video = (TavEncodingProfile *) tav_encoding_container_profile_get_profiles (container)->data;
  int notified = 0;
  g_signal_connect (video, "notify::restriction-caps", G_CALLBACK (count_notify), &notified);
  // set_restriction takes the new caps' reference, so the test does not unref them. The set and
  // the clear each notify once.
  tav_encoding_profile_set_restriction (video, tav_caps_from_string ("video/x-raw, width=(int)320"));
  EXPECT_EQ (caps_text (tav_encoding_profile_get_restriction (video)), "video/x-raw, width=(int)320");
  tav_encoding_profile_set_restriction (video, NULL);
  EXPECT_EQ (tav_encoding_profile_get_restriction (video), nullptr);
  EXPECT_EQ (notified, 2);

  TavCaps *webm = tav_caps_from_string ("video/webm");
  // add_profile consumes the refused container, so it is not unreffed here.
  EXPECT_FALSE (tav_encoding_container_profile_add_profile (container,
      TAV_ENCODING_PROFILE (tav_encoding_container_profile_new ("inner", NULL, webm, NULL))));
  TavEncodingProfile *named = TAV_ENCODING_PROFILE (tav_encoding_video_profile_new (webm, NULL, NULL, 0));
  // "video" is already the first stream's default name, so add_profile refuses and releases this
  // profile.
  tav_encoding_profile_set_name (named, "video");
  EXPECT_FALSE (tav_encoding_container_profile_add_profile (container, named));
  tav_caps_unref (webm);
  // Neither refusal changed the list.
  EXPECT_EQ (g_list_length ((GList *) tav_encoding_container_profile_get_profiles (container)), 2u);
  g_object_unref (profile);
}

} // namespace
