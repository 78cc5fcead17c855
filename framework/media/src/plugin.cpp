// The "media" plug-in module: registers the FFmpeg-backed elements.
#include "media-private.h"

// Debug category for the media elements, initialised in plugin_init.
TAV_DEBUG_CATEGORY (tav_media_debug);

namespace media {

std::string av_error_text (int code)
{
  // The buffer is sized by FFmpeg's maximum error string size. The text is copied into the
  // returned std::string.
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror (code, text, sizeof text);
  return text;
}

// Rescales ts from time base tb to nanoseconds, then subtracts offset_ns. For example, ts 90000
// with tb 1/90000 and offset 0 gives 1000000000. AV_NOPTS_VALUE, or a result below zero, gives
// TAV_CLOCK_TIME_NONE.
TavClockTime to_clock_time (int64_t ts, AVRational tb, int64_t offset_ns)
{
  if (ts == AV_NOPTS_VALUE)
    return TAV_CLOCK_TIME_NONE;
  int64_t ns = av_rescale_q (ts, tb, AVRational { 1, 1000000000 }) - offset_ns;
  return ns < 0 ? TAV_CLOCK_TIME_NONE : (TavClockTime) ns;
}

gboolean have_element (const gchar *factory_name)
{
  // The reference that find returns is dropped at once. Only whether a factory was found matters.
  TavElementFactory *f = tav_element_factory_find (factory_name);
  if (f)
    g_object_unref (f);
  return f != NULL;
}

// Replaces a string field under the object lock and frees the old string.
void set_locked_string (TavObject *object, gchar **field, const GValue *value)
{
  TAV_OBJECT_LOCK (object);
  g_free (*field);
  *field = g_value_dup_string (value);
  TAV_OBJECT_UNLOCK (object);
}

void get_locked_string (TavObject *object, gchar *const *field, GValue *value)
{
  TAV_OBJECT_LOCK (object);
  g_value_set_string (value, *field);
  TAV_OBJECT_UNLOCK (object);
}

// Runs func on a new thread. The reference taken here keeps the element alive until func returns.
// The thread handle is unreffed right away, so the thread runs detached and frees its job itself.
void run_detached (TavElement *element, void (*func) (TavElement *element))
{
  struct Job {
    TavElement *element;
    void (*func) (TavElement *);
  };
  auto *job = new Job { (TavElement *) g_object_ref (element), func };
  // A lambda that captures nothing, so it converts to the plain function pointer GThreadFunc.
  GThread *thread = g_thread_new ("media-job", [] (gpointer data) -> gpointer {
    auto *j = (Job *) data;
    j->func (j->element);
    g_object_unref (j->element);
    delete j;
    return NULL;
  }, job);
  g_thread_unref (thread);
}

// Registers type_name as a subtype of parent with the parent's class and instance sizes, so
// class_init can change behaviour but no fields are added. If the name is already registered, that
// type is returned and class_init is not installed again.
GType register_subtype (GType parent, const gchar *type_name, GClassInitFunc class_init, gpointer class_data,
    GInstanceInitFunc instance_init)
{
  GType type = g_type_from_name (type_name);
  if (type)
    return type;
  GTypeQuery query;
  g_type_query (parent, &query);
  GTypeInfo info = {};
  // Sizes come from the parent via g_type_query and are narrowed to the guint16 fields of
  // GTypeInfo.
  info.class_size = (guint16) query.class_size;
  info.class_init = class_init;
  info.class_data = class_data;
  info.instance_size = (guint16) query.instance_size;
  info.instance_init = instance_init;
  return g_type_register_static (parent, type_name, &info, (GTypeFlags) 0);
}

} // namespace media

static gboolean plugin_init (TavPlugin *plugin)
{
  TAV_DEBUG_CATEGORY_INIT (tav_media_debug, "media", 0, "FFmpeg-backed media elements");
  // Silences FFmpeg's own log output.
  av_log_set_level (AV_LOG_QUIET);
  struct Entry {
    const char *name;
    guint rank;
    GType (*type) ();
  };
  // Some names share a type function. Each entry still registers a separate factory name.
  const Entry entries[] = {
    { "avsrc", TAV_RANK_NONE, media::avsrc_get_type },
    { "urisourcebin", TAV_RANK_NONE, media::urisourcebin_get_type },
    { "typefind", TAV_RANK_NONE, media::typefind_get_type },
    { "parsebin", TAV_RANK_NONE, media::parsebin_get_type },
    { "decodebin", TAV_RANK_NONE, media::decodebin_get_type },
    { "uridecodebin", TAV_RANK_NONE, media::uridecodebin_get_type },
    { "playbin", TAV_RANK_NONE, media::playbin_get_type },
    { "videoconvert", TAV_RANK_NONE, media::videoconvert_get_type },
    { "videoscale", TAV_RANK_NONE, media::videoconvert_get_type },
    { "videoconvertscale", TAV_RANK_NONE, media::videoconvert_get_type },
    { "audioconvert", TAV_RANK_NONE, media::audioconvert_get_type },
    { "audioresample", TAV_RANK_NONE, media::audioconvert_get_type },
    { "urisink", TAV_RANK_NONE, media::urisink_get_type },
  };
  // The first registration that fails makes the whole plug-in fail to load.
  for (const Entry &e : entries)
    if (!tav_element_register (plugin, e.name, e.rank, e.type ()))
      return FALSE;
  // && stops at the first group that fails, so later groups are not registered.
  return media::demuxers_register (plugin) && media::parsers_register (plugin) && media::decoders_register (plugin)
      && media::encoders_register (plugin) && media::muxers_register (plugin);
}

// The exported entry point that hands the framework the plug-in's description, including its
// plugin_init.
extern "C" TAV_PLUGIN_EXPORT const TavPluginDesc *tav_plugin_media_get_desc (void)
{
  static const TavPluginDesc desc = { TAV_VERSION_MAJOR, TAV_VERSION_MINOR, "media",
    "Demuxers, parsers, decoders, encoders, muxers, converters and playback bins on FFmpeg", plugin_init, TAV_VERSION_STRING, "LGPL",
    "tavaro-tools", "Tavaro developer tools", "https://tavaro.invalid", NULL, {} };
  return &desc;
}
