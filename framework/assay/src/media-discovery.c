/* Discovery: fills a media descriptor writer by playing the media through
 * the engine, `urisourcebin ! parsebin`, with a fake sink on each elementary
 * stream. A probe on each stream pad records its stream id, caps, tags and,
 * for a full analysis, every frame. The streams are known once parsebin said
 * it has no more pads and every one of them carried a buffer or ended;
 * without FULL the run stops there, with it at the end of the stream. */
#include "assay-private.h"

#include <gio/gio.h>
#include <string.h>

#undef TAV_CAT_DEFAULT
/* Sends TAV_INFO and the other logging calls of this file to the assay debug category. */
#define TAV_CAT_DEFAULT tav_assay_debug

/* Longest time the pipeline may go without progress: no preroll, or no
 * buffer during a full analysis. */
#define STALL_TIMEOUT_S 20

/* State of one discovery run, living on the stack of
   tav_assay_media_descriptor_writer_new_discover. Pad probes and parsebin signals touch only the
   locked fields. Bus, tick and idle callbacks run in the main loop and use the main-thread fields. */
typedef struct {
  /* Owned until returned; cleared to NULL on failure, so the caller then gets NULL. */
  TavAssayMediaDescriptorWriter *writer;
  /* Only FULL, SKIP_PARSERS and MONITOR are looked at in this file. */
  TavAssayMediaDescriptorFlags flags;
  /* Holds the source, parsebin and every fakesink added later; released at the end of the run. */
  TavElement *pipeline;
  TavElement *parsebin;
  /* Run at most twice: once until the streams are known, and once more to the end for a full
     analysis. */
  GMainLoop *loop;

  GMutex lock; /* the description and the fields below */
  /* Pads are not referenced. Filled by on_stream_pad, so a probe on a pad that is missing here
     does nothing. */
  GHashTable *pad_streams; /* TavPad* -> TavAssayMediaStream* */
  /* Each value is a two-element array, [earliest PTS, latest PTS plus duration], freed with g_free
     along with the table. */
  GHashTable *stream_ends; /* TavAssayMediaStream* -> end of its last frame */
  /* Compared by count with pad_streams: once it holds as many pads and no-more-pads has fired, the
     streams are known. */
  GHashTable *started;     /* TavPad* that carried a buffer or ended */
  gboolean no_more_pads;
  /* Makes sure the idle source is created once, though every probe and the no-more-pads handler
     may call check_streams_known. */
  gboolean streams_known_sent;
  /* Kept so that run can destroy it if it never fired, since it points at the stack-held
     Discovery. */
  GSource *streams_known;  /* tells the main thread */
  /* Read by on_tick, which looks only at whether it changed since the last tick. */
  guint progress;          /* bumped by every buffer */

  /* Main thread only */
  gboolean prerolled;
  /* Set by EOS or by any error on the bus; a full run that ends without it was stopped by the
     stall timer. */
  gboolean done;
  /* Later errors still stop the loop but leave this first text in place. */
  gchar *error; /* the first error on the bus */
  guint progress_seen;
  /* Counts consecutive one-second ticks without a new buffer; reset when progress moves and before
     the PLAYING run. */
  guint idle_ticks;
} Discovery;

/* Strings are copied as they are. Other types go through a GValue transform to string. A type with
   no transform, or one whose transform gives NULL, falls back to g_strdup_value_contents. For
   example, an unsigned tag holding 128000 becomes "128000". The caller frees the result. */
static gchar *
value_to_text (const GValue *value)
{
  if (G_VALUE_HOLDS_STRING (value))
    return g_value_dup_string (value);
  if (g_value_type_transformable (G_VALUE_TYPE (value), G_TYPE_STRING)) {
    GValue text = G_VALUE_INIT;
    g_value_init (&text, G_TYPE_STRING);
    g_value_transform (value, &text);
    gchar *out = g_value_dup_string (&text);
    g_value_unset (&text);
    if (out != NULL)
      return out;
  }
  return g_strdup_value_contents (value);
}

/* Called by tav_structure_foreach for each tag field. language-code fills the stream's language
   field; every other field goes to the stream's tags under its own name. Returning TRUE keeps the
   walk going over all fields. */
static gboolean
record_tag (GQuark field, const GValue *value, gpointer user_data)
{
  TavAssayMediaStream *stream = user_data;
  gchar *text = value_to_text (value);
  const gchar *name = g_quark_to_string (field);
  if (strcmp (name, "language-code") == 0) {
    g_free (stream->language);
    stream->language = g_strdup (text);
  } else {
    tav_assay_media_stream_set_tag (stream, name, text);
  }
  g_free (text);
  return TRUE;
}

/* With the lock held. */
static void
record_event (Discovery *d, TavAssayMediaStream *stream, TavEvent *event)
{
  /* Only stream-start, caps and tag events change the stream. Each new id or caps string replaces
     the earlier one, so the last one seen wins; tag fields are set one by one. */
  switch (TAV_EVENT_TYPE (event)) {
    case TAV_EVENT_STREAM_START: {
      const gchar *id = NULL;
      tav_event_parse_stream_start (event, &id);
      /* Without an id, the numeric fallback id from on_stream_pad stays. */
      if (id != NULL) {
        g_free (stream->id);
        stream->id = g_strdup (id);
      }
      break;
    }
    case TAV_EVENT_CAPS: {
      TavCaps *caps = NULL;
      tav_event_parse_caps (event, &caps);
      if (caps != NULL) {
        g_free (stream->caps);
        stream->caps = tav_caps_to_string (caps);
      }
      break;
    }
    case TAV_EVENT_TAG: {
      const TavStructure *tags = tav_event_get_structure (event);
      if (tags != NULL)
        tav_structure_foreach (tags, record_tag, stream);
      break;
    }
    default:
      break;
  }
}

/* With the lock held. */
static void
record_buffer (Discovery *d, TavAssayMediaStream *stream, TavBuffer *buffer)
{
  /* Every buffer counts as progress for the stall timer, whether timed or not and whether the
     analysis is full or not. */
  d->progress++;
  TavClockTime pts = TAV_BUFFER_PTS (buffer), duration = TAV_BUFFER_DURATION (buffer);
  /* Buffers without a PTS leave the span alone. A missing duration counts as zero, so the span
     then ends at that buffer's PTS. */
  if (TAV_CLOCK_TIME_IS_VALID (pts)) {
    TavClockTime end = pts + (TAV_CLOCK_TIME_IS_VALID (duration) ? duration : 0);
    TavClockTime *last = g_hash_table_lookup (d->stream_ends, stream);
    /* The first timed buffer seeds both ends. For example, buffers at 0 and 40 ms, each lasting 40
       ms, give [0, 80 ms], an 80 ms span. */
    if (last == NULL) {
      last = g_new (TavClockTime, 2);
      last[0] = pts;
      last[1] = end;
      g_hash_table_insert (d->stream_ends, stream, last);
    }
    /* MIN is needed as well as MAX because buffers may come out of PTS order. */
    last[0] = MIN (last[0], pts);
    last[1] = MAX (last[1], end);
  }
  /* Without FULL, only the span is kept and no frames are stored. */
  if (!(d->flags & TAV_ASSAY_MEDIA_DESCRIPTOR_FULL))
    return;

  /* Invalid engine times become TAV_ASSAY_MEDIA_TIME_NONE. The last argument is TRUE for a buffer
     without the delta-unit flag. */
  TavAssayMediaFrame *frame = tav_assay_media_stream_add_frame (
      stream, TAV_CLOCK_TIME_IS_VALID (pts) ? pts : TAV_ASSAY_MEDIA_TIME_NONE,
      TAV_CLOCK_TIME_IS_VALID (TAV_BUFFER_DTS (buffer)) ? TAV_BUFFER_DTS (buffer) : TAV_ASSAY_MEDIA_TIME_NONE,
      TAV_CLOCK_TIME_IS_VALID (duration) ? duration : TAV_ASSAY_MEDIA_TIME_NONE,
      !TAV_BUFFER_FLAG_IS_SET (buffer, TAV_BUFFER_FLAG_DELTA_UNIT));
  frame->size = tav_buffer_get_size (buffer);
  frame->checksum = _tav_assay_frame_checksum (buffer);
}

/* Runs in the main loop from the idle source, so prerolled is written only on the main thread.
   Quitting ends the first g_main_loop_run in run, and returning G_SOURCE_REMOVE makes it fire
   once. */
static gboolean
on_streams_known (Discovery *d)
{
  d->prerolled = TRUE;
  g_main_loop_quit (d->loop);
  return G_SOURCE_REMOVE;
}

/* With the lock held: tells the main thread, once, when every stream is
 * known. */
static void
check_streams_known (Discovery *d)
{
  /* Waits for three things: the signal not yet sent, parsebin having announced its last pad, and
     every announced pad having started. For example, two pads of which only one has carried a
     buffer keep it waiting. */
  if (d->streams_known_sent || !d->no_more_pads
      || g_hash_table_size (d->started) < g_hash_table_size (d->pad_streams))
    return;
  d->streams_known_sent = TRUE;
  /* An idle source on the default context hands the news to the main loop, because this may run
     off the main thread with the lock held. */
  d->streams_known = g_idle_source_new ();
  g_source_set_callback (d->streams_known, (GSourceFunc) on_streams_known, d, NULL);
  g_source_attach (d->streams_known, NULL);
}

/* Buffers are recorded and count as a start. Downstream events are recorded, but only EOS counts
   as a start, so a stream that ends without data does not hold up the streams-known check. Always
   returns OK, so data goes on to the fakesink. */
static TavPadProbeReturn
stream_probe (TavPad *pad, TavPadProbeInfo *info, gpointer user_data)
{
  Discovery *d = user_data;
  g_mutex_lock (&d->lock);
  TavAssayMediaStream *stream = g_hash_table_lookup (d->pad_streams, pad);
  if (stream != NULL) {
    gboolean started = FALSE;
    if (info->type & TAV_PAD_PROBE_TYPE_BUFFER) {
      record_buffer (d, stream, TAV_PAD_PROBE_INFO_BUFFER (info));
      started = TRUE;
    } else if (info->type & TAV_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
      record_event (d, stream, TAV_PAD_PROBE_INFO_EVENT (info));
      started = TAV_EVENT_TYPE (TAV_PAD_PROBE_INFO_EVENT (info)) == TAV_EVENT_EOS;
    }
    /* Each pad enters the started set once, so check_streams_known runs only when the count can
       change. */
    if (started && !g_hash_table_contains (d->started, pad)) {
      g_hash_table_add (d->started, pad);
      check_streams_known (d);
    }
  }
  g_mutex_unlock (&d->lock);
  return TAV_PAD_PROBE_OK;
}

/* May fire before or after the pads start; both this handler and the probe call
   check_streams_known, so whichever comes last sends the signal. */
static void
on_no_more_pads (TavElement *parsebin, Discovery *d)
{
  g_mutex_lock (&d->lock);
  d->no_more_pads = TRUE;
  check_streams_known (d);
  g_mutex_unlock (&d->lock);
}

static void
on_stream_pad (TavElement *parsebin, TavPad *pad, Discovery *d)
{
  /* Only source pads carry streams; any other pad parsebin adds is ignored. */
  if (!TAV_PAD_IS_SRC (pad))
    return;
  TavAssayMediaInfo *info = tav_assay_media_descriptor_get_info (TAV_ASSAY_MEDIA_DESCRIPTOR (d->writer));

  g_mutex_lock (&d->lock);
  /* The fallback id is the stream's index, "0" for the first pad and "1" for the second, until a
     stream-start id replaces it. */
  gchar *fallback_id = g_strdup_printf ("%u", info->streams->len);
  TavAssayMediaStream *stream = tav_assay_media_info_add_stream (info, fallback_id, NULL);
  g_free (fallback_id);
  /* Registered before the probe is added, so the probe always finds its stream. */
  g_hash_table_insert (d->pad_streams, pad, stream);
  /* Events sent before the pad was announced stay on it. */
  static const TavEventType sticky[] = { TAV_EVENT_STREAM_START, TAV_EVENT_CAPS, TAV_EVENT_TAG };
  /* Each sticky event found is recorded as if the probe had seen it, under the lock that
     record_event expects; index 0 takes the first event of each type. */
  for (guint i = 0; i < G_N_ELEMENTS (sticky); i++) {
    TavEvent *event = tav_pad_get_sticky_event (pad, sticky[i], 0);
    if (event != NULL) {
      record_event (d, stream, event);
      tav_event_unref (event);
    }
  }
  g_mutex_unlock (&d->lock);

  /* Added after the lock is dropped; from here on every buffer and downstream event on the pad
     reaches stream_probe. */
  tav_pad_add_probe (pad, TAV_PAD_PROBE_TYPE_BUFFER | TAV_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                     stream_probe, d, NULL);
  TavElement *sink = tav_element_factory_make ("fakesink", NULL);
  /* With sync FALSE the sink takes buffers as they come instead of waiting for their time, so a
     full analysis runs as fast as the media can be read. */
  g_object_set (sink, "sync", FALSE, NULL);
  tav_bin_add (TAV_BIN (d->pipeline), sink);
  TavPad *sinkpad = tav_element_get_static_pad (sink, "sink");
  tav_pad_link (pad, sinkpad);
  tav_object_unref (sinkpad);
  /* Brings the new sink to the pipeline's current state; otherwise it would stay in its initial
     state while the rest pauses or plays. */
  tav_element_sync_state_with_parent (sink);
}

/* urisourcebin may expose its source pad only once it opened the URI. */
static void
on_source_pad (TavElement *source, TavPad *pad, Discovery *d)
{
  /* Only the first source pad is linked; once parsebin's sink pad is linked, later pads are left
     alone. */
  TavPad *sinkpad = tav_element_get_static_pad (d->parsebin, "sink");
  if (sinkpad != NULL && !tav_pad_is_linked (sinkpad))
    tav_pad_link (pad, sinkpad);
  if (sinkpad != NULL)
    tav_object_unref (sinkpad);
}

/* Error and EOS both mark the run done and end the current loop run. Only the first error's text
   is kept, as "element-name: message". Also called directly from run for popped errors. Returning
   G_SOURCE_CONTINUE keeps the watch until run removes it. */
static gboolean
on_bus_message (TavBus *bus, TavMessage *message, Discovery *d)
{
  switch (TAV_MESSAGE_TYPE (message)) {
    case TAV_MESSAGE_ERROR:
      if (d->error == NULL) {
        GError *error = NULL;
        gchar *debug = NULL;
        tav_message_parse_error (message, &error, &debug);
        d->error = g_strdup_printf ("%s: %s", TAV_MESSAGE_SRC_NAME (message),
                                    error != NULL ? error->message : "unknown error");
        g_clear_error (&error);
        g_free (debug);
      }
      d->done = TRUE;
      g_main_loop_quit (d->loop);
      break;
    case TAV_MESSAGE_EOS:
      d->done = TRUE;
      g_main_loop_quit (d->loop);
      break;
    default:
      break;
  }
  return G_SOURCE_CONTINUE;
}

/* Called once a second. It copies the counter under the lock and quits the loop after
   STALL_TIMEOUT_S quiet ticks in a row, that is 20 ticks, about 20 s. Any change, even by one
   buffer, resets the count. */
static gboolean
on_tick (Discovery *d)
{
  g_mutex_lock (&d->lock);
  guint progress = d->progress;
  g_mutex_unlock (&d->lock);
  if (progress != d->progress_seen) {
    d->progress_seen = progress;
    d->idle_ticks = 0;
  } else if (++d->idle_ticks >= STALL_TIMEOUT_S) {
    g_main_loop_quit (d->loop);
  }
  return G_SOURCE_CONTINUE;
}

/* The caps of the demuxer's sink pad inside parsebin, or NULL for media
 * that is a bare elementary stream. */
static gchar *
find_container_caps (TavElement *parsebin)
{
  gchar *found = NULL;
  GList *elements = tav_bin_list_elements_recurse (TAV_BIN (parsebin));
  /* Walks every element inside parsebin, nested ones included, and stops at the first whose class
     metadata contains "Demux"; only that element's first sink pad is looked at. */
  for (GList *l = elements; l != NULL && found == NULL; l = l->next) {
    const gchar *klass = tav_element_class_get_metadata (TAV_ELEMENT_GET_CLASS (l->data),
                                                         TAV_ELEMENT_METADATA_KLASS);
    if (klass == NULL || strstr (klass, "Demux") == NULL)
      continue;
    GList *sinkpads = tav_element_list_sink_pads (l->data);
    if (sinkpads != NULL) {
      /* A demuxer that pulls its bytes may never get caps on its sink pad;
       * what it accepts then says what it reads. */
      TavCaps *caps = tav_pad_get_current_caps (sinkpads->data);
      if (caps == NULL)
        caps = tav_pad_get_pad_template_caps (sinkpads->data);
      if (caps != NULL) {
        found = tav_caps_to_string (caps);
        tav_caps_unref (caps);
      }
    }
    /* The pad and element lists hold references, which are released whether or not caps were
       found. */
    g_list_free_full (sinkpads, (GDestroyNotify) tav_object_unref);
  }
  g_list_free_full (elements, (GDestroyNotify) tav_object_unref);
  return found;
}

static guint64
query_duration (TavPad *pad)
{
  TavQuery *query = tav_query_new_duration (TAV_FORMAT_TIME);
  gint64 duration = -1;
  if (tav_pad_query (pad, query))
    tav_query_parse_duration (query, NULL, &duration);
  tav_query_unref (query);
  /* A failed query, or a negative (unknown) duration, yields TAV_ASSAY_MEDIA_TIME_NONE. */
  return duration >= 0 ? (guint64) duration : TAV_ASSAY_MEDIA_TIME_NONE;
}

static void
describe_media (Discovery *d)
{
  /* Runs after preroll. It sets the pipeline duration, seekability, container caps, and each
     stream's duration from its own pad. The pipeline-wide fields keep their old value when a query
     fails. */
  TavAssayMediaInfo *info = tav_assay_media_descriptor_get_info (TAV_ASSAY_MEDIA_DESCRIPTOR (d->writer));
  gint64 duration = -1;
  if (tav_element_query_duration (d->pipeline, TAV_FORMAT_TIME, &duration) && duration >= 0)
    info->duration = duration;
  TavQuery *seeking = tav_query_new_seeking (TAV_FORMAT_TIME);
  if (tav_element_query (d->pipeline, seeking))
    tav_query_parse_seeking (seeking, NULL, &info->seekable, NULL, NULL);
  tav_query_unref (seeking);
  info->container_caps = find_container_caps (d->parsebin);

  GHashTableIter iter;
  gpointer pad, stream;
  /* The lock guards pad_streams and the stream objects against probes that may still run. */
  g_mutex_lock (&d->lock);
  g_hash_table_iter_init (&iter, d->pad_streams);
  while (g_hash_table_iter_next (&iter, &pad, &stream))
    ((TavAssayMediaStream *) stream)->duration = query_duration (pad);
  g_mutex_unlock (&d->lock);
}

/* Streams whose pads answered no duration take the span of their frames. */
static void
durations_from_frames (Discovery *d)
{
  GHashTableIter iter;
  gpointer stream, span;
  /* Only streams whose pad gave no duration are changed. A stream with no timed buffer has no
     entry and keeps TAV_ASSAY_MEDIA_TIME_NONE. */
  g_hash_table_iter_init (&iter, d->stream_ends);
  while (g_hash_table_iter_next (&iter, &stream, &span)) {
    TavAssayMediaStream *s = stream;
    TavClockTime *ends = span;
    if (s->duration == TAV_ASSAY_MEDIA_TIME_NONE)
      s->duration = ends[1] - ends[0];
  }
}

static guint64
file_size (const gchar *uri)
{
  GFile *file = g_file_new_for_uri (uri);
  GFileInfo *info = g_file_query_info (file, G_FILE_ATTRIBUTE_STANDARD_SIZE, G_FILE_QUERY_INFO_NONE,
                                       NULL, NULL);
  /* Gives 0 when GIO cannot report a size for the URI. */
  guint64 size = info != NULL ? (guint64) g_file_info_get_size (info) : 0;
  g_clear_object (&info);
  g_object_unref (file);
  return size;
}

static gboolean
build_pipeline (Discovery *d, const gchar *uri, GError **error)
{
  TavElement *source = tav_element_factory_make ("urisourcebin", NULL);
  d->parsebin = tav_element_factory_make ("parsebin", NULL);
  /* Factory-made elements start with a floating reference; one that is not yet in a bin is sunk
     and then released, so neither element leaks. */
  if (source == NULL || d->parsebin == NULL) {
    g_set_error (error, TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR, TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_DISCOVER,
                 "no %s element", source == NULL ? "urisourcebin" : "parsebin");
    if (source != NULL)
      tav_object_unref (tav_object_ref_sink (source));
    if (d->parsebin != NULL)
      tav_object_unref (tav_object_ref_sink (d->parsebin));
    d->parsebin = NULL;
    return FALSE;
  }
  g_object_set (source, "uri", uri, NULL);
  /* plug-parsers is the inverse of SKIP_PARSERS: parsers are plugged unless the caller asked to
     skip them. */
  g_object_set (d->parsebin, "plug-parsers",
                !(d->flags & TAV_ASSAY_MEDIA_DESCRIPTOR_SKIP_PARSERS), NULL);
  d->pipeline = tav_pipeline_new ("media-discovery");
  tav_bin_add_many (TAV_BIN (d->pipeline), source, d->parsebin, NULL);
  /* Both parsebin signals are connected before anything runs, so no pad can be announced unseen. */
  g_signal_connect (d->parsebin, "pad-added", G_CALLBACK (on_stream_pad), d);
  g_signal_connect (d->parsebin, "no-more-pads", G_CALLBACK (on_no_more_pads), d);
  /* A failed static link is retried from the source's pad-added signal. */
  if (!tav_element_link (source, d->parsebin))
    g_signal_connect (source, "pad-added", G_CALLBACK (on_source_pad), d);
  return TRUE;
}

/* Runs the pipeline to preroll, or to its end for a full analysis. FALSE
 * with `error` set when the media could not be analysed at all. */
static gboolean
run (Discovery *d, TavAssayRunner *runner, GError **error)
{
  TavAssayMonitor *monitor = NULL;
  /* A monitor is attached only when MONITOR is set and a runner exists to take its reports. */
  if ((d->flags & TAV_ASSAY_MEDIA_DESCRIPTOR_MONITOR) && runner != NULL)
    monitor = tav_assay_monitor_factory_create (TAV_OBJECT (d->pipeline), runner, NULL);

  TavBus *bus = tav_element_get_bus (d->pipeline);
  guint watch = tav_bus_add_watch (bus, (TavBusFunc) on_bus_message, d);
  /* The tick drives the stall check for both loop runs. */
  guint tick = g_timeout_add_seconds (1, (GSourceFunc) on_tick, d);
  d->loop = g_main_loop_new (NULL, FALSE);

  gboolean ok = TRUE;
  /* Pausing makes the pipeline preroll. A failed state change is turned into an error text instead
     of an early return. */
  if (tav_element_set_state (d->pipeline, TAV_STATE_PAUSED) == TAV_STATE_CHANGE_FAILURE) {
    /* The element that failed said why on the bus. */
    TavMessage *message;
    /* Error messages are popped and passed through the same handler as the watch until one of them
       sets d->error. */
    while (d->error == NULL && (message = tav_bus_pop_filtered (bus, TAV_MESSAGE_ERROR)) != NULL) {
      on_bus_message (bus, message, d);
      tav_message_unref (message);
    }
    if (d->error == NULL)
      d->error = g_strdup ("the pipeline could not start");
  }
  /* When an error is already known the loop is skipped, and the check below reports it. */
  if (d->error == NULL)
    g_main_loop_run (d->loop);

  /* prerolled is set only by the streams-known signal. An error, an EOS or a stall that ends the
     first loop before that signal counts as failure. */
  if (!d->prerolled) {
    g_set_error (error, TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR, TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_DISCOVER, "%s",
                 d->error != NULL ? d->error : "no stream was found before the time allowed ran out");
    ok = FALSE;
  } else {
    describe_media (d);
    /* A full analysis goes on in PLAYING unless the first loop already saw EOS or an error. The
       stall count restarts so that the preroll time does not count against it. */
    if ((d->flags & TAV_ASSAY_MEDIA_DESCRIPTOR_FULL) && !d->done) {
      d->idle_ticks = 0;
      tav_element_set_state (d->pipeline, TAV_STATE_PLAYING);
      g_main_loop_run (d->loop);
    }
  }
  /* The pipeline is stopped before the watch, the tick and the idle source that point at d are
     removed. */
  tav_element_set_state (d->pipeline, TAV_STATE_NULL);

  /* Destroying the source covers the case where it was created but had not yet run, because d
     lives on the caller's stack. */
  if (d->streams_known != NULL) {
    g_source_destroy (d->streams_known);
    g_source_unref (d->streams_known);
  }
  g_source_remove (tick);
  g_source_remove (watch);
  tav_object_unref (bus);
  g_main_loop_unref (d->loop);
  if (monitor != NULL) {
    tav_assay_reporter_purge_reports (TAV_ASSAY_REPORTER (monitor));
    g_object_unref (monitor);
  }
  return ok;
}

TavAssayMediaDescriptorWriter *
tav_assay_media_descriptor_writer_new_discover (TavAssayRunner *runner, const gchar *uri,
                                                TavAssayMediaDescriptorFlags flags, GError **error)
{
  g_return_val_if_fail (uri != NULL, NULL);
  /* A file name stands for its file URI. */
  gchar *file_uri = NULL;
  /* A string with no URI scheme is taken as a file name. It is made absolute against the current
     directory and turned into a file URI; if that conversion fails, the string is used as given. */
  if (g_uri_peek_scheme (uri) == NULL) {
    gchar *path = g_canonicalize_filename (uri, NULL);
    file_uri = g_filename_to_uri (path, NULL, NULL);
    g_free (path);
    if (file_uri != NULL)
      uri = file_uri;
  }
  TAV_INFO ("discovering %s with flags %d", uri, (gint) flags);
  /* Zero-filled, so every pointer, flag and counter starts empty. */
  Discovery d = { 0 };
  d.flags = flags;
  d.writer = tav_assay_media_descriptor_writer_new (runner, uri);
  g_mutex_init (&d.lock);
  /* The tables key on pointers directly; only stream_ends owns its values. */
  d.pad_streams = g_hash_table_new (NULL, NULL);
  d.stream_ends = g_hash_table_new_full (NULL, NULL, NULL, g_free);
  d.started = g_hash_table_new (NULL, NULL);
  TavAssayMediaInfo *info = tav_assay_media_descriptor_get_info (TAV_ASSAY_MEDIA_DESCRIPTOR (d.writer));
  /* These descriptor fields are filled before the run and do not depend on its outcome. */
  info->file_size = file_size (uri);
  info->frame_detection = (flags & TAV_ASSAY_MEDIA_DESCRIPTOR_FULL) != 0;
  info->skip_parsers = (flags & TAV_ASSAY_MEDIA_DESCRIPTOR_SKIP_PARSERS) != 0;

  GError *err = NULL;
  /* run is tried only if the pipeline could be built; whichever of the two fails sets err. */
  gboolean ok = build_pipeline (&d, uri, &err) && run (&d, runner, &err);
  /* A run that prerolled but found no stream still counts as a failure. */
  if (ok && info->streams->len == 0) {
    g_set_error (&err, TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR, TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_DISCOVER,
                 "no stream was found");
    ok = FALSE;
  }
  /* On failure, the issue is reported through the writer before the writer is dropped, and the
     caller gets NULL along with the error. */
  if (!ok) {
    tav_assay_report (TAV_ASSAY_REPORTER (d.writer), TAV_ASSAY_ISSUE_ID ("media-info::discovery-failed"),
                      "%s: %s", uri, err->message);
    g_propagate_error (error, err);
    g_clear_object (&d.writer);
  } else {
    /* Only a successful run fills missing durations from frame spans. */
    durations_from_frames (&d);
    /* A full analysis that neither EOS nor an error ended was stopped by the stall timer.
       Otherwise, an error after preroll still leaves a usable descriptor, flagged as incomplete. */
    if ((flags & TAV_ASSAY_MEDIA_DESCRIPTOR_FULL) && !d.done)
      tav_assay_report (TAV_ASSAY_REPORTER (d.writer), TAV_ASSAY_ISSUE_ID ("media-info::discovery-incomplete"),
                        "%s: no progress for %d s before the end of the stream", uri, STALL_TIMEOUT_S);
    else if (d.error != NULL)
      tav_assay_report (TAV_ASSAY_REPORTER (d.writer), TAV_ASSAY_ISSUE_ID ("media-info::discovery-incomplete"),
                        "%s: %s", uri, d.error);
  }

  /* pipeline is NULL when build_pipeline failed before creating it. */
  if (d.pipeline != NULL)
    tav_object_unref (d.pipeline);
  g_hash_table_unref (d.pad_streams);
  g_hash_table_unref (d.stream_ends);
  g_hash_table_unref (d.started);
  g_mutex_clear (&d.lock);
  g_free (d.error);
  g_free (file_uri);
  return d.writer;
}
