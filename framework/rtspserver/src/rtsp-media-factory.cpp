// TavRTSPMediaFactory: the base of what a mount point serves, with the
// description of its media kept between requests.
#include <tav/rtspserver/rtsp-media-factory.h>

#include "media-cache.h"
#include "media-factory-private.h"
#include "media-streamer.h"

#include <gio/gio.h>

#include <mutex>
#include <thread>

namespace {

// What tells a local file's content apart between requests: a file
// rewritten or replaced is described again.
struct FileStamp {
  bool local = false;
  guint64 size = 0, modified_us = 0, inode = 0;
  bool operator== (const FileStamp &o) const
  {
    return local == o.local && size == o.size && modified_us == o.modified_us && inode == o.inode;
  }
};

FileStamp file_stamp (const std::string &uri)
{
  FileStamp stamp;
  GFile *file = g_file_new_for_uri (uri.c_str ());
  GFileInfo *info = g_file_is_native (file)
                        ? g_file_query_info (file, G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_TIME_MODIFIED ","
                                             G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC "," G_FILE_ATTRIBUTE_UNIX_INODE,
                              G_FILE_QUERY_INFO_NONE, nullptr, nullptr)
                        : nullptr;
  if (info) {
    stamp.local = true;
    stamp.size = (guint64) g_file_info_get_size (info);
    stamp.modified_us = g_file_info_get_attribute_uint64 (info, G_FILE_ATTRIBUTE_TIME_MODIFIED) * G_USEC_PER_SEC +
                        g_file_info_get_attribute_uint32 (info, G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC);
    stamp.inode = g_file_info_get_attribute_uint64 (info, G_FILE_ATTRIBUTE_UNIX_INODE);
    g_object_unref (info);
  }
  g_object_unref (file);
  return stamp;
}

struct FactoryCache {
  std::mutex lock;
  std::shared_ptr<tav_rtsp::MediaInfo> media;
  FileStamp stamp;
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
  if (priv->cache->media == nullptr)
    return FALSE;
  auto frames = priv->cache->media->get_cache ();
  return frames && frames->complete ();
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
  FileStamp stamp = file_stamp (wanted);
  std::lock_guard<std::mutex> g (priv->cache->lock);
  if (priv->cache->media && priv->cache->media->uri == wanted && priv->cache->stamp == stamp)
    return priv->cache->media;
  priv->cache->stamp = stamp;
  priv->cache->media = discover_media (wanted, error);
  guint64 limit = priv->cache->frame_cache_limit;
  if (priv->cache->media && limit > 0) {
    // The frames are read beside the first sessions. A local file well within
    // the limit (the frames take about what the file does) is played from
    // memory while it is read, so that no session waits for a pipeline of
    // its own; other media is used once all of it was read and found to fit.
    auto media = priv->cache->media;
    auto frames = std::make_shared<MediaCache> (*media);
    bool early = stamp.local && stamp.size <= limit / 2;
    if (early)
      media->set_cache (frames);
    streaming_thread_started ();
    std::thread ([media, frames, early, limit] {
      bool read = read_media_cache (*media, (size_t) std::min<guint64> (limit, G_MAXSIZE), *frames);
      if (read && !early)
        media->set_cache (frames);
      else if (!read && early)
        media->set_cache (nullptr);
      streaming_thread_ended ();
    }).detach ();
  }
  return priv->cache->media;
}

} // namespace tav_rtsp
