// The video meta: default layouts, layouts that do not fit refused, copies
// keep the meta, and a meta written at the source read at the sinks across
// a queue and a tee.
#include <gtest/gtest.h>
#include <tav/video/video.h>

#include <mutex>
#include <vector>

namespace {

TEST (VideoMeta, DefaultLayoutsPadRowsToFourBytes)
{
  // Expected values follow the padded layout: I420 320x240 has 76800 luma bytes, then two 160x120
  // chroma planes of 19200; YUY2 3x2 packs (3 + 1) >> 1 = 2 four-byte pairs, so 8 bytes per row;
  // RGB 3x2 pads 9 bytes to 12.
  struct Case {
    TavVideoFormat format;
    guint width, height, n_planes;
    std::vector<gsize> offsets;
    std::vector<gint> strides;
    gsize size;
  } cases[] = {
    { TAV_VIDEO_FORMAT_I420, 320, 240, 3, { 0, 76800, 96000 }, { 320, 160, 160 }, 115200 },
    // Odd sizes round the chroma planes up.
    { TAV_VIDEO_FORMAT_NV12, 5, 3, 2, { 0, 24 }, { 8, 8 }, 40 },
    { TAV_VIDEO_FORMAT_YUY2, 3, 2, 1, { 0 }, { 8 }, 16 },
    { TAV_VIDEO_FORMAT_RGB, 3, 2, 1, { 0 }, { 12 }, 24 },
    { TAV_VIDEO_FORMAT_GRAY8, 5, 1, 1, { 0 }, { 8 }, 8 },
  };
  for (const Case &c : cases) {
    guint n;
    gsize offset[TAV_VIDEO_MAX_PLANES];
    gint stride[TAV_VIDEO_MAX_PLANES];
    gsize size;
    const gchar *name = tav_video_format_to_string (c.format);
    ASSERT_TRUE (tav_video_format_get_layout (c.format, c.width, c.height, &n, offset, stride, &size)) << name;
    // The caps name must read back to the same format.
    EXPECT_EQ (tav_video_format_from_string (name), c.format);
    ASSERT_EQ (n, c.n_planes) << name;
    // Only the first n entries are compared; the rest are zeroed by the layout call.
    EXPECT_EQ (std::vector<gsize> (offset, offset + n), c.offsets) << name;
    EXPECT_EQ (std::vector<gint> (stride, stride + n), c.strides) << name;
    EXPECT_EQ (size, c.size) << name;
  }
  // NULL outputs are allowed because each write is guarded.
  EXPECT_FALSE (tav_video_format_get_layout (TAV_VIDEO_FORMAT_UNKNOWN, 4, 4, NULL, NULL, NULL, NULL));
  EXPECT_FALSE (tav_video_format_get_layout (TAV_VIDEO_FORMAT_RGBA, 0, 4, NULL, NULL, NULL, NULL));
  EXPECT_EQ (tav_video_format_from_string ("RGB16"), TAV_VIDEO_FORMAT_UNKNOWN);
}

TEST (VideoMeta, ALayoutMustFitItsBufferAndCopiesKeepIt)
{
  // One byte short of the 115200 that I420 320x240 needs.
  TavBuffer *small = tav_buffer_new_allocate (115199);
  EXPECT_EQ (tav_buffer_add_video_meta (small, TAV_VIDEO_FORMAT_I420, 320, 240), nullptr);
  // A refused meta leaves none on the buffer.
  EXPECT_EQ (tav_buffer_get_video_meta (small), nullptr);
  tav_buffer_unref (small);

  // Rows padded to 64 bytes, the second plane further on, and the buffer
  // ending right after the last row's bytes.
  TavBuffer *buffer = tav_buffer_new_allocate (64 * 4 + 16 + 64 + 30);
  gsize offset[TAV_VIDEO_MAX_PLANES] = { 0, 64 * 4 + 16 };
  gint stride[TAV_VIDEO_MAX_PLANES] = { 64, 64 };
  ASSERT_TRUE (tav_buffer_add_video_meta_full (buffer, TAV_VIDEO_FORMAT_NV12, 30, 4, 2, offset, stride));
  // A luma stride of 16 is shorter than the 30-byte row.
  gint short_rows[TAV_VIDEO_MAX_PLANES] = { 16, 64 };
  EXPECT_EQ (tav_buffer_add_video_meta_full (buffer, TAV_VIDEO_FORMAT_NV12, 30, 4, 2, offset, short_rows), nullptr)
      << "a stride shorter than a row";
  // One byte later, the chroma plane ends at 367, past the 366-byte buffer.
  gsize past_end[TAV_VIDEO_MAX_PLANES] = { 0, 64 * 4 + 17 };
  EXPECT_EQ (tav_buffer_add_video_meta_full (buffer, TAV_VIDEO_FORMAT_NV12, 30, 4, 2, past_end, stride), nullptr);

  // The extra reference makes the buffer shared, so make_writable must return a copy and the meta
  // must come through the copy transform.
  TavBuffer *shared = tav_buffer_ref (buffer);
  TavBuffer *copy = tav_buffer_make_writable (shared);
  ASSERT_NE (copy, buffer);
  TavVideoMeta *meta = tav_buffer_get_video_meta (copy);
  ASSERT_TRUE (meta);
  // The transform re-added the meta, so it points at the copy and not at the original.
  EXPECT_EQ (meta->buffer, copy);
  EXPECT_EQ (meta->format, TAV_VIDEO_FORMAT_NV12);
  EXPECT_EQ (meta->width, 30u);
  EXPECT_EQ (meta->n_planes, 2u);
  EXPECT_EQ (meta->offset[1], (gsize) (64 * 4 + 16));
  EXPECT_EQ (meta->stride[1], 64);
  // Exactly one: the refused adds above left nothing behind.
  EXPECT_EQ (tav_buffer_get_n_meta (copy, TAV_VIDEO_META_API_TYPE), 1u);
  tav_buffer_unref (copy);
  tav_buffer_unref (buffer);
}

// Each sink's handoff runs on its own streaming thread, so the record is guarded by the lock.
struct SinkView {
  std::mutex lock;
  std::vector<guint> widths;
  int without_meta = 0;
};

TEST (VideoMeta, TheSourcesMetaReachesBothSinksAcrossAQueueAndATee)
{
  GError *error = NULL;
  TavElement *pipeline = tav_parse_launch ("fakesrc name=src num-buffers=30 buffer-size=4096 signal-handoffs=true ! queue ! "
      "tee name=t t. ! queue ! fakesink name=a signal-handoffs=true sync=false t. ! queue ! fakesink name=b signal-handoffs=true "
      "sync=false", &error);
  ASSERT_TRUE (pipeline) << (error ? error->message : "");
  g_object_ref_sink (pipeline);
  TavElement *src = tav_bin_get_by_name (TAV_BIN (pipeline), "src");
  // Every frame gets its own width, so that each sink can tell them apart.
  g_signal_connect (src, "handoff", G_CALLBACK (+[] (TavElement *, TavBuffer *buffer, TavPad *, gpointer) {
    // The width comes from the buffer's offset, and the expected list below takes it to run from 0
    // to 29; at most 37 x 4 x 8 = 1184 bytes, well inside 4096.
    tav_buffer_add_video_meta (buffer, TAV_VIDEO_FORMAT_RGBA, 8 + (guint) buffer->offset, 8);
  }), NULL);
  SinkView views[2];
  const char *names[] = { "a", "b" };
  for (int i = 0; i < 2; i++) {
    TavElement *sink = tav_bin_get_by_name (TAV_BIN (pipeline), names[i]);
    // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK.
    g_signal_connect (sink, "handoff", G_CALLBACK (+[] (TavElement *, TavBuffer *buffer, TavPad *, SinkView *view) {
      TavVideoMeta *meta = tav_buffer_get_video_meta (buffer);
      std::lock_guard<std::mutex> g (view->lock);
      // RGBA rows are already multiples of four, so the default stride is exactly width * 4;
      // anything else counts as a frame without the source's meta.
      if (!meta || meta->format != TAV_VIDEO_FORMAT_RGBA || meta->height != 8 || meta->stride[0] != (gint) meta->width * 4)
        view->without_meta++;
      else
        view->widths.push_back (meta->width);
    }), &views[i]);
    g_object_unref (sink);
  }
  // Only failure is refused; an asynchronous change is fine.
  ASSERT_NE (tav_element_set_state (pipeline, TAV_STATE_PLAYING), TAV_STATE_CHANGE_FAILURE);
  TavBus *bus = tav_element_get_bus (pipeline);
  // Waits up to ten seconds; an error message fails the check below.
  TavMessage *m = tav_bus_timed_pop_filtered (bus, 10 * TAV_SECOND, (TavMessageType) (TAV_MESSAGE_EOS | TAV_MESSAGE_ERROR));
  ASSERT_TRUE (m);
  EXPECT_EQ (TAV_MESSAGE_TYPE (m), TAV_MESSAGE_EOS);
  tav_message_unref (m);
  g_object_unref (bus);
  // Going to NULL stops the streaming threads, so the views are no longer written while they are
  // read below.
  EXPECT_EQ (tav_element_set_state (pipeline, TAV_STATE_NULL), TAV_STATE_CHANGE_SUCCESS);
  std::vector<guint> expected;
  for (guint i = 0; i < 30; i++)
    expected.push_back (8 + i);
  for (SinkView &view : views) {
    EXPECT_EQ (view.without_meta, 0);
    // Both branches of the tee see every frame, in order, with its own width.
    EXPECT_EQ (view.widths, expected);
  }
  g_object_unref (src);
  g_object_unref (pipeline);
}

TEST (VideoMultiview, TheFlagSetIsReadFromCapsTextByItsFlagNames)
{
  GType type = tav_video_multiview_flagset_get_type ();
  EXPECT_STREQ (g_type_name (type), "TavVideoMultiviewFlagset");
  TavCaps *caps = tav_caps_from_string (
      "video/x-raw, multiview-flags=(TavVideoMultiviewFlagset)+half-aspect/-right-view-first");
  ASSERT_TRUE (caps);
  const GValue *v = tav_structure_get_value (tav_caps_get_structure (caps, 0), "multiview-flags");
  ASSERT_TRUE (v && G_VALUE_TYPE (v) == type);
  // The flags hold the bits that are set, and the mask holds every flag named, whether set or
  // cleared.
  EXPECT_EQ (tav_value_get_flagset_flags (v), (guint) TAV_VIDEO_MULTIVIEW_FLAGS_HALF_ASPECT);
  EXPECT_EQ (tav_value_get_flagset_mask (v),
      (guint) (TAV_VIDEO_MULTIVIEW_FLAGS_HALF_ASPECT | TAV_VIDEO_MULTIVIEW_FLAGS_RIGHT_VIEW_FIRST));
  gchar *text = tav_caps_to_string (caps);
  // The written text puts right-view-first, bit 0, before half-aspect, bit 14, whatever the order
  // it was read in.
  EXPECT_STREQ (text, "video/x-raw, multiview-flags=(TavVideoMultiviewFlagset)-right-view-first/+half-aspect");
  g_free (text);
  // Caps that only care about the half aspect accept these.
  TavCaps *wanted = tav_caps_from_string ("video/x-raw, multiview-flags=(TavVideoMultiviewFlagset)+half-aspect");
  EXPECT_TRUE (tav_caps_is_subset (caps, wanted));
  tav_caps_unref (wanted);
  tav_caps_unref (caps);
}

} // namespace
