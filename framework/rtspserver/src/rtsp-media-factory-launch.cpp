// TavRTSPMediaFactoryLaunch: streams the live media of a pipeline description.
#include <tav/rtspserver/rtsp-media-factory-launch.h>

#include <mutex>

// Instance layout of the launch factory; the parent comes first so that GObject casts to
// TavRTSPMediaFactory work, and lock guards every read and write of launch.
struct _TavRTSPMediaFactoryLaunch {
  TavRTSPMediaFactory parent;
  GMutex lock;
  // Owned copy of the pipeline description, NULL until set; a NULL here makes media_source fall
  // back to get_media_uri, which this class leaves unset, so a lookup then answers "no media".
  gchar *launch;
};

enum { PROP_0, PROP_LAUNCH };

G_DEFINE_TYPE (TavRTSPMediaFactoryLaunch, tav_rtsp_media_factory_launch, TAV_TYPE_RTSP_MEDIA_FACTORY)

static void
tav_rtsp_media_factory_launch_finalize (GObject *object)
{
  TavRTSPMediaFactoryLaunch *factory = TAV_RTSP_MEDIA_FACTORY_LAUNCH (object);
  // No lock is taken because finalize runs only once no other reference remains; the string is
  // freed before the mutex that guarded it is cleared.
  g_free (factory->launch);
  g_mutex_clear (&factory->lock);
  // Chaining up lets the base factory delete its description cache.
  G_OBJECT_CLASS (tav_rtsp_media_factory_launch_parent_class)->finalize (object);
}

static void
tav_rtsp_media_factory_launch_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  // Going through the public setter means g_object_set and a direct call both take the lock and
  // copy the string the same way.
  if (prop_id == PROP_LAUNCH)
    tav_rtsp_media_factory_launch_set_launch (TAV_RTSP_MEDIA_FACTORY_LAUNCH (object), g_value_get_string (value));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

static void
tav_rtsp_media_factory_launch_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  // get_launch already returns a fresh copy, so g_value_take_string adopts it instead of copying
  // it again.
  if (prop_id == PROP_LAUNCH)
    g_value_take_string (value, tav_rtsp_media_factory_launch_get_launch (TAV_RTSP_MEDIA_FACTORY_LAUNCH (object)));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

static gchar *
tav_rtsp_media_factory_launch_get_launch_vfunc (TavRTSPMediaFactory *factory)
{
  // The base factory calls this before get_media_uri, and a non-NULL result marks the source as
  // live, so this factory's media is always started as a live pipeline.
  return tav_rtsp_media_factory_launch_get_launch (TAV_RTSP_MEDIA_FACTORY_LAUNCH (factory));
}

static void
tav_rtsp_media_factory_launch_class_init (TavRTSPMediaFactoryLaunchClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->finalize = tav_rtsp_media_factory_launch_finalize;
  object_class->set_property = tav_rtsp_media_factory_launch_set_property;
  object_class->get_property = tav_rtsp_media_factory_launch_get_property;
  TAV_RTSP_MEDIA_FACTORY_CLASS (klass)->get_launch = tav_rtsp_media_factory_launch_get_launch_vfunc;
  g_object_class_install_property (object_class, PROP_LAUNCH,
      g_param_spec_string ("launch", "Launch", "The pipeline description of the live media to stream", NULL,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void
tav_rtsp_media_factory_launch_init (TavRTSPMediaFactoryLaunch *factory)
{
  // The mutex must exist before set_property can run, which g_object_new does after init when
  // properties are passed.
  g_mutex_init (&factory->lock);
}

TavRTSPMediaFactoryLaunch *
tav_rtsp_media_factory_launch_new (void)
{
  return TAV_RTSP_MEDIA_FACTORY_LAUNCH (g_object_new (TAV_TYPE_RTSP_MEDIA_FACTORY_LAUNCH, NULL));
}

void
tav_rtsp_media_factory_launch_set_launch (TavRTSPMediaFactoryLaunch *factory, const gchar *launch)
{
  g_return_if_fail (TAV_IS_RTSP_MEDIA_FACTORY_LAUNCH (factory));
  g_mutex_lock (&factory->lock);
  g_free (factory->launch);
  // g_strdup (NULL) returns NULL, so passing NULL clears the description.
  factory->launch = g_strdup (launch);
  g_mutex_unlock (&factory->lock);
}

gchar *
tav_rtsp_media_factory_launch_get_launch (TavRTSPMediaFactoryLaunch *factory)
{
  g_return_val_if_fail (TAV_IS_RTSP_MEDIA_FACTORY_LAUNCH (factory), NULL);
  g_mutex_lock (&factory->lock);
  // The copy is made under the lock so that a concurrent set_launch cannot free the string while
  // it is copied; the caller frees the result.
  gchar *launch = g_strdup (factory->launch);
  g_mutex_unlock (&factory->lock);
  return launch;
}
