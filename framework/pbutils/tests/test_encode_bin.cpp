// encodebin on the media module's encoders and muxers: profiles it cannot
// use fail its start with a message naming both sides; stream pads go to
// the sub-profile of their kind.
#include <gtest/gtest.h>
#include <tav/pbutils/pbutils.h>

#include <string>

namespace {

// Reports the parse error message as a test failure when the text yields no profile. The error is
// cleared in either case.
TavEncodingProfile *profile (const char *text)
{
  GError *error = NULL;
  TavEncodingProfile *p = tav_encoding_profile_from_string (text, &error);
  EXPECT_TRUE (p) << (error ? error->message : "");
  g_clear_error (&error);
  return p;
}

// The error the bin posts when it cannot leave NULL, or "".
std::string start_error (const char *text)
{
  TavEncodingProfile *p = profile (text);
  // ref_sink gives the test a plain reference whether or not the new pipeline is floating, so the
  // final unref frees it.
  TavElement *pipeline = (TavElement *) g_object_ref_sink (tav_pipeline_new (NULL));
  tav_bin_add (TAV_BIN (pipeline), tav_encode_bin_new (p, "enc"));
  g_object_unref (p);
  std::string message;
  // When the change to READY fails, the first ERROR message on the bus is returned. A failure
  // without any such message still yields non-empty text, so the test fails.
  if (tav_element_set_state (pipeline, TAV_STATE_READY) == TAV_STATE_CHANGE_FAILURE) {
    TavBus *bus = tav_element_get_bus (pipeline);
    if (TavMessage *m = tav_bus_pop_filtered (bus, TAV_MESSAGE_ERROR)) {
      GError *e = NULL;
      tav_message_parse_error (m, &e, NULL);
      message = e->message;
      g_error_free (e);
      tav_message_unref (m);
    } else {
      message = "(failed without an error)";
    }
    g_object_unref (bus);
  }
  tav_element_set_state (pipeline, TAV_STATE_NULL);
  g_object_unref (pipeline);
  return message;
}

TEST (EncodeBin, ProfilesItCannotUseFailTheStartSayingWhy)
{
  struct {
    const char *profile, *message;
  } cases[] = {
    { "video/webm:video/x-h264:audio/x-opus",
      "Not negotiated: the muxer webmmux cannot hold video/x-h264 from the encoder avenc_h264 (stream \"video\"); "
      "it holds video/x-vp8; video/x-vp9; video/x-av1." },
    { "video/quicktime,variant=iso:video/x-theora", "the muxer mp4mux cannot hold video/x-theora from the encoder avenc_theora" },
    { "application/ogg:video/x-theora:audio/mpeg,mpegversion=4", "the muxer oggmux cannot hold audio/mpeg, mpegversion=(int)4" },
    { "video/x-flv:video/x-h264", "No muxer writes the container video/x-flv." },
    { "video/x-matroska:video/x-nothing", "No encoder makes video/x-nothing (stream \"video\" of the profile)." },
  };
  // Each expected text only needs to appear somewhere within the error. On a mismatch the error is
  // computed again for the failure output.
  for (auto &c : cases)
    EXPECT_NE (start_error (c.profile).find (c.message), std::string::npos) << c.profile << ": " << start_error (c.profile);
  // A profile whose encoder outputs the muxer can hold starts with no error.
  EXPECT_EQ (start_error ("video/webm:video/x-vp8:audio/x-opus"), "");
}

// Raw streams get the sub-profile of their kind while its presence allows;
// coded ones only the sub-profile whose format they have.
TEST (EncodeBin, StreamPadsFollowKindPresenceAndFormat)
{
  // Video vp8 with presence 1, and vorbis audio with presence 0, which sets no limit on the number
  // of streams.
  TavEncodingProfile *p = profile ("video/x-matroska:video/x-vp8|1:audio/x-vorbis");
  TavElement *bin = (TavElement *) g_object_ref_sink (tav_encode_bin_new (p, NULL));
  auto *enc = TAV_ENCODE_BIN (bin);
  EXPECT_EQ (tav_encode_bin_get_profile_error (enc), nullptr);
  TavCaps *vp8 = tav_caps_from_string ("video/x-vp8, width=(int)160, height=(int)120");
  TavCaps *h264 = tav_caps_from_string ("video/x-h264, stream-format=(string)avc, alignment=(string)au");
  // Coded caps whose format no sub-profile has get no pad.
  EXPECT_EQ (tav_encode_bin_request_stream_pad (enc, h264, NULL), nullptr);
  TavPad *coded = tav_encode_bin_request_stream_pad (enc, vp8, NULL);
  EXPECT_NE (coded, nullptr);
  // Presence 1: the video profile is taken now.
  EXPECT_EQ (tav_encode_bin_request_stream_pad (enc, NULL, "video"), nullptr);
  TavPad *a1 = tav_encode_bin_request_stream_pad (enc, NULL, "audio");
  TavPad *a2 = tav_encode_bin_request_stream_pad (enc, NULL, "audio");
  EXPECT_TRUE (a1 && a2 && a1 != a2);
  GList *elements = tav_bin_list_elements (TAV_BIN (bin));
  int encoders = 0;
  for (GList *l = elements; l; l = l->next) {
    TavElementFactory *f = tav_element_get_factory ((TavElement *) l->data);
    // Counts the avenc_vorbis elements: each raw audio pad is expected to bring its own encoder,
    // so two pads should give two.
    encoders += f && g_str_equal (TAV_OBJECT_NAME (f), "avenc_vorbis");
  }
  // The list holds one reference per element, released here.
  g_list_free_full (elements, (GDestroyNotify) tav_object_unref);
  EXPECT_EQ (encoders, 2);
  tav_caps_unref (vp8);
  tav_caps_unref (h264);
  g_object_unref (bin);
  g_object_unref (p);
}

} // namespace
