/* A plug-in module for the tool's run under valgrind: "playbintest", a
 * pipeline with the "current-uri" and "suburi" properties of a playback
 * pipeline, which plays a few buffers from a fakesrc into a fakesink.
 * valgrind stops with an illegal instruction as soon as FFmpeg's libraries
 * are loaded (in libhwy's start-up code), so that run cannot use the real
 * playbin of the media module. */
#include <gmodule.h>
#include <tav/tav.h>

typedef struct {
  TavPipeline parent;
  gchar *current_uri;
  gchar *suburi;
} PlaybinTest;

typedef struct {
  TavPipelineClass parent_class;
} PlaybinTestClass;

G_DEFINE_TYPE (PlaybinTest, playbin_test, TAV_TYPE_PIPELINE)

enum { PROP_CURRENT_URI = 1, PROP_SUBURI };

static void
playbin_test_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  PlaybinTest *self = (PlaybinTest *) object;
  gchar **field = id == PROP_CURRENT_URI ? &self->current_uri : &self->suburi;
  g_free (*field);
  *field = g_value_dup_string (value);
}

static void
playbin_test_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
  PlaybinTest *self = (PlaybinTest *) object;
  g_value_set_string (value, id == PROP_CURRENT_URI ? self->current_uri : self->suburi);
}

static void
playbin_test_finalize (GObject *object)
{
  PlaybinTest *self = (PlaybinTest *) object;
  g_free (self->current_uri);
  g_free (self->suburi);
  G_OBJECT_CLASS (playbin_test_parent_class)->finalize (object);
}

static void
playbin_test_class_init (PlaybinTestClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = playbin_test_set_property;
  gobject_class->get_property = playbin_test_get_property;
  gobject_class->finalize = playbin_test_finalize;
  /* Writable here so that a test can choose the media URI. */
  g_object_class_install_property (gobject_class, PROP_CURRENT_URI,
      g_param_spec_string ("current-uri", "Current URI", "The URI being played", NULL, G_PARAM_READWRITE));
  g_object_class_install_property (gobject_class, PROP_SUBURI,
      g_param_spec_string ("suburi", "Subtitle URI", "The subtitle URI", NULL, G_PARAM_READWRITE));
  tav_element_class_set_static_metadata (TAV_ELEMENT_CLASS (klass), "Playbin test", "Generic/Bin/Player",
                                         "A pipeline with playbin's URI properties", "assay tests");
}

static void
playbin_test_init (PlaybinTest *self)
{
  TavElement *src = tav_element_factory_make ("fakesrc", "src");
  TavElement *sink = tav_element_factory_make ("fakesink", "sink");
  g_object_set (src, "num-buffers", 3, NULL);
  tav_bin_add_many (TAV_BIN (self), src, sink, NULL);
  tav_element_link (src, sink);
}

static gboolean
plugin_init (TavPlugin *plugin)
{
  return tav_element_register (plugin, "playbintest", TAV_RANK_NONE, playbin_test_get_type ());
}

static const TavPluginDesc desc = {
  TAV_VERSION_MAJOR, TAV_VERSION_MINOR, "assaytooltest", "Elements for the tool's tests",
  plugin_init, "1.0", "LGPL", "tavaro-tools", "tavaro-tools", "tests", NULL, { NULL }
};

TAV_PLUGIN_EXPORT const TavPluginDesc *
tav_plugin_assaytooltest_get_desc (void)
{
  return &desc;
}
