// The transcoder on files that ffmpeg makes: remuxing without decoding when
// asked, the pipeline's profile, and the errors that say what failed.
#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <tav/transcoder/transcoder.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs a program found on PATH and returns what it wrote to standard output, or "" when it wrote
// nothing; a failed exit is a test failure naming the program and its last argument.
std::string run (const std::vector<std::string> &args)
{
  std::vector<const gchar *> argv;
  for (const std::string &a : args)
    argv.push_back (a.c_str ());
  // g_spawn_sync needs a NULL-terminated argv, and the pointers stay valid because @args outlives
  // the call.
  argv.push_back (NULL);
  gchar *out = NULL;
  gint status = 0;
  g_spawn_sync (NULL, (gchar **) argv.data (), NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, &out, NULL, &status, NULL);
  EXPECT_TRUE (g_spawn_check_wait_status (status, NULL)) << args[0] << " " << args.back ();
  std::string s = out ? out : "";
  g_free (out);
  return s;
}

// Splits @text into lines and drops empty ones, so "a\n\nb\n" gives {"a", "b"}.
std::vector<std::string> lines (const std::string &text)
{
  std::vector<std::string> v;
  std::istringstream in (text);
  for (std::string line; std::getline (in, line);)
    if (!line.empty ())
      v.push_back (line);
  return v;
}

// Each test works in a fresh temporary folder, which is emptied and removed afterwards.
class Transcoder : public ::testing::Test {
 protected:
  void SetUp () override
  {
    gchar *d = g_dir_make_tmp ("tav-transcoder-XXXXXX", NULL);
    dir = d;
    g_free (d);
  }
  void TearDown () override
  {
    GDir *d = g_dir_open (dir.c_str (), 0, NULL);
    // A folder that could not be opened gives NULL, which ends the loop at once; only plain files
    // at the top level are removed before g_rmdir.
    while (const gchar *name = d ? g_dir_read_name (d) : NULL)
      g_unlink ((dir + "/" + name).c_str ());
    if (d)
      g_dir_close (d);
    g_rmdir (dir.c_str ());
  }

  // Two seconds of 160x120 video at 25/s and a tone, encoded with @codecs.
  std::string make (const std::string &name, const std::vector<std::string> &codecs)
  {
    std::string path = dir + "/" + name;
    // Two lavfi inputs, a 25/s test pattern and a 48 kHz sine, each lasting 2 s; the caller's
    // codec options and the output path follow them, and -y overwrites an existing file.
    std::vector<std::string> args = { "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
      "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2" };
    args.insert (args.end (), codecs.begin (), codecs.end ());
    args.push_back (path);
    run (args);
    return path;
  }

  std::string uri (const std::string &path)
  {
    // The path needs no check because g_dir_make_tmp gives an absolute folder.
    gchar *u = g_filename_to_uri (path.c_str (), NULL, NULL);
    std::string s = u;
    g_free (u);
    return s;
  }

  // Runs a transcoding; its error, or "" on success (@code receives the error's code).
  std::string transcode (const std::string &in, const std::string &out, const char *profile, bool avoid = false,
      int *code = nullptr)
  {
    GError *error = NULL;
    // A transcoder that cannot be made is a test failure, and the result is then "no transcoder",
    // which no test expects.
    TavTranscoder *t = tav_transcoder_new_full (in.c_str (), out.c_str (), profile, &error);
    EXPECT_TRUE (t) << (error ? error->message : "");
    if (!t)
      return "no transcoder";
    tav_transcoder_set_avoid_reencoding (t, avoid);
    std::string message;
    // Any failure must be in the transcoder's own error domain; on success the message stays ""
    // and @code is left as it was.
    if (!tav_transcoder_run (t, &error)) {
      EXPECT_EQ (error->domain, TAV_TRANSCODER_ERROR);
      message = error->message;
      if (code)
        *code = error->code;
      g_error_free (error);
    }
    g_object_unref (t);
    return message;
  }

  // The MD5 of each video packet, in order.
  std::vector<std::string> video_packets (const std::string &path)
  {
    // One CSV line per video packet with its flags and MD5 hash, so comparing two results compares
    // the packets' contents and keyframe flags in order.
    return lines (run ({ "ffprobe", "-v", "error", "-select_streams", "v", "-show_packets", "-show_data_hash", "MD5",
        "-show_entries", "packet=data_hash,flags", "-of", "csv=p=0", path }));
  }

  std::string dir;
};

// Avoiding re-encoding, a stream that has its sub-profile's format is
// remuxed as it came (the same packets); the other one is encoded.
// Without it, every stream is encoded again.
TEST_F (Transcoder, AvoidingReencodingRemuxesStreamsThatFit)
{
  // The source is VP8 with a keyframe every 10 frames and Vorbis audio: 2 s at 25/s gives the 50
  // packets checked below; VP8 fits the profile and Opus does not.
  std::string in = make ("in.webm", { "-c:v", "libvpx", "-g", "10", "-c:a", "libvorbis" });
  const char *profile = "video/x-matroska:video/x-vp8:audio/x-opus";
  std::string remuxed = dir + "/remuxed.mkv", encoded = dir + "/encoded.mkv";
  ASSERT_EQ (transcode (uri (in), uri (remuxed), profile, true), "");
  ASSERT_EQ (transcode (uri (in), uri (encoded), profile, false), "");
  std::vector<std::string> original = video_packets (in);
  ASSERT_EQ (original.size (), 50u);
  // The remuxed video has the very same packets, while the encoded video does not.
  EXPECT_EQ (video_packets (remuxed), original);
  EXPECT_NE (video_packets (encoded), original);
  // Either way the output holds one VP8 and one Opus stream.
  for (const std::string &out : { remuxed, encoded })
    EXPECT_EQ (lines (run ({ "ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", out })),
        (std::vector<std::string> { "vp8", "opus" }));
}

// The pipeline's "profile" is the profile of the text, in use.
TEST_F (Transcoder, PipelineCarriesTheProfile)
{
  // The profile has a restriction and a preset name on the video; written back, the audio
  // sub-profile also shows "#audio", as the expected string below says.
  const char *text = "video/webm:video/x-raw, width=(int)320->video/x-vp8#main:audio/x-opus";
  // The files need not exist: making the transcoder reads neither URI, and the transcoder never
  // runs here.
  TavTranscoder *t = tav_transcoder_new ("file:///in.webm", "file:///out.webm", text);
  ASSERT_TRUE (t);
  TavElement *pipeline = tav_transcoder_get_pipeline (t);
  TavEncodingProfile *profile = NULL;
  g_object_get (pipeline, "profile", &profile, NULL);
  ASSERT_TRUE (TAV_IS_ENCODING_CONTAINER_PROFILE (profile));
  gchar *written = tav_encoding_profile_to_string (profile);
  EXPECT_STREQ (written, "video/webm:video/x-raw, width=(int)320->video/x-vp8#main:audio/x-opus#audio");
  g_free (written);
  g_object_unref (profile);
  // tav_transcoder_get_pipeline returned a new reference, which is dropped here.
  tav_object_unref (pipeline);
  g_object_unref (t);
}

// What failed, as the error's code and message say.
TEST_F (Transcoder, ErrorsSayWhatFailed)
{
  // An H.264/AAC MP4 and a VP8 file with no audio serve as sources for the cases below.
  std::string in = make ("in.mp4", { "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac" });
  std::string video_only = make ("video.mkv", { "-an", "-c:v", "libvpx" });
  std::string out = uri (dir + "/out.file");
  struct {
    std::string in, out;
    const char *profile;
    int code;
    const char *message;
  } cases[] = {
    { uri (dir + "/missing.mp4"), out, "application/ogg:video/x-theora:audio/x-vorbis", TAV_TRANSCODER_ERROR_SOURCE,
      "Could not read the source: Could not open" },
    { uri (in), out, "video/webm:video/x-h264:audio/x-opus", TAV_TRANSCODER_ERROR_PROFILE,
      "The encoding profile cannot be used: Not negotiated: the muxer webmmux cannot hold video/x-h264" },
    { uri (video_only), out, "application/ogg:audio/x-vorbis", TAV_TRANSCODER_ERROR_STREAM,
      "fits the profile application/ogg:audio/x-vorbis#audio" },
    { uri (in), "file:///dev/full", "application/ogg:video/x-theora:audio/x-vorbis", TAV_TRANSCODER_ERROR_DESTINATION,
      "Could not write the destination: No space left on the device" },
    { uri (in), uri (dir + "/no-such-folder/out.ogg"), "application/ogg:video/x-theora:audio/x-vorbis",
      TAV_TRANSCODER_ERROR_DESTINATION, "for writing: No such file or directory" },
  };
  for (auto &c : cases) {
    int code = 0;
    std::string message = transcode (c.in, c.out, c.profile, false, &code);
    // A case that succeeds leaves @code at 0 and the message "", so both checks fail.
    EXPECT_EQ (code, c.code) << message;
    EXPECT_NE (message.find (c.message), std::string::npos) << message;
  }
}

// A watcher of the bus (a scenario, say) may answer an error with a request
// to stop that is queued before the error itself: the run still fails.
TEST_F (Transcoder, AnErrorOvertakenByARequestToStopStillFails)
{
  // This handler is connected after the transcoder's own one, so the transcoder has already taken
  // the error when the handler posts a request for NULL; that request reaches the bus watch before
  // the error does and ends the run, yet the run still reports SOURCE.
  GError *error = NULL;
  TavTranscoder *t = tav_transcoder_new_full (uri (dir + "/missing.mp4").c_str (), uri (dir + "/out.ogg").c_str (),
      "application/ogg:video/x-theora:audio/x-vorbis", &error);
  ASSERT_TRUE (t) << (error ? error->message : "");
  TavElement *pipeline = tav_transcoder_get_pipeline (t);
  TavBus *bus = tav_element_get_bus (pipeline);
  tav_bus_enable_sync_message_emission (bus);
  // The unary + turns the captureless lambda into a plain function pointer for G_CALLBACK.
  g_signal_connect (bus, "sync-message::error", G_CALLBACK (+[] (TavBus *b, TavMessage *message, gpointer) {
    tav_bus_post (b, tav_message_new_request_state (TAV_MESSAGE_SRC (message), TAV_STATE_NULL));
  }), NULL);
  EXPECT_FALSE (tav_transcoder_run (t, &error));
  ASSERT_TRUE (error);
  EXPECT_EQ (error->code, TAV_TRANSCODER_ERROR_SOURCE) << error->message;
  g_error_free (error);
  // Undoes the enable above.
  tav_bus_disable_sync_message_emission (bus);
  g_object_unref (bus);
  tav_object_unref (pipeline);
  g_object_unref (t);
}

// Construction fails, with a code and a message, for profile text that does not parse and for
// strings that are not URIs; a bad URI is quoted in the message.
TEST_F (Transcoder, NoTranscoderFromWhatIsNotAProfileOrAUri)
{
  struct {
    const char *in, *out, *profile;
    int code;
    const char *message;
  } cases[] = {
    { "file:///a.mp4", "file:///b.ogg", "video/webm", TAV_TRANSCODER_ERROR_PROFILE, "is not an encoding profile" },
    { "file:///a.mp4", "file:///b.ogg", "video/webm:video/x-vp8|many", TAV_TRANSCODER_ERROR_PROFILE, "is not a presence" },
    { "not a uri", "file:///b.ogg", "video/webm:video/x-vp8", TAV_TRANSCODER_ERROR_FAILED, "\"not a uri\" is not a URI." },
    { "file:///a.mp4", "b.ogg", "video/webm:video/x-vp8", TAV_TRANSCODER_ERROR_FAILED, "\"b.ogg\" is not a URI." },
  };
  for (auto &c : cases) {
    GError *error = NULL;
    EXPECT_EQ (tav_transcoder_new_full (c.in, c.out, c.profile, &error), nullptr);
    ASSERT_TRUE (error) << c.profile;
    EXPECT_EQ (error->code, c.code) << error->message;
    EXPECT_NE (std::string (error->message).find (c.message), std::string::npos) << error->message;
    g_error_free (error);
    // The form without GError also gives NULL for every case.
    EXPECT_EQ (tav_transcoder_new (c.in, c.out, c.profile), nullptr);
  }
}

} // namespace
