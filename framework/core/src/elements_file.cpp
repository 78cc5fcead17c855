// filesrc and filesink: reading and writing a local file, with file:// URIs.
#include "priv.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cerrno>

/* ---- filesrc ---- */

#define TAV_TYPE_FILE_SRC (tav_file_src_get_type ())
G_DECLARE_FINAL_TYPE (TavFileSrc, tav_file_src, TAV, FILE_SRC, TavBaseSrc)

struct _TavFileSrc {
  TavBaseSrc parent;
  gchar *location;
  FILE *file;
};

enum { FILE_PROP_0, FILE_PROP_LOCATION };

// filesrc and filesink keep their file name alike, under the object lock.
static void location_set (TavObject *object, gchar **location, const GValue *value)
{
  // The old string is freed and the new one stored in a single locked step, so location_get, which
  // copies under the same lock, never reads a freed pointer; a NULL string in the value leaves
  // location NULL.
  TAV_OBJECT_LOCK (object);
  g_free (*location);
  *location = g_value_dup_string (value);
  TAV_OBJECT_UNLOCK (object);
}

static void location_get (TavObject *object, gchar **location, GValue *value)
{
  TAV_OBJECT_LOCK (object);
  // g_value_set_string copies the string, so the caller's value stays valid after the lock is
  // dropped and the location is later replaced.
  g_value_set_string (value, *location);
  TAV_OBJECT_UNLOCK (object);
}

static void file_src_uri_init (gpointer g_iface, gpointer);
G_DEFINE_TYPE_WITH_CODE (TavFileSrc, tav_file_src, TAV_TYPE_BASE_SRC,
    G_IMPLEMENT_INTERFACE (TAV_TYPE_URI_HANDLER, file_src_uri_init))

static TavStaticPadTemplate file_src_templ = TAV_STATIC_PAD_TEMPLATE ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);

static void file_src_finalize (GObject *object)
{
  // Only the name is freed here; the stream in file is closed by file_src_stop.
  g_free (TAV_FILE_SRC (object)->location);
  G_OBJECT_CLASS (tav_file_src_parent_class)->finalize (object);
}

static void file_src_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  // location is the only property, so any other id is reported as invalid.
  if (prop_id == FILE_PROP_LOCATION) {
    location_set (TAV_OBJECT (object), &TAV_FILE_SRC (object)->location, value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void file_src_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  if (prop_id == FILE_PROP_LOCATION) {
    location_get (TAV_OBJECT (object), &TAV_FILE_SRC (object)->location, value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static gboolean file_src_start (TavBaseSrc *src)
{
  TavFileSrc *self = TAV_FILE_SRC (src);
  // An unset or empty name fails start with a not-found error before any open is tried, and file
  // stays NULL.
  if (self->location == NULL || *self->location == '\0') {
    TAV_ELEMENT_ERROR (self, RESOURCE, NOT_FOUND, ("No file name specified for reading."), (NULL));
    return FALSE;
  }
  // Binary mode keeps the bytes unchanged on platforms that translate line endings in text mode.
  self->file = g_fopen (self->location, "rb");
  if (!self->file) {
    // errno is saved at once, because the calls that build the message strings may change it
    // before it is read.
    int err = errno;
    // The message is posted directly rather than through TAV_ELEMENT_ERROR so the code can be
    // picked at run time: ENOENT gives NOT_FOUND, every other cause gives OPEN_READ.
    tav_element_message_full (TAV_ELEMENT (self), TAV_MESSAGE_ERROR, TAV_RESOURCE_ERROR,
        err == ENOENT ? TAV_RESOURCE_ERROR_NOT_FOUND : TAV_RESOURCE_ERROR_OPEN_READ,
        g_strdup_printf ("Could not open file \"%s\" for reading.", self->location),
        g_strdup_printf ("system error: %s", g_strerror (err)), __FILE__, G_STRFUNC, __LINE__);
    return FALSE;
  }
  return TRUE;
}

static gboolean file_src_stop (TavBaseSrc *src)
{
  TavFileSrc *self = TAV_FILE_SRC (src);
  // Stopping after a failed or absent start finds file NULL and skips fclose; resetting to NULL
  // lets a later start open the file again.
  if (self->file)
    fclose (self->file);
  self->file = NULL;
  return TRUE;
}

static gboolean file_src_get_size (TavBaseSrc *src, guint64 *size)
{
  TavFileSrc *self = TAV_FILE_SRC (src);
  // The size comes from stat on the name, not from the open stream, so it is the file's size on
  // disk at the time of the query.
  GStatBuf st;
  // With no name or a failed stat the query fails and *size is left as it was.
  if (!self->location || g_stat (self->location, &st) != 0)
    return FALSE;
  *size = st.st_size;
  return TRUE;
}

static TavFlowReturn file_src_create (TavBaseSrc *src, guint64 offset, guint size, TavBuffer **buf)
{
  // file_src_create uses file without a NULL check, so it depends on file_src_start having
  // succeeded.
  TavFileSrc *self = TAV_FILE_SRC (src);
  // A pulling element asks for any range; a stream reads on from the last.
  if (ftello (self->file) != (off_t) offset && fseeko (self->file, (off_t) offset, SEEK_SET) != 0) {
    // Only a failed seek gets here, so errno still holds the seek's cause.
    TAV_ELEMENT_ERROR (self, RESOURCE, SEEK, (NULL), ("system error: %s", g_strerror (errno)));
    return TAV_FLOW_ERROR;
  }
  // A buffer of the full requested size is allocated and later shrunk to what fread delivered.
  TavBuffer *buffer = tav_buffer_new_allocate (size);
  TavMapInfo map;
  tav_buffer_map (buffer, &map, TAV_MAP_WRITE);
  // Near the end fread returns fewer bytes than asked: 4096 requested with 1000 left gives n =
  // 1000 and a 1000-byte buffer.
  size_t n = fread (map.data, 1, size, self->file);
  tav_buffer_unmap (buffer, &map);
  // Zero bytes means either end of file or a read error; ferror tells the two apart, and the empty
  // buffer is dropped in both cases.
  if (n == 0) {
    tav_buffer_unref (buffer);
    if (ferror (self->file)) {
      TAV_ELEMENT_ERROR (self, RESOURCE, READ, (NULL), ("system error: %s", g_strerror (errno)));
      return TAV_FLOW_ERROR;
    }
    return TAV_FLOW_EOS;
  }
  tav_buffer_set_size (buffer, n);
  // offset and offset_end mark the byte range the buffer covers, here [offset, offset + n).
  buffer->offset = offset;
  buffer->offset_end = offset + n;
  *buf = buffer;
  return TAV_FLOW_OK;
}

static void tav_file_src_class_init (TavFileSrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = file_src_finalize;
  gobject_class->set_property = file_src_set_property;
  gobject_class->get_property = file_src_get_property;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  tav_element_class_add_static_pad_template (element_class, &file_src_templ);
  tav_element_class_set_metadata (element_class, "File Source", "Source/File", "Read from arbitrary point in a file",
      "Tavaro developers");
  TavBaseSrcClass *src_class = TAV_BASE_SRC_CLASS (klass);
  // These four hooks are the whole filesrc data path: start opens, get_size reports the length,
  // create reads one range, stop closes.
  src_class->start = file_src_start;
  src_class->stop = file_src_stop;
  src_class->get_size = file_src_get_size;
  src_class->create = file_src_create;
  // A NULL default means a fresh element has no file, and start fails until location is set.
  g_object_class_install_property (gobject_class, FILE_PROP_LOCATION,
      g_param_spec_string ("location", "File Location", "Location of the file to read", NULL,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void tav_file_src_init (TavFileSrc *self)
{
  tav::base_src_offer_ranges (TAV_BASE_SRC (self));
}

static TavURIType file_src_uri_type (GType) { return TAV_URI_SRC; }
static const gchar *const *file_uri_protocols (GType)
{
  // Static storage keeps the returned array valid after the call; the trailing NULL ends the list.
  // The sink uses the same array.
  static const gchar *protocols[] = { "file", NULL };
  return protocols;
}

// Without a location there is no URI and NULL is returned.
static gchar *file_uri_get (const gchar *location) { return location ? tav_filename_to_uri (location, NULL) : NULL; }

static gboolean file_uri_set (GObject *object, const gchar *uri, GError **error)
{
  // Any scheme other than file is refused with UNSUPPORTED_PROTOCOL and the location is left
  // untouched.
  if (!tav_uri_has_protocol (uri, "file")) {
    g_set_error (error, TAV_URI_ERROR, TAV_URI_ERROR_UNSUPPORTED_PROTOCOL, "Unsupported URI '%s'", uri);
    return FALSE;
  }
  gchar *location = g_filename_from_uri (uri, NULL, NULL);
  if (!location) {
    g_set_error (error, TAV_URI_ERROR, TAV_URI_ERROR_BAD_URI, "File URI '%s' is invalid", uri);
    return FALSE;
  }
  // Setting the property goes through set_property, so the name is stored under the object lock
  // like any other location change.
  g_object_set (object, "location", location, NULL);
  g_free (location);
  return TRUE;
}

// Builds the URI from the current location; NULL when no file is set.
static gchar *file_src_uri_get (TavURIHandler *handler) { return file_uri_get (TAV_FILE_SRC (handler)->location); }
static gboolean file_src_uri_set (TavURIHandler *handler, const gchar *uri, GError **error)
{
  return file_uri_set (G_OBJECT (handler), uri, error);
}

static void file_src_uri_init (gpointer g_iface, gpointer)
{
  auto *iface = (TavURIHandlerInterface *) g_iface;
  // Only get_type differs between source and sink; the protocol list and the URI parsing are
  // shared.
  iface->get_type = file_src_uri_type;
  iface->get_protocols = file_uri_protocols;
  iface->get_uri = file_src_uri_get;
  iface->set_uri = file_src_uri_set;
}

/* ---- filesink ---- */

#define TAV_TYPE_FILE_SINK (tav_file_sink_get_type ())
G_DECLARE_FINAL_TYPE (TavFileSink, tav_file_sink, TAV, FILE_SINK, TavBaseSink)

struct _TavFileSink {
  TavBaseSink parent;
  gchar *location;
  FILE *file;
};

static void file_sink_uri_init (gpointer g_iface, gpointer);
// Registers the sink type with the URI handler interface, hooked up by file_sink_uri_init.
G_DEFINE_TYPE_WITH_CODE (TavFileSink, tav_file_sink, TAV_TYPE_BASE_SINK,
    G_IMPLEMENT_INTERFACE (TAV_TYPE_URI_HANDLER, file_sink_uri_init))

static TavStaticPadTemplate file_sink_templ = TAV_STATIC_PAD_TEMPLATE ("sink", TAV_PAD_SINK, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);

static void file_sink_finalize (GObject *object)
{
  // Only the name is freed here; the stream is closed by file_sink_stop.
  g_free (TAV_FILE_SINK (object)->location);
  G_OBJECT_CLASS (tav_file_sink_parent_class)->finalize (object);
}

static void file_sink_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  if (prop_id == FILE_PROP_LOCATION) {
    location_set (TAV_OBJECT (object), &TAV_FILE_SINK (object)->location, value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void file_sink_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  if (prop_id == FILE_PROP_LOCATION) {
    location_get (TAV_OBJECT (object), &TAV_FILE_SINK (object)->location, value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static gboolean file_sink_start (TavBaseSink *sink)
{
  TavFileSink *self = TAV_FILE_SINK (sink);
  // As for the source, an unset or empty name fails start before any open, and file stays NULL.
  if (self->location == NULL || *self->location == '\0') {
    TAV_ELEMENT_ERROR (self, RESOURCE, NOT_FOUND, ("No file name specified for writing."), (NULL));
    return FALSE;
  }
  // "wb" creates the file or cuts an existing one to zero length, so each start overwrites what
  // was there before.
  self->file = g_fopen (self->location, "wb");
  if (!self->file) {
    TAV_ELEMENT_ERROR (self, RESOURCE, OPEN_WRITE, ("Could not open file \"%s\" for writing.", self->location),
        ("system error: %s", g_strerror (errno)));
    return FALSE;
  }
  return TRUE;
}

static gboolean file_sink_stop (TavBaseSink *sink)
{
  TavFileSink *self = TAV_FILE_SINK (sink);
  // fclose also writes out any data still held in the stdio buffer; file is reset so a later start
  // can open again.
  if (self->file)
    fclose (self->file);
  self->file = NULL;
  return TRUE;
}

static TavFlowReturn file_sink_render (TavBaseSink *sink, TavBuffer *buffer)
{
  TavFileSink *self = TAV_FILE_SINK (sink);
  TavMapInfo map;
  tav_buffer_map (buffer, &map, TAV_MAP_READ);
  // An empty buffer skips fwrite and counts as success, since n = 0 equals map.size = 0.
  size_t n = map.size ? fwrite (map.data, 1, map.size, self->file) : 0;
  // A short write, e.g. 500 of 1000 bytes, counts as failure; the result is taken before
  // unmapping, and the buffer is unmapped before the error is posted.
  bool ok = n == map.size;
  tav_buffer_unmap (buffer, &map);
  if (!ok) {
    TAV_ELEMENT_ERROR (self, RESOURCE, WRITE, ("Error while writing to file \"%s\".", self->location),
        ("system error: %s", g_strerror (errno)));
    return TAV_FLOW_ERROR;
  }
  return TAV_FLOW_OK;
}

static gboolean file_sink_event (TavBaseSink *sink, TavEvent *event)
{
  TavFileSink *self = TAV_FILE_SINK (sink);
  // On EOS the stdio buffer is flushed so the file holds all written data once end of stream is
  // handled; every event, EOS included, then goes on to the base class.
  if (TAV_EVENT_TYPE (event) == TAV_EVENT_EOS && self->file)
    fflush (self->file);
  return TAV_BASE_SINK_CLASS (tav_file_sink_parent_class)->event (sink, event);
}

static void tav_file_sink_class_init (TavFileSinkClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = file_sink_finalize;
  gobject_class->set_property = file_sink_set_property;
  gobject_class->get_property = file_sink_get_property;
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  tav_element_class_add_static_pad_template (element_class, &file_sink_templ);
  tav_element_class_set_metadata (element_class, "File Sink", "Sink/File", "Write stream to a file", "Tavaro developers");
  TavBaseSinkClass *sink_class = TAV_BASE_SINK_CLASS (klass);
  sink_class->start = file_sink_start;
  sink_class->stop = file_sink_stop;
  sink_class->render = file_sink_render;
  sink_class->event = file_sink_event;
  g_object_class_install_property (gobject_class, FILE_PROP_LOCATION,
      g_param_spec_string ("location", "File Location", "Location of the file to write", NULL,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void tav_file_sink_init (TavFileSink *self)
{
  // Sync is turned off so the base sink does not hold buffers back to their timestamps.
  tav_base_sink_set_sync (TAV_BASE_SINK (self), FALSE);
}

static TavURIType file_sink_uri_type (GType) { return TAV_URI_SINK; }
static gchar *file_sink_uri_get (TavURIHandler *handler) { return file_uri_get (TAV_FILE_SINK (handler)->location); }
static gboolean file_sink_uri_set (TavURIHandler *handler, const gchar *uri, GError **error)
{
  return file_uri_set (G_OBJECT (handler), uri, error);
}

static void file_sink_uri_init (gpointer g_iface, gpointer)
{
  auto *iface = (TavURIHandlerInterface *) g_iface;
  iface->get_type = file_sink_uri_type;
  iface->get_protocols = file_uri_protocols;
  iface->get_uri = file_sink_uri_get;
  iface->set_uri = file_sink_uri_set;
}

// Exported getters that give the rest of the program the two type ids.
GType tav_file_src_type (void) { return TAV_TYPE_FILE_SRC; }
GType tav_file_sink_type (void) { return TAV_TYPE_FILE_SINK; }
