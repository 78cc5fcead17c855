// appsrc: numbered buffers from one thread reach appsink in order across a
// queue; a full queue blocks or drops as set; need-data, seek-data, caps
// changes and live mode.
#include "app-test.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace apptest;

namespace {

TEST (AppSrc, TenThousandNumberedBuffersArriveInOrderAcrossAQueueThenTheEnd)
{
  // block=true makes pushes wait once 4096 bytes are queued (1024 of the 4-byte buffers), so the
  // pulls below pace the pusher thread.
  Pipeline p ("appsrc name=src block=true max-bytes=4096 ! queue ! appsink name=sink sync=false");
  ASSERT_TRUE (p.src && p.sink);
  TavCaps *caps = tav_caps_from_string ("application/x-numbers, width=(int)32");
  tav_app_src_set_caps (p.src, caps);
  ASSERT_NE (tav_element_set_state (p.pipeline, TAV_STATE_PLAYING), TAV_STATE_CHANGE_FAILURE);
  const guint32 count = 10000;
  // ASSERT_EQ here returns only from the lambda; an early stop leaves no end of stream, and the
  // count check reports it.
  std::thread pusher ([&] {
    for (guint32 i = 0; i < count; i++)
      ASSERT_EQ (tav_app_src_push_buffer (p.src, numbered (i)), TAV_FLOW_OK) << i;
    EXPECT_EQ (tav_app_src_end_of_stream (p.src), TAV_FLOW_OK);
    // After the end of stream a further push gets TAV_FLOW_EOS, so number 10000 never arrives.
    EXPECT_EQ (tav_app_src_push_buffer (p.src, numbered (count)), TAV_FLOW_EOS);
  });
  guint32 expected = 0;
  // The loop ends when a pull returns NULL, at end of stream or after ten seconds without a
  // sample.
  while (TavSample *sample = tav_app_sink_try_pull_sample (p.sink, 10 * TAV_SECOND)) {
    EXPECT_EQ (number_of (sample), expected);
    EXPECT_TRUE (tav_caps_is_equal (tav_sample_get_caps (sample), caps));
    expected++;
    tav_sample_unref (sample);
  }
  pusher.join ();
  EXPECT_EQ (expected, count);
  EXPECT_TRUE (tav_app_sink_is_eos (p.sink));
  // Filtering on ERROR too makes a failure return at once; the type check then tells the two
  // apart.
  TavMessage *m = p.next_message (TAV_MESSAGE_EOS | TAV_MESSAGE_ERROR, 5);
  ASSERT_TRUE (m);
  EXPECT_EQ (TAV_MESSAGE_TYPE (m), TAV_MESSAGE_EOS);
  tav_message_unref (m);
  tav_caps_unref (caps);
}

// With the sink prerolled on buffer 0 the streaming thread holds it and takes
// nothing more, so every later push stays in appsrc's queue of 5 buffers.
TEST (AppSrc, AFullQueueQueuesDropsTheNewOrDropsTheOldest)
{
  // settings is appended to the description, arrive lists the numbers the sink must deliver, and
  // level is the byte count left in appsrc after twenty pushes.
  struct Case {
    const char *settings;
    std::vector<guint32> arrive;
    guint64 level;
  } cases[] = {
    { "", range (0, 20), 200 },
    { "leaky-type=upstream", range (0, 5), 50 },
    { "leaky-type=downstream", [] { auto v = range (16, 20); v.insert (v.begin (), 0); return v; } (), 50 },
  };
  // Buffers are 10 bytes, so max-bytes=50 holds five. With no leak the queue grows to 20 × 10 =
  // 200 bytes. Upstream leaking keeps 1 to 5, and downstream leaking keeps 16 to 20. Buffer 0 is
  // in the sink in every case.
  for (const Case &c : cases) {
    std::string desc = std::string ("appsrc name=src max-bytes=50 ") + c.settings + " ! appsink name=sink sync=false";
    Pipeline p (desc.c_str ());
    ASSERT_TRUE (p.src && p.sink);
    int enough = 0;
    // enough-data is expected once per case, though the queue stays at its limit over many pushes.
    g_signal_connect_swapped (p.src, "enough-data", G_CALLBACK (+[] (int *n) { (*n)++; }), &enough);
    // PAUSED is asynchronous until buffer 0 prerolls the sink; get_state waits up to five seconds
    // for that.
    ASSERT_EQ (tav_element_set_state (p.pipeline, TAV_STATE_PAUSED), TAV_STATE_CHANGE_ASYNC);
    ASSERT_EQ (tav_app_src_push_buffer (p.src, numbered (0, 10)), TAV_FLOW_OK);
    ASSERT_EQ (tav_element_get_state (p.pipeline, NULL, NULL, 5 * TAV_SECOND), TAV_STATE_CHANGE_SUCCESS);
    for (guint32 i = 1; i <= 20; i++)
      ASSERT_EQ (tav_app_src_push_buffer (p.src, numbered (i, 10)), TAV_FLOW_OK) << desc;
    EXPECT_EQ (tav_app_src_get_current_level_bytes (p.src), c.level) << desc;
    EXPECT_EQ (enough, 1) << desc;
    ASSERT_EQ (tav_app_src_end_of_stream (p.src), TAV_FLOW_OK);
    // With the end of stream queued, PLAYING releases the held buffer and the queue behind it, so
    // drain stops at the EOS.
    ASSERT_NE (tav_element_set_state (p.pipeline, TAV_STATE_PLAYING), TAV_STATE_CHANGE_FAILURE);
    EXPECT_EQ (p.drain (), c.arrive) << desc;
  }
}

TEST (AppSrc, ABlockingPushWaitsForRoomAndAStopReleasesIt)
{
  for (bool play : { true, false }) {
    // The sixth 10-byte push finds 50 bytes queued and waits. play decides whether room is made by
    // playing or the wait is ended by stopping.
    Pipeline p ("appsrc name=src max-bytes=50 block=true ! appsink name=sink sync=false");
    ASSERT_TRUE (p.src && p.sink);
    ASSERT_EQ (tav_element_set_state (p.pipeline, TAV_STATE_PAUSED), TAV_STATE_CHANGE_ASYNC);
    ASSERT_EQ (tav_app_src_push_buffer (p.src, numbered (0, 10)), TAV_FLOW_OK);
    ASSERT_EQ (tav_element_get_state (p.pipeline, NULL, NULL, 5 * TAV_SECOND), TAV_STATE_CHANGE_SUCCESS);
    // Shared with the pusher thread: pushed is the last number accepted, and last is the latest
    // flow result.
    std::atomic<guint32> pushed {0};
    std::atomic<int> last {TAV_FLOW_OK};
    std::thread pusher ([&] {
      for (guint32 i = 1; i <= 20; i++) {
        last = tav_app_src_push_buffer (p.src, numbered (i, 10));
        if (last != TAV_FLOW_OK)
          return;
        pushed = i;
      }
      // Reached only when all twenty pushes succeed; a refused push returns without ending the
      // stream.
      tav_app_src_end_of_stream (p.src);
    });
    // Spin until five pushes are accepted, then give the sixth 100 ms to show it stays blocked.
    while (pushed < 5)
      std::this_thread::yield ();
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_EQ (pushed, 5u) << "the sixth push waits for room";
    EXPECT_EQ (tav_app_src_get_current_level_bytes (p.src), 50u);
    if (play) {
      ASSERT_NE (tav_element_set_state (p.pipeline, TAV_STATE_PLAYING), TAV_STATE_CHANGE_FAILURE);
      // Playing frees room, so the blocked push and the rest go through, and the pusher's end of
      // stream ends the drain.
      EXPECT_EQ (p.drain (), range (0, 20));
      pusher.join ();
    } else {
      // Stopping flushes appsrc: the waiting push returns TAV_FLOW_FLUSHING, pushed stays at 5,
      // and the queue empties to zero bytes.
      ASSERT_EQ (tav_element_set_state (p.pipeline, TAV_STATE_NULL), TAV_STATE_CHANGE_SUCCESS);
      pusher.join ();
      EXPECT_EQ (last, TAV_FLOW_FLUSHING);
      EXPECT_EQ (pushed, 5u);
      EXPECT_EQ (tav_app_src_get_current_level_bytes (p.src), 0u);
    }
  }
}

TEST (AppSrc, NeedDataLetsTheApplicationFeedOnDemand)
{
  Pipeline p ("appsrc name=src ! appsink name=sink sync=false");
  ASSERT_TRUE (p.src && p.sink);
  struct Feed {
    guint32 next = 0;
    int asks = 0;
  } feed;
  TavAppSrcCallbacks callbacks = {};
  // Each request pushes the next number until 100 have gone, then ends the stream; the guint
  // length is ignored.
  callbacks.need_data = [] (TavAppSrc *src, guint, gpointer data) {
    auto *f = (Feed *) data;
    f->asks++;
    if (f->next < 100)
      tav_app_src_push_buffer (src, numbered (f->next++));
    else
      tav_app_src_end_of_stream (src);
  };
  tav_app_src_set_callbacks (p.src, &callbacks, &feed, NULL);
  // The signal runs as well while signals are on.
  int signalled = 0;
  g_signal_connect_swapped (p.src, "need-data", G_CALLBACK (+[] (int *n) { (*n)++; }), &signalled);
  ASSERT_NE (tav_element_set_state (p.pipeline, TAV_STATE_PLAYING), TAV_STATE_CHANGE_FAILURE);
  EXPECT_EQ (p.drain (), range (0, 99));
  // 100 requests answered with buffers plus one answered with the end of stream make 101, and the
  // signal fires for each.
  EXPECT_EQ (feed.asks, 101);
  EXPECT_EQ (signalled, 101);
}

TEST (AppSrc, SeeksReachTheApplicationOnlyForSeekableStreams)
{
  for (const char *type : { "stream", "seekable" }) {
    std::string desc = std::string ("appsrc name=src format=time stream-type=") + type + " ! appsink name=sink sync=false";
    Pipeline p (desc.c_str ());
    ASSERT_TRUE (p.src && p.sink);
    // G_MAXUINT64 marks that no seek-data arrived.
    guint64 asked = G_MAXUINT64;
    // A plain connect passes &asked as the last argument; the handler stores the requested offset
    // there, and TRUE accepts the seek.
    g_signal_connect (p.src, "seek-data", G_CALLBACK (+[] (TavAppSrc *, guint64 offset, guint64 *out) -> gboolean {
      *out = offset;
      return TRUE;
    }), &asked);
    ASSERT_EQ (tav_element_set_state (p.pipeline, TAV_STATE_PAUSED), TAV_STATE_CHANGE_ASYNC);
    ASSERT_EQ (tav_app_src_push_buffer (p.src, numbered (0)), TAV_FLOW_OK);
    ASSERT_EQ (tav_element_get_state (p.pipeline, NULL, NULL, 5 * TAV_SECOND), TAV_STATE_CHANGE_SUCCESS);
    // A flushing time seek to 3 seconds, with no stop position.
    gboolean seeked = tav_element_send_event (p.pipeline, tav_event_new_seek (1.0, TAV_FORMAT_TIME, TAV_SEEK_FLAG_FLUSH,
        TAV_SEEK_TYPE_SET, 3 * TAV_SECOND, TAV_SEEK_TYPE_NONE, -1));
    if (g_str_equal (type, "stream")) {
      EXPECT_FALSE (seeked);
      EXPECT_EQ (asked, G_MAXUINT64);
    } else {
      EXPECT_TRUE (seeked);
      EXPECT_EQ (asked, (guint64) (3 * TAV_SECOND));
      // Data pushed after the seek flows from the new position.
      ASSERT_EQ (tav_app_src_push_buffer (p.src, numbered (7)), TAV_FLOW_OK);
      // After the flush the sink prerolls again on buffer 7, and its segment starts at the 3
      // seconds sought.
      TavSample *preroll = tav_app_sink_try_pull_preroll (p.sink, 5 * TAV_SECOND);
      ASSERT_TRUE (preroll);
      EXPECT_EQ (number_of (preroll), 7u);
      EXPECT_EQ (tav_sample_get_segment (preroll)->start, (guint64) (3 * TAV_SECOND));
      tav_sample_unref (preroll);
    }
  }
}

TEST (AppSrc, CapsSetWhileStreamingApplyFromTheNextBuffer)
{
  Pipeline p ("appsrc name=src ! appsink name=sink sync=false");
  ASSERT_TRUE (p.src && p.sink);
  // Caps a apply from the start; buffer 3 goes as a sample carrying b, and buffers 4 and 5, pushed
  // plainly, must keep b.
  TavCaps *a = tav_caps_from_string ("application/x-a"), *b = tav_caps_from_string ("application/x-b");
  tav_app_src_set_caps (p.src, a);
  ASSERT_NE (tav_element_set_state (p.pipeline, TAV_STATE_PLAYING), TAV_STATE_CHANGE_FAILURE);
  for (guint32 i = 0; i < 6; i++) {
    if (i == 3) {
      // A sample brings its caps along.
      TavBuffer *buffer = numbered (i);
      TavSample *with_b = tav_sample_new (buffer, b, NULL, NULL);
      ASSERT_EQ (tav_app_src_push_sample (p.src, with_b), TAV_FLOW_OK);
      tav_sample_unref (with_b);
      tav_buffer_unref (buffer);
      continue;
    }
    ASSERT_EQ (tav_app_src_push_buffer (p.src, numbered (i)), TAV_FLOW_OK);
  }
  tav_app_src_end_of_stream (p.src);
  for (guint32 i = 0; i < 6; i++) {
    TavSample *sample = tav_app_sink_try_pull_sample (p.sink, 5 * TAV_SECOND);
    ASSERT_TRUE (sample);
    EXPECT_EQ (number_of (sample), i);
    EXPECT_TRUE (tav_caps_is_equal (tav_sample_get_caps (sample), i < 3 ? a : b)) << i;
    tav_sample_unref (sample);
  }
  tav_caps_unref (a);
  tav_caps_unref (b);
}

TEST (AppSrc, ALiveSourceDoesNotPrerollAndReportsItsLatency)
{
  // The latency query below expects min-latency=20000000 back as 20 * TAV_MSECOND.
  Pipeline p ("appsrc name=src is-live=true min-latency=20000000 ! appsink name=sink sync=false");
  ASSERT_TRUE (p.src && p.sink);
  // A live source makes PAUSED report NO_PREROLL instead of waiting for a buffer.
  EXPECT_EQ (tav_element_set_state (p.pipeline, TAV_STATE_PAUSED), TAV_STATE_CHANGE_NO_PREROLL);
  TavQuery *q = tav_query_new_latency ();
  ASSERT_TRUE (tav_pad_query (TAV_BASE_SRC_PAD (p.src), q));
  gboolean live = FALSE;
  TavClockTime min = 0, max = 0;
  tav_query_parse_latency (q, &live, &min, &max);
  EXPECT_TRUE (live);
  EXPECT_EQ (min, (TavClockTime) (20 * TAV_MSECOND));
  tav_query_unref (q);
  // Nothing flows before PLAYING.
  ASSERT_EQ (tav_app_src_push_buffer (p.src, numbered (1)), TAV_FLOW_OK);
  // The buffer pushed in PAUSED does not reach the sink within 100 ms; it arrives only once the
  // pipeline plays.
  EXPECT_EQ (tav_app_sink_try_pull_sample (p.sink, 100 * TAV_MSECOND), nullptr);
  ASSERT_NE (tav_element_set_state (p.pipeline, TAV_STATE_PLAYING), TAV_STATE_CHANGE_FAILURE);
  TavSample *sample = tav_app_sink_try_pull_sample (p.sink, 5 * TAV_SECOND);
  ASSERT_TRUE (sample);
  EXPECT_EQ (number_of (sample), 1u);
  tav_sample_unref (sample);
}

} // namespace
