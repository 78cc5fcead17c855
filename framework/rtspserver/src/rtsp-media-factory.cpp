// TavRTSPMediaFactory: the base of what a mount point serves, with the
// description of its media kept between requests.
#include <tav/rtspserver/rtsp-media-factory.h>

#include "media-cache.h"
#include "media-factory-private.h"
#include "media-streamer.h"

#include <mutex>
#include <thread>

namespace {

struct FactoryCache {
  std::mutex lock;
  std::shared_ptr<tav_rtsp::MediaInfo> media;
  guint64 frame_cache_limit = 64 * 1024 * 1024;
};

enum { PROP_0, PROP_FRAME_CACHE_LIMIT };

} // namespace

typedef struct {
  FactoryCache *cache;
} TavRTSPMediaFactoryPrivate;

G_DEFINE_TYPE_WITH_PRIVATE (TavRTSPMediaFactory, tav_rtsp_media_factory, G_TYPE_OBJECT)

static void
tav_rtsp_media_factory_finalize (GObject *object)
{
  auto *priv = (TavRTSPMediaFactoryPrivate *) tav_rtsp_media_factory_get_instance_private (
      TAV_RTSP_MEDIA_FACTORY (object));
  delete priv->cache;
  G_OBJECT_CLASS (tav_rtsp_media_factory_parent_class)->finalize (object);
}

static void
tav_rtsp_media_factory_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  if (prop_id == PROP_FRAME_CACHE_LIMIT)
    tav_rtsp_media_factory_set_frame_cache_limit (TAV_RTSP_MEDIA_FACTORY (object), g_value_get_uint64 (value));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

static void
tav_rtsp_media_factory_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  if (prop_id == PROP_FRAME_CACHE_LIMIT)
    g_value_set_uint64 (value, tav_rtsp_media_factory_get_frame_cache_limit (TAV_RTSP_MEDIA_FACTORY (object)));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

static void
tav_rtsp_media_factory_class_init (TavRTSPMediaFactoryClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->finalize = tav_rtsp_media_factory_finalize;
  object_class->set_property = tav_rtsp_media_factory_set_property;
  object_class->get_property = tav_rtsp_media_factory_get_property;
  g_object_class_install_property (object_class, PROP_FRAME_CACHE_LIMIT,
      g_param_spec_uint64 ("frame-cache-limit", "Frame cache limit",
          "Media up to this many bytes is read into memory once and shared by its sessions (0: never)", 0,
          G_MAXUINT64, 64 * 1024 * 1024, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

void
tav_rtsp_media_factory_set_frame_cache_limit (TavRTSPMediaFactory *factory, guint64 bytes)
{
  g_return_if_fail (TAV_IS_RTSP_MEDIA_FACTORY (factory));
  auto *priv = (TavRTSPMediaFactoryPrivate *) tav_rtsp_media_factory_get_instance_private (factory);
  std::lock_guard<std::mutex> g (priv->cache->lock);
  priv->cache->frame_cache_limit = bytes;
}

guint64
tav_rtsp_media_factory_get_frame_cache_limit (TavRTSPMediaFactory *factory)
{
  g_return_val_if_fail (TAV_IS_RTSP_MEDIA_FACTORY (factory), 0);
  auto *priv = (TavRTSPMediaFactoryPrivate *) tav_rtsp_media_factory_get_instance_private (factory);
  std::lock_guard<std::mutex> g (priv->cache->lock);
  return priv->cache->frame_cache_limit;
}

static void
tav_rtsp_media_factory_init (TavRTSPMediaFactory *factory)
{
  auto *priv = (TavRTSPMediaFactoryPrivate *) tav_rtsp_media_factory_get_instance_private (factory);
  priv->cache = new FactoryCache ();
}

gboolean
tav_rtsp_media_factory_has_frames_in_memory (TavRTSPMediaFactory *factory)
{
  g_return_val_if_fail (TAV_IS_RTSP_MEDIA_FACTORY (factory), FALSE);
  auto *priv = (TavRTSPMediaFactoryPrivate *) tav_rtsp_media_factory_get_instance_private (factory);
  std::lock_guard<std::mutex> g (priv->cache->lock);
  return priv->cache->media && priv->cache->media->get_cache () != nullptr;
}

namespace tav_rtsp {

std::shared_ptr<MediaInfo> media_factory_get_media (TavRTSPMediaFactory *factory, std::string &error)
{
  auto *priv = (TavRTSPMediaFactoryPrivate *) tav_rtsp_media_factory_get_instance_private (factory);
  TavRTSPMediaFactoryClass *klass = TAV_RTSP_MEDIA_FACTORY_GET_CLASS (factory);
  gchar *uri = klass->get_media_uri ? klass->get_media_uri (factory) : NULL;
  if (uri == NULL) {
    error = "no media";
    return nullptr;
  }
  std::string wanted = uri;
  g_free (uri);
  std::lock_guard<std::mutex> g (priv->cache->lock);
  if (priv->cache->media && priv->cache->media->uri == wanted)
    return priv->cache->media;
  priv->cache->media = discover_media (wanted, error);
  guint64 limit = priv->cache->frame_cache_limit;
  if (priv->cache->media && limit > 0) {
    // The frames are read beside the first sessions, which play from a
    // pipeline of their own until they are there.
    streaming_thread_started ();
    std::thread ([media = priv->cache->media, limit] {
      media->set_cache (read_media_cache (*media, (size_t) std::min<guint64> (limit, G_MAXSIZE)));
      streaming_thread_ended ();
    }).detach ();
  }
  return priv->cache->media;
}

} // namespace tav_rtsp
