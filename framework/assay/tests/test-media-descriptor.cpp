// The media-info format: reading, errors, comparing and writing.
#include "test-support.h"

#include <cstring>
#include <map>

// The first stream has the id "v" and two frames, the second of which has a checksum. The second
// stream has no id, duration or frames, which makes it the case for defaults.
static const char *kClip =
    "<?xml version=\"1.0\"?>\n"
    "<media-info uri=\"file:///m/clip.mkv\" file-size=\"1234\" duration=\"50000000\" seekable=\"true\">\n"
    "  <container caps=\"video/x-matroska\"/>\n"
    "  <stream id=\"v\" caps=\"video/x-test, width=(int)32\" duration=\"50000000\">\n"
    "    <frame pts=\"0\" dts=\"0\" duration=\"10000000\" keyframe=\"true\"/>\n"
    "    <frame pts=\"10000000\" dts=\"10000000\" duration=\"10000000\" keyframe=\"false\" checksum=\"ab\"/>\n"
    "  </stream>\n"
    "  <stream caps=\"audio/x-test\"/>\n"
    "</media-info>\n";

class MediaDescriptor : public ::testing::Test {
 protected:
  // Runs before every test in this fixture.
  void SetUp () override { assay_test_init (); }
};

TEST_F (MediaDescriptor, ReadsContainerStreamsAndFrames)
{
  GError *error = nullptr;
  // With no runner, reports stay only on the descriptor.
  TavAssayMediaDescriptor *d = tav_assay_media_descriptor_parser_new_from_xml (nullptr, kClip, &error);
  ASSERT_NE (d, nullptr) << error->message;
  TavAssayMediaInfo *info = tav_assay_media_descriptor_get_info (d);
  EXPECT_STREQ (info->uri, "file:///m/clip.mkv");
  EXPECT_EQ (info->file_size, 1234u);
  EXPECT_EQ (info->duration, 50000000u);
  EXPECT_TRUE (info->seekable);
  EXPECT_STREQ (info->container_caps, "video/x-matroska");
  ASSERT_EQ (info->streams->len, 2u);
  auto *v = (TavAssayMediaStream *) g_ptr_array_index (info->streams, 0);
  auto *a = (TavAssayMediaStream *) g_ptr_array_index (info->streams, 1);
  EXPECT_STREQ (v->id, "v");
  // The second stream has no id attribute and reads back as "1", matching its index in the list.
  EXPECT_STREQ (a->id, "1");
  // A stream without a duration attribute gets TAV_ASSAY_MEDIA_TIME_NONE.
  EXPECT_EQ (a->duration, TAV_ASSAY_MEDIA_TIME_NONE);
  ASSERT_EQ (v->frames->len, 2u);
  auto *f1 = (TavAssayMediaFrame *) g_ptr_array_index (v->frames, 1);
  EXPECT_EQ (f1->pts, 10000000u);
  EXPECT_FALSE (f1->keyframe);
  EXPECT_STREQ (f1->checksum, "ab");
  EXPECT_TRUE (tav_assay_media_descriptor_has_frame_info (d));
  // The descriptor is also a reporter, and comparisons file their issues on it.
  EXPECT_TRUE (TAV_ASSAY_IS_REPORTER (d));
  g_object_unref (d);
}

TEST_F (MediaDescriptor, WritesWhatItReads)
{
  TavAssayMediaDescriptor *d = tav_assay_media_descriptor_parser_new_from_xml (nullptr, kClip, nullptr);
  ASSERT_NE (d, nullptr);
  gchar *xml = tav_assay_media_descriptor_to_xml (d);
  TavAssayMediaDescriptor *again = tav_assay_media_descriptor_parser_new_from_xml (nullptr, xml, nullptr);
  ASSERT_NE (again, nullptr) << xml;
  // A description written out and read back must compare equal and file no reports.
  EXPECT_TRUE (tav_assay_media_descriptors_compare (d, again));
  EXPECT_EQ (tav_assay_reporter_get_reports_count (TAV_ASSAY_REPORTER (d)), 0u);
  g_free (xml);
  g_object_unref (again);
  g_object_unref (d);
}

TEST_F (MediaDescriptor, ErrorsNameTheFaultAndItsPlace)
{
  // Each case gives the input, the error code it must produce and a substring of the message. An
  // empty substring is always found by strstr, so the first case checks only the code.
  struct Case {
    const char *xml;
    int code;
    const char *expected;
  } cases[] = {
    { "<media-info>", TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_SYNTAX, "" },
    { "<media-info>\n<streem caps=\"a\"/></media-info>", TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_CONTENT,
      "line 2: unknown element <streem>" },
    { "<media-info><stream/></media-info>", TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_CONTENT, "caps" },
    { "<media-info duration=\"soon\"/>", TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_CONTENT,
      "duration=\"soon\" is not a time" },
    { "<media-info><frame/></media-info>", TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_CONTENT,
      "<frame> must be inside <stream>" },
    { "<other/>", TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_CONTENT, "unknown element <other>" },
    { "", TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_SYNTAX, "empty" },
    { "<stream caps=\"a\"/>", TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_CONTENT, "must be inside <media-info>" },
    { "<media-info><tag name=\"a\" value=\"b\"/></media-info>", TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_CONTENT,
      "<tag> must be inside <stream>" },
    { "<media-info><stream caps=\"a\"><tag name=\"a\"/></stream></media-info>",
      TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_CONTENT, "value" },
  };
  for (const Case &c : cases) {
    GError *error = nullptr;
    // Parsing must fail and set an error in the media-descriptor domain, with the case's code.
    EXPECT_EQ (tav_assay_media_descriptor_parser_new_from_xml (nullptr, c.xml, &error), nullptr) << c.xml;
    ASSERT_NE (error, nullptr) << c.xml;
    EXPECT_EQ (error->domain, TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR) << c.xml;
    EXPECT_EQ (error->code, c.code) << c.xml << ": " << error->message;
    EXPECT_NE (strstr (error->message, c.expected), nullptr) << c.xml << ": " << error->message;
    g_error_free (error);
  }

  GError *error = nullptr;
  // A file that cannot be read gives a READ error whose message includes the path.
  EXPECT_EQ (tav_assay_media_descriptor_parser_new (nullptr, "/nonexistent/x.media_info", &error), nullptr);
  ASSERT_NE (error, nullptr);
  EXPECT_EQ (error->code, TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_READ);
  EXPECT_NE (strstr (error->message, "/nonexistent/x.media_info"), nullptr) << error->message;
  g_clear_error (&error);

  TempDir dir;
  std::string path = dir.write ("bad.media_info", "<media-info>\n\n<stream caps='a' duration='x'/>");
  EXPECT_EQ (tav_assay_media_descriptor_parser_new (nullptr, path.c_str (), &error), nullptr);
  ASSERT_NE (error, nullptr);
  EXPECT_NE (strstr (error->message, (path + ": line 3:").c_str ()), nullptr) << error->message;
  g_error_free (error);
}

// The description `xml` with each (from, to) replacement made once.
static std::string
edited (std::string xml, std::initializer_list<std::pair<std::string, std::string>> edits)
{
  // Edits are applied in order, each to the first match in the text as earlier edits have left it.
  // A missing `from` fails the test, but the remaining edits are still applied.
  for (const auto &[from, to] : edits) {
    size_t at = xml.find (from);
    EXPECT_NE (at, std::string::npos) << from;
    if (at != std::string::npos)
      xml.replace (at, from.size (), to);
  }
  return xml;
}

// Compares kClip, as expected, with `found`; returns the issues filed, each
// with its message.
static std::map<std::string, std::string>
compare_with_clip (const std::string &found, bool *same)
{
  // kClip is the expected side. Comparisons file their reports on the first argument, which is why
  // the reports are read from `expected`.
  TavAssayMediaDescriptor *expected = tav_assay_media_descriptor_parser_new_from_xml (nullptr, kClip, nullptr);
  GError *error = nullptr;
  TavAssayMediaDescriptor *other = tav_assay_media_descriptor_parser_new_from_xml (nullptr, found.c_str (), &error);
  EXPECT_NE (other, nullptr) << (error ? error->message : "") << found;
  std::map<std::string, std::string> issues;
  // Returns an empty map and leaves `*same` unchanged when `found` does not parse.
  if (other == nullptr) {
    g_clear_error (&error);
    g_object_unref (expected);
    return issues;
  }
  *same = tav_assay_media_descriptors_compare (expected, other);
  GList *reports = tav_assay_reporter_get_reports (TAV_ASSAY_REPORTER (expected));
  for (GList *l = reports; l != nullptr; l = l->next) {
    auto *report = (TavAssayReport *) l->data;
    // Keyed by issue name, so two reports of one issue would keep only one message. Each case also
    // checks that exactly one issue was filed.
    issues[report->issue->name] = report->message;
  }
  // Drops the references held by the list returned from tav_assay_reporter_get_reports.
  g_list_free_full (reports, (GDestroyNotify) tav_assay_report_unref);
  g_object_unref (other);
  g_object_unref (expected);
  return issues;
}

TEST_F (MediaDescriptor, CompareNamesEachDifferenceWithItsStreamFieldAndValues)
{
  struct Case {
    std::initializer_list<std::pair<std::string, std::string>> edits;
    const char *issue;   // nullptr: the descriptions agree
    const char *message;
  } cases[] = {
    { { { "width=(int)32", "width=(int)64" } }, "media-info::caps-different",
      "stream v caps: expected video/x-test, width=(int)32, found video/x-test, width=(int)64" },
    { { { "video/x-matroska", "video/quicktime" } }, "media-info::caps-different",
      "container caps: expected video/x-matroska, found video/quicktime" },
    { { { "pts=\"10000000\"", "pts=\"20000000\"" } }, "media-info::frame-different",
      "stream v frame 1 pts: expected 10000000, found 20000000" },
    { { { "keyframe=\"false\" checksum=\"ab\"", "keyframe=\"false\" checksum=\"cd\"" } },
      "media-info::frame-different", "stream v frame 1 checksum: expected ab, found cd" },
    { { { "keyframe=\"true\"", "keyframe=\"false\"" } }, "media-info::frame-different",
      "stream v frame 0 keyframe: expected true, found false" },
    { { { "    <frame pts=\"10000000\" dts=\"10000000\" duration=\"10000000\" keyframe=\"false\" checksum=\"ab\"/>\n", "" } },
      "media-info::frame-count-different", "stream v frames: expected 2, found 1" },
    // Within the tolerance, then beyond it.
    { { { "duration=\"50000000\" seekable", "duration=\"60000000\" seekable" } }, nullptr, nullptr },
    { { { "duration=\"50000000\" seekable", "duration=\"90000000\" seekable" } },
      "media-info::duration-different", "media duration: expected 50000000, found 90000000" },
    { { { "  <stream caps=\"audio/x-test\"/>\n", "" } }, "media-info::stream-missing",
      "stream 1 (audio/x-test): expected, not found" },
    { { { "</media-info>", "<stream id=\"t\" caps=\"text/x-raw\"/></media-info>" } },
      "media-info::stream-extra", "stream t (text/x-raw): found, not expected" },
    { { { "<stream caps=\"audio/x-test\"/>", "<stream caps=\"audio/x-test\" language=\"fr\"/>" } },
      "media-info::different", "stream 1 language: expected none, found fr" },
    { { { "seekable=\"true\"", "seekable=\"false\"" } }, "media-info::different",
      "seekable: expected true, found false" },
    // Streams of another id pair up by media type; sizes and checksums
    // known on one side only do not count.
    { { { "id=\"v\"", "id=\"other/001\"" }, { "keyframe=\"true\"", "keyframe=\"true\" size=\"9\"" } },
      nullptr, nullptr },
    // Nor does a keyframe that one side does not describe.
    { { { " keyframe=\"true\"", "" } }, nullptr, nullptr },
  };
  for (const Case &c : cases) {
    // Every case compares kClip with an edited copy of itself, so only the edit can make a
    // difference.
    std::string found = edited (kClip, c.edits);
    bool same = false;
    auto issues = compare_with_clip (found, &same);
    // For agreeing cases, compare must return TRUE and file nothing.
    if (c.issue == nullptr) {
      EXPECT_TRUE (same) << found;
      EXPECT_TRUE (issues.empty ()) << found << (issues.empty () ? "" : issues.begin ()->second);
      continue;
    }
    EXPECT_FALSE (same) << found;
    // Exactly one report of the expected issue, and no other issue.
    ASSERT_EQ (issues.count (c.issue), 1u) << found;
    EXPECT_EQ (issues[c.issue], c.message) << found;
    EXPECT_EQ (issues.size (), 1u) << found;
  }
}

TEST_F (MediaDescriptor, CompareListsEveryDifferenceOfOneKind)
{
  // Two streams whose caps changed, and a second stream whose frames differ:
  // one issue per kind, one line per difference.
  const char *two = "<media-info>"
                    "<stream id=\"a\" caps=\"video/x-h264\"><frame pts=\"0\"/><frame pts=\"5\"/></stream>"
                    "<stream id=\"b\" caps=\"audio/mpeg\"><frame pts=\"0\"/></stream></media-info>";
  // The two caps edits yield two caps differences, and the pts edit changes stream a's second
  // frame.
  std::string other = edited (two, { { "video/x-h264", "video/x-h265" }, { "audio/mpeg", "audio/x-opus" },
                                     { "<frame pts=\"5\"/>", "<frame pts=\"6\"/>" } });
  TavAssayRunner *runner = tav_assay_runner_new ();
  // Only `a` has the runner. The runner's count of 2 shows that reports filed on `a` reach the
  // runner too.
  TavAssayMediaDescriptor *a = tav_assay_media_descriptor_parser_new_from_xml (runner, two, nullptr);
  TavAssayMediaDescriptor *b = tav_assay_media_descriptor_parser_new_from_xml (nullptr, other.c_str (), nullptr);
  ASSERT_NE (a, nullptr);
  ASSERT_NE (b, nullptr);
  EXPECT_FALSE (tav_assay_media_descriptors_compare (a, b));
  TavAssayReport *caps = tav_assay_reporter_get_report (TAV_ASSAY_REPORTER (a),
                                                        TAV_ASSAY_ISSUE_ID ("media-info::caps-different"));
  ASSERT_NE (caps, nullptr);
  // One report per kind, with one line per difference joined by newlines, in stream order a then
  // b.
  EXPECT_STREQ (caps->message, "stream a caps: expected video/x-h264, found video/x-h265\n"
                               "stream b caps: expected audio/mpeg, found audio/x-opus");
  TavAssayReport *frame = tav_assay_reporter_get_report (TAV_ASSAY_REPORTER (a),
                                                         TAV_ASSAY_ISSUE_ID ("media-info::frame-different"));
  ASSERT_NE (frame, nullptr);
  EXPECT_STREQ (frame->message, "stream a frame 1 pts: expected 5, found 6");
  // The runner sees them too, so the run fails.
  EXPECT_EQ (tav_assay_runner_get_reports_count (runner), 2u);
  // With reports filed, the runner exits with the failure code.
  EXPECT_EQ (tav_assay_runner_exit (runner, FALSE), TAV_ASSAY_RUNNER_FAILED_CODE);

  // Spelling of the caps does not matter, their meaning does.
  std::string respelled = edited (two, { { "video/x-h264", "video/x-h264 " } });
  TavAssayMediaDescriptor *c = tav_assay_media_descriptor_parser_new_from_xml (nullptr, respelled.c_str (), nullptr);
  // Clears the reports from the first comparison so the second one starts with none.
  tav_assay_reporter_purge_reports (TAV_ASSAY_REPORTER (a));
  EXPECT_TRUE (tav_assay_media_descriptors_compare (a, c));
  g_object_unref (c);
  g_object_unref (b);
  g_object_unref (a);
  g_object_unref (runner);
}

TEST_F (MediaDescriptor, WriterWritesLanguageTagsAndFramesThatReadBack)
{
  TavAssayRunner *runner = tav_assay_runner_new ();
  // The "&" in the URI must be escaped when written and come back intact when read.
  TavAssayMediaDescriptorWriter *writer = tav_assay_media_descriptor_writer_new (runner, "file:///m/a&b.ogg");
  TavAssayMediaInfo *info = tav_assay_media_descriptor_get_info (TAV_ASSAY_MEDIA_DESCRIPTOR (writer));
  info->container_caps = g_strdup ("application/ogg");
  info->duration = 1000;
  TavAssayMediaStream *s = tav_assay_media_info_add_stream (info, "x/1", "audio/x-vorbis, rate=(int)48000");
  s->language = g_strdup ("en");
  // Quotes and angle brackets in a tag value must also survive the round trip.
  tav_assay_media_stream_set_tag (s, "title", "A \"quoted\" <title>");
  tav_assay_media_stream_set_tag (s, "bitrate", "1");
  tav_assay_media_stream_set_tag (s, "bitrate", "2"); // replaces the first value
  TavAssayMediaFrame *f = tav_assay_media_stream_add_frame (s, 0, TAV_ASSAY_MEDIA_TIME_NONE, 500, TRUE);
  f->size = 12;
  f->checksum = g_strdup ("0123");

  TempDir dir;
  std::string path = dir.path () + "/out.media_info";
  // Writes the file that is parsed back below.
  ASSERT_TRUE (tav_assay_media_descriptor_writer_write (writer, path.c_str ()));
  GError *error = nullptr;
  TavAssayMediaDescriptor *back = tav_assay_media_descriptor_parser_new (nullptr, path.c_str (), &error);
  ASSERT_NE (back, nullptr) << error->message;
  TavAssayMediaInfo *read = tav_assay_media_descriptor_get_info (back);
  EXPECT_STREQ (read->uri, "file:///m/a&b.ogg");
  ASSERT_EQ (read->streams->len, 1u);
  auto *rs = (TavAssayMediaStream *) g_ptr_array_index (read->streams, 0);
  EXPECT_STREQ (rs->language, "en");
  // Setting "bitrate" twice leaves a single tag holding the second value, and "title" stays first.
  ASSERT_EQ (rs->tags->len, 2u);
  auto *title = (TavAssayMediaTag *) g_ptr_array_index (rs->tags, 0);
  auto *bitrate = (TavAssayMediaTag *) g_ptr_array_index (rs->tags, 1);
  EXPECT_STREQ (title->value, "A \"quoted\" <title>");
  EXPECT_STREQ (bitrate->value, "2");
  auto *rf = (TavAssayMediaFrame *) g_ptr_array_index (rs->frames, 0);
  EXPECT_EQ (rf->dts, TAV_ASSAY_MEDIA_TIME_NONE);
  EXPECT_EQ (rf->size, 12u);
  // The description read from the file must equal the writer's own description.
  EXPECT_TRUE (tav_assay_media_descriptors_compare (back, TAV_ASSAY_MEDIA_DESCRIPTOR (writer)));
  gchar *written = nullptr;
  g_file_get_contents (path.c_str (), &written, nullptr, nullptr);
  gchar *serialized = tav_assay_media_descriptor_writer_serialize (writer);
  // write puts exactly the text returned by serialize into the file.
  EXPECT_STREQ (written, serialized);
  g_free (written);
  g_free (serialized);

  // An unwritable place fails, and the reason is reported.
  EXPECT_FALSE (tav_assay_media_descriptor_writer_write (writer, (dir.path () + "/no/such/dir/x").c_str ()));
  TavAssayReport *report = tav_assay_reporter_get_report (TAV_ASSAY_REPORTER (writer),
                                                          TAV_ASSAY_ISSUE_ID ("media-info::write-failed"));
  ASSERT_NE (report, nullptr);
  // The report message names the path that could not be written.
  EXPECT_NE (strstr (report->message, "no/such/dir"), nullptr) << report->message;
  // The write failure alone is enough to make the run fail.
  EXPECT_EQ (tav_assay_runner_exit (runner, FALSE), TAV_ASSAY_RUNNER_FAILED_CODE);
  g_object_unref (back);
  g_object_unref (writer);
  g_object_unref (runner);
}
