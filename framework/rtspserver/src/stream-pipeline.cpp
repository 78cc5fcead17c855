// Reading a URI through the media elements.
#include "stream-pipeline.h"

#include <cstdlib>
#include <cstring>

namespace tav_rtsp {

// When either element cannot be made, pipeline_ stays nullptr: preroll () then returns false,
// failed () returns true and the destructor does nothing.
StreamPipeline::StreamPipeline (const std::string &uri, std::set<int> wanted, guint max_buffers)
    : wanted_ (std::move (wanted)), max_buffers_ (max_buffers)
{
  TavElement *src = tav_element_factory_make ("urisourcebin", nullptr);
  TavElement *parsebin = tav_element_factory_make ("parsebin", nullptr);
  // Each element that was made is released here, since no bin took ownership of it yet.
  if (src == nullptr || parsebin == nullptr) {
    if (src)
      tav_object_unref (src);
    if (parsebin)
      tav_object_unref (parsebin);
    return;
  }
  pipeline_ = tav_pipeline_new (nullptr);
  g_object_set (src, "uri", uri.c_str (), NULL);
  // From here the bin holds both elements, so releasing pipeline_ in the destructor releases them
  // too.
  tav_bin_add_many (TAV_BIN (pipeline_), src, parsebin, NULL);
  tav_element_link (src, parsebin);
  // on_pad runs once for each pad parsebin adds, with this as its user data; it writes sinks_
  // under lock_, and sink () reads it under the same lock.
  g_signal_connect (parsebin, "pad-added", G_CALLBACK (on_pad), this);
}

StreamPipeline::~StreamPipeline ()
{
  if (pipeline_ == nullptr)
    return;
  // The elements are brought down to NULL before the last reference goes, so none is left running
  // when the object is destroyed.
  tav_element_set_state (pipeline_, TAV_STATE_NULL);
  tav_object_unref (pipeline_);
}

void StreamPipeline::on_pad (TavElement *parsebin, TavPad *pad, gpointer user_data)
{
  auto *self = static_cast<StreamPipeline *> (user_data);
  gchar *name = tav_object_get_name (TAV_OBJECT (pad));
  // The pad number is the text after the last underscore: "src_2" gives 2, "src_x" gives 0 (atoi),
  // and a name with no underscore gives -1.
  const char *u = strrchr (name, '_');
  int index = u ? atoi (u + 1) : -1;
  g_free (name);
  bool wanted = self->wanted_.count (index) > 0;
  TavElement *sink;
  if (wanted) {
    // sync off lets the appsink take buffers as soon as they come, not at clock time; max-buffers
    // bounds its queue.
    sink = TAV_ELEMENT (g_object_new (TAV_TYPE_APP_SINK, NULL));
    g_object_set (sink, "sync", FALSE, "max-buffers", self->max_buffers_, NULL);
  } else {
    // Each pad that is not wanted still gets a sink, so every pad parsebin adds is linked.
    sink = tav_element_factory_make ("fakesink", nullptr);
  }
  tav_bin_add (TAV_BIN (self->pipeline_), sink);
  TavPad *sinkpad = tav_element_get_static_pad (sink, "sink");
  tav_pad_link (pad, sinkpad);
  tav_object_unref (sinkpad);
  // The sink joins a pipeline that may already be changing state; this brings it to the pipeline's
  // current state.
  tav_element_sync_state_with_parent (sink);
  if (wanted) {
    std::lock_guard<std::mutex> g (self->lock_);
    // The sink is registered only after it is linked and synced; a pad number seen twice keeps the
    // later sink.
    self->sinks_[index] = TAV_APP_SINK (sink);
  }
}

bool StreamPipeline::preroll ()
{
  if (pipeline_ == nullptr || tav_element_set_state (pipeline_, TAV_STATE_PAUSED) == TAV_STATE_CHANGE_FAILURE)
    return false;
  // Waits at most 10 s; a change still in progress at the timeout counts as failure here, while
  // seek () accepts anything but FAILURE.
  return tav_element_get_state (pipeline_, nullptr, nullptr, 10 * TAV_SECOND) == TAV_STATE_CHANGE_SUCCESS;
}

bool StreamPipeline::seek (TavClockTime position)
{
  // Rate 1.0, flushing, from @position to the end (stop type NONE); the position is in nanoseconds
  // of TavClockTime.
  if (!tav_element_send_event (pipeline_, tav_event_new_seek (1.0, TAV_FORMAT_TIME, TAV_SEEK_FLAG_FLUSH,
                                              TAV_SEEK_TYPE_SET, (gint64) position, TAV_SEEK_TYPE_NONE, -1)))
    return false;
  return tav_element_get_state (pipeline_, nullptr, nullptr, 10 * TAV_SECOND) != TAV_STATE_CHANGE_FAILURE;
}

bool StreamPipeline::play ()
{
  return tav_element_set_state (pipeline_, TAV_STATE_PLAYING) != TAV_STATE_CHANGE_FAILURE;
}

TavAppSink *StreamPipeline::sink (int index)
{
  std::lock_guard<std::mutex> g (lock_);
  auto it = sinks_.find (index);
  return it == sinks_.end () ? nullptr : it->second;
}

void StreamPipeline::unbound ()
{
  std::lock_guard<std::mutex> g (lock_);
  for (auto &entry : sinks_)
    tav_app_sink_set_max_buffers (entry.second, 0);
}

bool StreamPipeline::failed ()
{
  if (pipeline_ == nullptr)
    return true;
  TavBus *bus = tav_element_get_bus (pipeline_);
  // Pops at most one error and removes it from the bus, so a second call returns false unless
  // another error was posted.
  TavMessage *msg = tav_bus_pop_filtered (bus, TAV_MESSAGE_ERROR);
  tav_object_unref (bus);
  if (msg)
    tav_message_unref (msg);
  return msg != nullptr;
}

} // namespace tav_rtsp
