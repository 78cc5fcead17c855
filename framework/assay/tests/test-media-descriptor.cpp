// The media-info format: reading, errors, comparing and writing.
#include "test-support.h"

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
  void SetUp () override { assay_test_init (); }
};

TEST_F (MediaDescriptor, ReadsContainerStreamsAndFrames)
{
  GError *error = nullptr;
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
  EXPECT_STREQ (a->id, "1");
  EXPECT_EQ (a->duration, TAV_ASSAY_MEDIA_TIME_NONE);
  ASSERT_EQ (v->frames->len, 2u);
  auto *f1 = (TavAssayMediaFrame *) g_ptr_array_index (v->frames, 1);
  EXPECT_EQ (f1->pts, 10000000u);
  EXPECT_FALSE (f1->keyframe);
  EXPECT_STREQ (f1->checksum, "ab");
  EXPECT_TRUE (tav_assay_media_descriptor_has_frame_info (d));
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
  EXPECT_TRUE (tav_assay_media_descriptors_compare (d, again));
  EXPECT_EQ (tav_assay_reporter_get_reports_count (TAV_ASSAY_REPORTER (d)), 0u);
  g_free (xml);
  g_object_unref (again);
  g_object_unref (d);
}

TEST_F (MediaDescriptor, ErrorsNameTheFaultAndItsPlace)
{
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
  };
  for (const Case &c : cases) {
    GError *error = nullptr;
    EXPECT_EQ (tav_assay_media_descriptor_parser_new_from_xml (nullptr, c.xml, &error), nullptr) << c.xml;
    ASSERT_NE (error, nullptr) << c.xml;
    EXPECT_EQ (error->domain, TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR) << c.xml;
    EXPECT_EQ (error->code, c.code) << c.xml << ": " << error->message;
    EXPECT_NE (strstr (error->message, c.expected), nullptr) << c.xml << ": " << error->message;
    g_error_free (error);
  }

  GError *error = nullptr;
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

TEST_F (MediaDescriptor, CompareReportsEachDifference)
{
  TavAssayRunner *runner = tav_assay_runner_new ();
  TavAssayMediaDescriptor *a = tav_assay_media_descriptor_parser_new_from_xml (runner, kClip, nullptr);
  std::string changed = kClip;
  changed.replace (changed.find ("width=(int)32"), 13, "width=(int)64");
  changed.replace (changed.find ("pts=\"10000000\""), 14, "pts=\"20000000\"");
  TavAssayMediaDescriptor *b =
      tav_assay_media_descriptor_parser_new_from_xml (nullptr, changed.c_str (), nullptr);
  ASSERT_NE (b, nullptr);
  EXPECT_FALSE (tav_assay_media_descriptors_compare (a, b));
  TavAssayReport *report = tav_assay_reporter_get_report (TAV_ASSAY_REPORTER (a),
                                                          TAV_ASSAY_ISSUE_ID ("media-info::different"));
  ASSERT_NE (report, nullptr);
  EXPECT_EQ (report->count, 2u);
  EXPECT_NE (strstr (report->message, "width=(int)64"), nullptr) << report->message;

  // Spelling of the caps does not matter, their meaning does.
  std::string respelled = kClip;
  respelled.replace (respelled.find ("video/x-test, width=(int)32"), 27, "video/x-test,width=(int)32");
  TavAssayMediaDescriptor *c =
      tav_assay_media_descriptor_parser_new_from_xml (nullptr, respelled.c_str (), nullptr);
  tav_assay_reporter_purge_reports (TAV_ASSAY_REPORTER (a));
  EXPECT_TRUE (tav_assay_media_descriptors_compare (a, c));
  g_object_unref (c);
  g_object_unref (b);
  g_object_unref (a);
  g_object_unref (runner);
}
