// avsrc: the bytes at a URI, read through libavformat's I/O, offered to a
// pulling demuxer as ranges.
#include "media-private.h"

#include <mutex>

namespace {

// GObject zero-fills the instance, so io starts NULL and eos_requested false. The std::mutex is
// created in init and deleted in finalize, because GObject runs no C++ constructors.
struct AvSrc {
  TavElement parent;
  TavPad *srcpad;
  gchar *uri;
  std::mutex *lock; // guards io and eos_requested
  AVIOContext *io;
  bool eos_requested;
};

struct AvSrcClass {
  TavElementClass parent_class;
};

// GObject property ids must be non-zero, so PROP_0 only takes up the zero slot.
enum { PROP_0, PROP_URI };

G_DEFINE_TYPE (AvSrc, av_src, TAV_TYPE_ELEMENT)

TavStaticPadTemplate src_template = TAV_STATIC_PAD_TEMPLATE ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);

// Protocols an application may hand us; nothing that runs or reads other descriptors.
const char *PROTOCOLS = "file,http,https,tcp,tls,ftp,crypto,data";

// io is normally closed at READY_TO_NULL. This close covers an element disposed while io is still
// open.
void av_src_finalize (GObject *object)
{
  AvSrc *self = (AvSrc *) object;
  if (self->io)
    avio_closep (&self->io);
  g_free (self->uri);
  delete self->lock;
  G_OBJECT_CLASS (av_src_parent_class)->finalize (object);
}

void av_src_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  AvSrc *self = (AvSrc *) object;
  if (prop_id != PROP_URI) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    return;
  }
  // The URI is stored through the shared locked-string helper. open_io and the URI query read it
  // back under the object lock.
  media::set_locked_string (TAV_OBJECT (self), &self->uri, value);
}

void av_src_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  AvSrc *self = (AvSrc *) object;
  if (prop_id != PROP_URI) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    return;
  }
  media::get_locked_string (TAV_OBJECT (self), &self->uri, value);
}

// What libavformat opens for @uri: file URIs become plain paths (escapes decoded).
gchar *io_location (const gchar *uri)
{
  if (g_str_has_prefix (uri, "file:")) {
    gchar *path = g_filename_from_uri (uri, NULL, NULL);
    if (path) {
      gchar *location = g_strconcat ("file:", path, NULL);
      g_free (path);
      return location;
    }
  }
  // A bare absolute path is given libavformat's file protocol. Any other string goes through
  // unchanged.
  if (g_path_is_absolute (uri))
    return g_strconcat ("file:", uri, NULL);
  return g_strdup (uri);
}

gboolean open_io (AvSrc *self)
{
  // Copies the URI under the object lock, so a concurrent set_property cannot free it while the
  // open is in progress.
  TAV_OBJECT_LOCK (self);
  gchar *uri = g_strdup (self->uri);
  TAV_OBJECT_UNLOCK (self);
  if (!uri) {
    TAV_ELEMENT_ERROR (self, RESOURCE, NOT_FOUND, ("No URI to read from."), (NULL));
    return FALSE;
  }
  gchar *location = io_location (uri);
  AVDictionary *options = NULL;
  // The whitelist limits which protocols avio_open2 may use for this open, so a URI naming any
  // other protocol fails to open.
  av_dict_set (&options, "protocol_whitelist", PROTOCOLS, 0);
  AVIOContext *io = NULL;
  int ret = avio_open2 (&io, location, AVIO_FLAG_READ, NULL, &options);
  av_dict_free (&options);
  g_free (location);
  if (ret < 0) {
    TAV_ELEMENT_ERROR (self, RESOURCE, OPEN_READ, ("Could not open \"%s\" for reading.", uri),
        ("%s", media::av_error_text (ret).c_str ()));
    g_free (uri);
    return FALSE;
  }
  g_free (uri);
  // io is published under self->lock, because getrange and the queries read it from other threads.
  std::lock_guard<std::mutex> g (*self->lock);
  self->io = io;
  return TRUE;
}

TavFlowReturn av_src_getrange (TavPad *, TavObject *parent, guint64 offset, guint length, TavBuffer **buffer)
{
  AvSrc *self = (AvSrc *) parent;
  // The lock is held for the whole read, so a close or a query never overlaps a seek and read in
  // progress.
  std::lock_guard<std::mutex> g (*self->lock);
  if (!self->io)
    return TAV_FLOW_FLUSHING;
  if (self->eos_requested)
    return TAV_FLOW_EOS;
  // Seeks only when the current position differs from the requested offset. A failed seek is
  // reported as end of stream.
  if (avio_tell (self->io) != (int64_t) offset && avio_seek (self->io, (int64_t) offset, SEEK_SET) < 0)
    return TAV_FLOW_EOS;
  TavBuffer *buf = tav_buffer_new_allocate (length);
  TavMapInfo map = TAV_MAP_INFO_INIT;
  tav_buffer_map (buf, &map, TAV_MAP_WRITE);
  // avio_read may return less than asked. For example, asking 4096 bytes with 1000 left gives a
  // 1000-byte buffer whose offset_end is offset + 1000.
  int n = avio_read (self->io, map.data, (int) length);
  tav_buffer_unmap (buf, &map);
  // Both a zero-length read and AVERROR_EOF end the stream without posting an error.
  if (n == AVERROR_EOF || n == 0) {
    tav_buffer_unref (buf);
    return TAV_FLOW_EOS;
  }
  if (n < 0) {
    tav_buffer_unref (buf);
    TAV_ELEMENT_ERROR (self, RESOURCE, READ, ("Could not read from the resource."),
        ("%s", media::av_error_text (n).c_str ()));
    return TAV_FLOW_ERROR;
  }
  tav_buffer_set_size (buf, (gsize) n);
  buf->offset = offset;
  buf->offset_end = offset + (guint64) n;
  *buffer = buf;
  return TAV_FLOW_OK;
}

gboolean av_src_query (TavPad *pad, TavObject *parent, TavQuery *query)
{
  AvSrc *self = (AvSrc *) parent;
  switch (TAV_QUERY_TYPE (query)) {
    // Answers only in bytes. Without io, or when avio_size cannot tell the size (negative), the
    // query fails.
    case TAV_QUERY_DURATION: {
      TavFormat format;
      tav_query_parse_duration (query, &format, NULL);
      std::lock_guard<std::mutex> g (*self->lock);
      int64_t size = self->io ? avio_size (self->io) : -1;
      if (format != TAV_FORMAT_BYTES || size < 0)
        return FALSE;
      tav_query_set_duration (query, format, size);
      return TRUE;
    }
    // Always answers. Seeking is reported only for a byte-format query on an io that supports
    // normal seeks, with the size as the end of the range, or -1 otherwise.
    case TAV_QUERY_SEEKING: {
      TavFormat format;
      tav_query_parse_seeking (query, &format, NULL, NULL, NULL);
      std::lock_guard<std::mutex> g (*self->lock);
      bool seekable = format == TAV_FORMAT_BYTES && self->io && (self->io->seekable & AVIO_SEEKABLE_NORMAL);
      tav_query_set_seeking (query, format, seekable, 0, seekable ? avio_size (self->io) : -1);
      return TRUE;
    }
    case TAV_QUERY_URI: {
      TAV_OBJECT_LOCK (self);
      tav_query_set_uri (query, self->uri);
      TAV_OBJECT_UNLOCK (self);
      return TRUE;
    }
    default:
      return tav_pad_query_default (pad, parent, query);
  }
}

// An end of stream sent to the source: the element that pulls finds the end
// at its next range and ends its streams as at the end of the file.
gboolean av_src_send_event (TavElement *element, TavEvent *event)
{
  // Events other than EOS take the parent class's path.
  AvSrc *self = (AvSrc *) element;
  if (TAV_EVENT_TYPE (event) != TAV_EVENT_EOS)
    return TAV_ELEMENT_CLASS (av_src_parent_class)->send_event (element, event);
  {
    std::lock_guard<std::mutex> g (*self->lock);
    // Only raises the flag. The next getrange sees it and returns EOS instead of reading.
    self->eos_requested = true;
  }
  tav_event_unref (event);
  return TRUE;
}

TavStateChangeReturn av_src_change_state (TavElement *element, TavStateChange transition)
{
  AvSrc *self = (AvSrc *) element;
  switch (transition) {
    // Clears a previous EOS request, so a new run reads from the resource again.
    case TAV_STATE_CHANGE_READY_TO_PAUSED: {
      std::lock_guard<std::mutex> g (*self->lock);
      self->eos_requested = false;
      break;
    }
    case TAV_STATE_CHANGE_NULL_TO_READY:
      // Open now: downstream elements pull while they go to PAUSED, before we do.
      if (!open_io (self))
        return TAV_STATE_CHANGE_FAILURE;
      // The pad is activated only after io is open, so the first range request already has
      // something to read.
      tav_pad_set_active (self->srcpad, TRUE);
      break;
    case TAV_STATE_CHANGE_READY_TO_NULL: {
      // The pad is deactivated before io is closed, and the close itself waits on the lock for any
      // read in progress.
      tav_pad_set_active (self->srcpad, FALSE);
      std::lock_guard<std::mutex> g (*self->lock);
      if (self->io)
        avio_closep (&self->io);
      break;
    }
    default:
      break;
  }
  TavStateChangeReturn ret = TAV_ELEMENT_CLASS (av_src_parent_class)->change_state (element, transition);
  // Activates the pad again after the parent class has handled the change. In READY it is then
  // active, as it is after NULL_TO_READY.
  if (transition == TAV_STATE_CHANGE_PAUSED_TO_READY)
    tav_pad_set_active (self->srcpad, TRUE);
  return ret;
}

void av_src_class_init (AvSrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = av_src_finalize;
  gobject_class->set_property = av_src_set_property;
  gobject_class->get_property = av_src_get_property;
  g_object_class_install_property (gobject_class, PROP_URI,
      g_param_spec_string ("uri", "URI", "The URI to read (file:// or any URI libavformat opens)", NULL,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  element_class->change_state = av_src_change_state;
  element_class->send_event = av_src_send_event;
  tav_element_class_add_static_pad_template (element_class, &src_template);
  tav_element_class_set_static_metadata (element_class, "URI byte source", "Source/File",
      "Reads the bytes at a URI for a pulling element downstream", "Tavaro");
}

void av_src_init (AvSrc *self)
{
  // Deleted in finalize, which runs once per instance.
  self->lock = new std::mutex ();
  self->srcpad = tav_pad_new_from_static_template (&src_template, "src");
  tav_pad_set_getrange_function (self->srcpad, av_src_getrange);
  tav_pad_set_query_function (self->srcpad, av_src_query);
  tav_element_add_pad (TAV_ELEMENT (self), self->srcpad);
  // Marks the element as a source for the framework.
  TAV_OBJECT_FLAG_SET (self, TAV_ELEMENT_FLAG_SOURCE);
}

} // namespace

GType media::avsrc_get_type () { return av_src_get_type (); }
