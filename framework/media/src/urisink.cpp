// urisink: writes a stream to the file at a file URI, each buffer at its
// byte offset when it has one (so a muxer can go back and fix its header),
// else after the last one.
#include "media-private.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// uri is the property, written under the object lock; path is derived from it at each start. fd is
// -1 while closed. end is one past the highest byte written so far.
struct UriSink {
  TavBaseSink parent;
  gchar *uri;
  gchar *path;
  int fd;
  guint64 end;   // where a buffer without an offset goes
};

struct UriSinkClass {
  TavBaseSinkClass parent_class;
};

enum { PROP_0, PROP_URI };

G_DEFINE_TYPE (UriSink, uri_sink, TAV_TYPE_BASE_SINK)

TavStaticPadTemplate sink_template = TAV_STATIC_PAD_TEMPLATE ("sink", TAV_PAD_SINK, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);

// Closes the file only if stop never ran, then frees both strings before chaining up.
void uri_sink_finalize (GObject *object)
{
  UriSink *self = (UriSink *) object;
  if (self->fd >= 0)
    close (self->fd);
  g_free (self->uri);
  g_free (self->path);
  G_OBJECT_CLASS (uri_sink_parent_class)->finalize (object);
}

// A new URI is only stored here; it takes effect at the next start, where path is worked out
// again.
void uri_sink_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  UriSink *self = (UriSink *) object;
  if (prop_id != PROP_URI) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    return;
  }
  media::set_locked_string (TAV_OBJECT (self), &self->uri, value);
}

void uri_sink_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  UriSink *self = (UriSink *) object;
  if (prop_id != PROP_URI) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    return;
  }
  media::get_locked_string (TAV_OBJECT (self), &self->uri, value);
}

// g_filename_from_uri gives NULL for any URI that is not a file URI, such as an http one, and then
// start fails with NOT_FOUND. O_TRUNC empties an existing file, and the mode 0666 is reduced by
// the process umask. end goes back to 0 for the fresh file.
gboolean uri_sink_start (TavBaseSink *sink)
{
  UriSink *self = (UriSink *) sink;
  g_free (self->path);
  self->path = self->uri ? g_filename_from_uri (self->uri, NULL, NULL) : NULL;
  if (!self->path) {
    TAV_ELEMENT_ERROR (self, RESOURCE, NOT_FOUND, ("\"%s\" is not a file URI to write to.", self->uri ? self->uri : ""), (NULL));
    return FALSE;
  }
  self->fd = open (self->path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (self->fd < 0) {
    int err = errno;
    TAV_ELEMENT_ERROR (self, RESOURCE, OPEN_WRITE, ("Could not open \"%s\" for writing: %s.", self->path, g_strerror (err)),
        (NULL));
    return FALSE;
  }
  self->end = 0;
  return TRUE;
}

// Setting fd to -1 keeps finalize and a second stop from closing the descriptor again.
gboolean uri_sink_stop (TavBaseSink *sink)
{
  UriSink *self = (UriSink *) sink;
  if (self->fd >= 0)
    close (self->fd);
  self->fd = -1;
  return TRUE;
}

// Buffers without an offset are appended: three 100-byte ones land at 0, 100 and 200. A later
// 40-byte buffer with offset 0 overwrites the start of the file, and end stays at 300. The loop
// carries on after short writes and retries after EINTR. A write of zero bytes counts as EIO, so
// the loop cannot spin forever.
TavFlowReturn uri_sink_render (TavBaseSink *sink, TavBuffer *buffer)
{
  UriSink *self = (UriSink *) sink;
  guint64 offset = buffer->offset != TAV_BUFFER_OFFSET_NONE ? buffer->offset : self->end;
  TavMapInfo map = TAV_MAP_INFO_INIT;
  tav_buffer_map (buffer, &map, TAV_MAP_READ);
  gsize done = 0;
  int err = 0;
  while (done < map.size) {
    ssize_t n = pwrite (self->fd, map.data + done, map.size - done, (off_t) (offset + done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += (gsize) n;
  }
  tav_buffer_unmap (buffer, &map);
  if (err) {
    if (err == ENOSPC)
      TAV_ELEMENT_ERROR (self, RESOURCE, NO_SPACE_LEFT, ("No space left on the device of \"%s\".", self->path), (NULL));
    else
      TAV_ELEMENT_ERROR (self, RESOURCE, WRITE, ("Could not write to \"%s\": %s.", self->path, g_strerror (err)), (NULL));
    return TAV_FLOW_ERROR;
  }
  // MAX keeps end from moving back when a buffer rewrites an earlier part of the file.
  self->end = MAX (self->end, offset + done);
  return TAV_FLOW_OK;
}

void uri_sink_class_init (UriSinkClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = uri_sink_finalize;
  gobject_class->set_property = uri_sink_set_property;
  gobject_class->get_property = uri_sink_get_property;
  g_object_class_install_property (gobject_class, PROP_URI,
      g_param_spec_string ("uri", "URI", "The file URI to write to", NULL,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  tav_element_class_add_static_pad_template (element_class, &sink_template);
  tav_element_class_set_static_metadata (element_class, "URI sink", "Sink/File",
      "Writes a stream to a file URI, at the byte offsets of its buffers", "Tavaro");
  TavBaseSinkClass *sink_class = TAV_BASE_SINK_CLASS (klass);
  sink_class->start = uri_sink_start;
  sink_class->stop = uri_sink_stop;
  sink_class->render = uri_sink_render;
}

// fd starts at -1, so stop and finalize never close a descriptor this sink did not open.
void uri_sink_init (UriSink *self)
{
  self->fd = -1;
  // Files are written as fast as they come.
  tav_base_sink_set_sync (TAV_BASE_SINK (self), FALSE);
}

} // namespace

GType media::urisink_get_type () { return uri_sink_get_type (); }
