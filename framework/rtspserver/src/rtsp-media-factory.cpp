// TavRTSPMediaFactory: the base of what a mount point serves, with the
// description of its media kept between requests.
#include <tav/rtspserver/rtsp-media-factory.h>

#include "media-factory-private.h"

#include <mutex>

namespace {

struct FactoryCache {
  std::mutex lock;
  std::shared_ptr<tav_rtsp::MediaInfo> media;
};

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
tav_rtsp_media_factory_class_init (TavRTSPMediaFactoryClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tav_rtsp_media_factory_finalize;
}

static void
tav_rtsp_media_factory_init (TavRTSPMediaFactory *factory)
{
  auto *priv = (TavRTSPMediaFactoryPrivate *) tav_rtsp_media_factory_get_instance_private (factory);
  priv->cache = new FactoryCache ();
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
  return priv->cache->media;
}

} // namespace tav_rtsp
