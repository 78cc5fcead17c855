// Pull mode: a sink pad reaches the range of a source pad across ghost pads.
#include "common.h"

namespace {

// Tests pull mode through ghost pads. count_up serves a 100-byte range in which each byte equals
// its offset. GhostedPair puts two identity elements in separate bins and links the bins through
// ghost pads. The test activates the pads and installs the getrange function step by step,
// checking the flow result at each stage.
TavFlowReturn count_up (TavPad *, TavObject *, guint64 offset, guint length, TavBuffer **buffer)
{
  const guint64 size = 100;
  if (offset >= size)
    return TAV_FLOW_EOS;
  // Short read at the end: offset 95 with length 10 gives min(10, 100 - 95) = 5 bytes, holding 95
  // to 99.
  guint n = (guint) MIN ((guint64) length, size - offset);
  *buffer = tav_buffer_new_allocate (n);
  TavMapInfo map = TAV_MAP_INFO_INIT;
  tav_buffer_map (*buffer, &map, TAV_MAP_WRITE);
  for (guint i = 0; i < n; i++)
    map.data[i] = (guint8) (offset + i);
  tav_buffer_unmap (*buffer, &map);
  return TAV_FLOW_OK;
}

// Two bins side by side, each with one element whose pad sits behind a ghost pad.
struct GhostedPair {
  TavElement *pipeline, *src_bin, *sink_bin, *src, *sink;
  TavPad *srcpad, *sinkpad;
  GhostedPair ()
  {
    pipeline = (TavElement *) g_object_ref_sink (tav_pipeline_new (NULL));
    src_bin = tav_bin_new ("srcbin");
    sink_bin = tav_bin_new ("sinkbin");
    src = tav_element_factory_make ("identity", "src");
    sink = tav_element_factory_make ("identity", "sink");
    tav_bin_add (TAV_BIN (src_bin), src);
    tav_bin_add (TAV_BIN (sink_bin), sink);
    tav_bin_add_many (TAV_BIN (pipeline), src_bin, sink_bin, NULL);
    // Static pad lookups return references; they are kept here and dropped in the destructor
    // before the pipeline.
    srcpad = tav_element_get_static_pad (src, "src");
    sinkpad = tav_element_get_static_pad (sink, "sink");
    tav_element_add_pad (src_bin, tav_ghost_pad_new ("src", srcpad));
    tav_element_add_pad (sink_bin, tav_ghost_pad_new ("sink", sinkpad));
    EXPECT_TRUE (tav_element_link (src_bin, sink_bin));
  }
  ~GhostedPair ()
  {
    g_object_unref (srcpad);
    g_object_unref (sinkpad);
    g_object_unref (pipeline);
  }
};

} // namespace

TEST (Pull, RangesCrossGhostPadsAndEndAtTheEnd)
{
  GhostedPair p;
  TavBuffer *buf = NULL;
  // Inactive pads refuse, as for pushing.
  EXPECT_EQ (tav_pad_pull_range (p.sinkpad, 0, 10, &buf), TAV_FLOW_FLUSHING);
  tav_pad_set_active (p.sinkpad, TRUE);
  // Active and linked, but the source pad has no getrange function yet, so there is nothing to
  // pull from.
  EXPECT_FALSE (tav_pad_check_pull_range (p.sinkpad));
  EXPECT_EQ (tav_pad_pull_range (p.sinkpad, 0, 10, &buf), TAV_FLOW_NOT_LINKED);

  tav_pad_set_getrange_function (p.srcpad, count_up);
  EXPECT_TRUE (tav_pad_check_pull_range (p.sinkpad));
  // The source pad now has a range but is still inactive.
  EXPECT_EQ (tav_pad_pull_range (p.sinkpad, 0, 10, &buf), TAV_FLOW_FLUSHING);

  tav_pad_set_active (p.srcpad, TRUE);
  ASSERT_EQ (tav_pad_pull_range (p.sinkpad, 95, 10, &buf), TAV_FLOW_OK);
  ASSERT_EQ (tav_buffer_get_size (buf), 5u);
  guint8 first = 0;
  tav_buffer_extract (buf, 0, &first, 1);
  EXPECT_EQ (first, 95);
  tav_buffer_unref (buf);
  // count_up leaves buffer untouched on EOS, so the NULL checked below comes from the pull itself.
  EXPECT_EQ (tav_pad_pull_range (p.sinkpad, 100, 10, &buf), TAV_FLOW_EOS);
  EXPECT_EQ (buf, nullptr);

  tav_pad_set_active (p.srcpad, FALSE);
  // Deactivating the source makes pulls flush again.
  EXPECT_EQ (tav_pad_pull_range (p.sinkpad, 0, 10, &buf), TAV_FLOW_FLUSHING);
}
