// TavRTSPMediaFactoryURI: streams the media at a URI.
#include <tav/rtspserver/rtsp-media-factory-uri.h>

#include <mutex>

// Instance layout of the URI factory: the parent first for GObject casts, and a mutex that guards
// the owned uri string.
struct _TavRTSPMediaFactoryURI {
  TavRTSPMediaFactory parent;
  GMutex lock;
  // Owned copy, NULL until set; with no launch vfunc, a NULL here leaves the base factory's source
  // empty and a lookup answers "no media".
  gchar *uri;
};

enum { PROP_0, PROP_URI };

G_DEFINE_TYPE (TavRTSPMediaFactoryURI, tav_rtsp_media_factory_uri, TAV_TYPE_RTSP_MEDIA_FACTORY)

static void
tav_rtsp_media_factory_uri_finalize (GObject *object)
{
  TavRTSPMediaFactoryURI *factory = TAV_RTSP_MEDIA_FACTORY_URI (object);
  // No other reference remains at finalize, so the string is freed without locking.
  g_free (factory->uri);
  g_mutex_clear (&factory->lock);
  G_OBJECT_CLASS (tav_rtsp_media_factory_uri_parent_class)->finalize (object);
}

static void
tav_rtsp_media_factory_uri_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  // Routing through the setter keeps property writes under the same lock as direct calls.
  if (prop_id == PROP_URI)
    tav_rtsp_media_factory_uri_set_uri (TAV_RTSP_MEDIA_FACTORY_URI (object), g_value_get_string (value));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

static void
tav_rtsp_media_factory_uri_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  // The getter's fresh copy is handed to the GValue, which then owns it.
  if (prop_id == PROP_URI)
    g_value_take_string (value, tav_rtsp_media_factory_uri_get_uri (TAV_RTSP_MEDIA_FACTORY_URI (object)));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

static gchar *
tav_rtsp_media_factory_uri_get_media_uri (TavRTSPMediaFactory *factory)
{
  // Only get_media_uri is hooked, so media_source finds no launch text and treats this source as a
  // URI to discover rather than a live pipeline.
  return tav_rtsp_media_factory_uri_get_uri (TAV_RTSP_MEDIA_FACTORY_URI (factory));
}

static void
tav_rtsp_media_factory_uri_class_init (TavRTSPMediaFactoryURIClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->finalize = tav_rtsp_media_factory_uri_finalize;
  object_class->set_property = tav_rtsp_media_factory_uri_set_property;
  object_class->get_property = tav_rtsp_media_factory_uri_get_property;
  TAV_RTSP_MEDIA_FACTORY_CLASS (klass)->get_media_uri = tav_rtsp_media_factory_uri_get_media_uri;
  g_object_class_install_property (object_class, PROP_URI,
      g_param_spec_string ("uri", "URI", "The URI of the media to stream", NULL,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void
tav_rtsp_media_factory_uri_init (TavRTSPMediaFactoryURI *factory)
{
  // Initialized before any construct-time set_property call can lock it.
  g_mutex_init (&factory->lock);
}

TavRTSPMediaFactoryURI *
tav_rtsp_media_factory_uri_new (void)
{
  return TAV_RTSP_MEDIA_FACTORY_URI (g_object_new (TAV_TYPE_RTSP_MEDIA_FACTORY_URI, NULL));
}

void
tav_rtsp_media_factory_uri_set_uri (TavRTSPMediaFactoryURI *factory, const gchar *uri)
{
  g_return_if_fail (TAV_IS_RTSP_MEDIA_FACTORY_URI (factory));
  g_mutex_lock (&factory->lock);
  g_free (factory->uri);
  // A NULL uri is stored as NULL, which clears it.
  factory->uri = g_strdup (uri);
  g_mutex_unlock (&factory->lock);
}

gchar *
tav_rtsp_media_factory_uri_get_uri (TavRTSPMediaFactoryURI *factory)
{
  g_return_val_if_fail (TAV_IS_RTSP_MEDIA_FACTORY_URI (factory), NULL);
  g_mutex_lock (&factory->lock);
  // Copied under the lock so that a concurrent set_uri cannot free it mid-copy; the caller frees
  // the result.
  gchar *uri = g_strdup (factory->uri);
  g_mutex_unlock (&factory->lock);
  return uri;
}
