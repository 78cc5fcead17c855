// TavRTSPMediaFactory: the base of what a mount point serves, with the
// description of its media kept between requests.
#include <tav/rtspserver/rtsp-media-factory.h>

#include "media-cache.h"
#include "media-factory-private.h"
#include "live-source.h"
#include "streaming-threads.h"

#include <gio/gio.h>

#include <mutex>
#include <vector>

namespace {

// What tells a local file's content apart between requests: a file
// rewritten or replaced is described again.
struct FileStamp {
  // True only when the URI is a native file whose attributes were read; remote URIs, missing files
  // and live descriptions all get the all-zero stamp, so they always compare equal to each other.
  bool local = false;
  guint64 size = 0, modified_us = 0, inode = 0;
  bool operator== (const FileStamp &o) const
  {
    // All four fields must match: a file rewritten to the same size still differs by its
    // modification time, and a file replaced by rename differs by its inode.
    return local == o.local && size == o.size && modified_us == o.modified_us && inode == o.inode;
  }
};

FileStamp file_stamp (const std::string &uri)
{
  FileStamp stamp;
  GFile *file = g_file_new_for_uri (uri.c_str ());
  // Non-native URIs skip the query, and a failed query (for example, a missing file) yields NULL,
  // so both leave the stamp non-local.
  GFileInfo *info = g_file_is_native (file)
                        ? g_file_query_info (file, G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_TIME_MODIFIED ","
                                             G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC "," G_FILE_ATTRIBUTE_UNIX_INODE,
                              G_FILE_QUERY_INFO_NONE, nullptr, nullptr)
                        : nullptr;
  if (info) {
    stamp.local = true;
    stamp.size = (guint64) g_file_info_get_size (info);
    // Seconds and microseconds are folded into one count: 1000 s plus 250000 µs gives 1000250000.
    stamp.modified_us = g_file_info_get_attribute_uint64 (info, G_FILE_ATTRIBUTE_TIME_MODIFIED) * G_USEC_PER_SEC +
                        g_file_info_get_attribute_uint32 (info, G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC);
    stamp.inode = g_file_info_get_attribute_uint64 (info, G_FILE_ATTRIBUTE_UNIX_INODE);
    g_object_unref (info);
  }
  g_object_unref (file);
  return stamp;
}

// Per-factory state behind one mutex: the described media, the failure last seen and the settings.
// The describing flag lets only one description run at a time, and the callbacks in waiters run
// when it ends.
struct FactoryCache {
  std::mutex lock;
  std::shared_ptr<tav_rtsp::MediaInfo> media;
  std::string source; // the URI or description the media was found at
  FileStamp stamp;
  // Set by media_factory_lookup before it starts a describe thread, and cleared by describe or
  // when that thread cannot start.
  bool describing = false;
  std::vector<std::function<void ()>> waiters;
  // The last description that failed, so that the requests that waited for
  // it get its answer; a later request tries again.
  std::string failed_source, failure;
  FileStamp failed_stamp;
  // A monotonic time, so wall-clock changes do not shorten or stretch how long a failure is kept.
  gint64 failed_at = 0;
  guint64 frame_cache_limit = 64 * 1024 * 1024;
  bool loop = false;
};

// A description that failed is the answer for this long.
constexpr gint64 kFailureKeptUs = G_USEC_PER_SEC;

enum { PROP_0, PROP_FRAME_CACHE_LIMIT, PROP_LOOP };

} // namespace

typedef struct {
  // Heap-allocated in init and deleted in finalize; the reference a describe thread holds on the
  // factory keeps the cache alive until that thread ends.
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
  else if (prop_id == PROP_LOOP)
    tav_rtsp_media_factory_set_loop (TAV_RTSP_MEDIA_FACTORY (object), g_value_get_boolean (value));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

static void
tav_rtsp_media_factory_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  if (prop_id == PROP_FRAME_CACHE_LIMIT)
    g_value_set_uint64 (value, tav_rtsp_media_factory_get_frame_cache_limit (TAV_RTSP_MEDIA_FACTORY (object)));
  else if (prop_id == PROP_LOOP)
    g_value_set_boolean (value, tav_rtsp_media_factory_get_loop (TAV_RTSP_MEDIA_FACTORY (object)));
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
  g_object_class_install_property (object_class, PROP_LOOP,
      g_param_spec_boolean ("loop", "Loop", "Play the media again from its start when it ends, for ever", FALSE,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

void
tav_rtsp_media_factory_set_frame_cache_limit (TavRTSPMediaFactory *factory, guint64 bytes)
{
  g_return_if_fail (TAV_IS_RTSP_MEDIA_FACTORY (factory));
  auto *priv = (TavRTSPMediaFactoryPrivate *) tav_rtsp_media_factory_get_instance_private (factory);
  std::lock_guard<std::mutex> g (priv->cache->lock);
  // describe reads the limit after the media is described, so a new value applies from the next
  // description on.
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

void
tav_rtsp_media_factory_set_loop (TavRTSPMediaFactory *factory, gboolean loop)
{
  g_return_if_fail (TAV_IS_RTSP_MEDIA_FACTORY (factory));
  auto *priv = (TavRTSPMediaFactoryPrivate *) tav_rtsp_media_factory_get_instance_private (factory);
  std::lock_guard<std::mutex> g (priv->cache->lock);
  priv->cache->loop = loop;
}

gboolean
tav_rtsp_media_factory_get_loop (TavRTSPMediaFactory *factory)
{
  g_return_val_if_fail (TAV_IS_RTSP_MEDIA_FACTORY (factory), FALSE);
  auto *priv = (TavRTSPMediaFactoryPrivate *) tav_rtsp_media_factory_get_instance_private (factory);
  std::lock_guard<std::mutex> g (priv->cache->lock);
  return priv->cache->loop;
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
  // Before any description, nothing is cached.
  if (priv->cache->media == nullptr)
    return FALSE;
  auto frames = priv->cache->media->get_cache ();
  // True only once every frame was read; an early cache still being filled does not count.
  return frames && frames->complete ();
}

namespace tav_rtsp {

namespace {

// What a factory serves: a live pipeline description, or a URI.
struct MediaSource {
  std::string text;
  bool live = false;
};

MediaSource media_source (TavRTSPMediaFactory *factory)
{
  TavRTSPMediaFactoryClass *klass = TAV_RTSP_MEDIA_FACTORY_GET_CLASS (factory);
  MediaSource source;
  // A launch description takes precedence, and its presence alone makes the source live.
  gchar *text = klass->get_launch ? klass->get_launch (factory) : NULL;
  source.live = text != NULL;
  if (text == NULL && klass->get_media_uri)
    text = klass->get_media_uri (factory);
  // When neither vfunc yields text, text stays empty, and media_factory_lookup answers "no media";
  // an empty launch string is handled the same way.
  if (text)
    source.text = text;
  g_free (text);
  return source;
}

// Reads the frames of @media into memory beside its first sessions. A local
// file well within the limit (the frames take about what the file does) is
// played from memory while it is read, so that no session waits for a
// pipeline of its own; other media is used once all of it was read and
// found to fit.
void start_reading_frames (const std::shared_ptr<MediaInfo> &media, const FileStamp &stamp, guint64 limit)
{
  auto frames = std::make_shared<MediaCache> (*media);
  // Early playback needs a local file no larger than half the limit: with the default 64 MiB,
  // files up to 32 MiB are served from memory while they are still being read.
  bool early = stamp.local && stamp.size <= limit / 2;
  if (early)
    media->set_cache (frames);
  // The lambda holds its own shared_ptrs, so the media and frames outlive this call while the
  // thread reads.
  bool started = start_streaming_thread ([media, frames, early, limit] {
    // The limit is clamped to what size_t can hold.
    bool read = read_media_cache (*media, (size_t) std::min<guint64> (limit, G_MAXSIZE), *frames);
    if (read && !early)
      media->set_cache (frames);
    else if (!read && early)
      media->set_cache (nullptr);
  });
  // No thread will fill the early cache, so it is withdrawn and sessions read the media
  // themselves.
  if (!started && early)
    media->set_cache (nullptr);
}

// Describes @source on this thread, then answers whoever waited.
void describe (FactoryCache *cache, TavRTSPMediaFactory *factory, MediaSource source, FileStamp stamp)
{
  std::string error;
  // The description may block, so it runs on this thread without the lock.
  std::shared_ptr<MediaInfo> media = source.live ? start_live_media (source.text, error)
                                                 : discover_media (source.text, error);
  guint64 limit;
  std::vector<std::function<void ()>> waiters;
  {
    std::lock_guard<std::mutex> g (cache->lock);
    cache->describing = false;
    // A failed description replaces the previous media with null, so the next lookup cannot reuse
    // it.
    cache->media = media;
    cache->source = source.text;
    cache->stamp = stamp;
    if (media == nullptr) {
      cache->failed_source = source.text;
      cache->failed_stamp = stamp;
      cache->failure = error;
      cache->failed_at = g_get_monotonic_time ();
    }
    limit = cache->frame_cache_limit;
    // The waiters are taken while describing is cleared under the same lock, so each callback runs
    // exactly once, outside the lock.
    waiters.swap (cache->waiters);
  }
  // Live media and a limit of 0 skip frame reading.
  if (media && !source.live && limit > 0)
    start_reading_frames (media, stamp, limit);
  for (auto &done : waiters)
    done ();
  // Drops the reference taken by media_factory_lookup before this thread started.
  g_object_unref (factory);
}

} // namespace

// Answers with the current media, with pending (the caller then waits with
// media_factory_when_described), or with an error.
MediaLookup media_factory_lookup (TavRTSPMediaFactory *factory)
{
  auto *priv = (TavRTSPMediaFactoryPrivate *) tav_rtsp_media_factory_get_instance_private (factory);
  FactoryCache *cache = priv->cache;
  MediaLookup found;
  MediaSource source = media_source (factory);
  if (source.text.empty ()) {
    found.error = "no media";
    return found;
  }
  FileStamp stamp = source.live ? FileStamp () : file_stamp (source.text);
  {
    std::lock_guard<std::mutex> g (cache->lock);
    // A description is already running, so this request waits for it instead of starting a second
    // one.
    if (cache->describing) {
      found.pending = true;
      return found;
    }
    // Cached media is reused only for the same source text and file stamp, and live media only
    // while its source still runs; a stopped live source is started again.
    bool current = cache->media && cache->source == source.text && cache->stamp == stamp &&
                   !(cache->media->live && !live_source_running (*cache->media->live));
    if (current) {
      found.media = cache->media;
      return found;
    }
    // The same failing source is not retried within kFailureKeptUs: a request 0.5 s after the
    // failure gets the same error, and one 1.2 s after tries again.
    if (cache->failed_source == source.text && cache->failed_stamp == stamp &&
        g_get_monotonic_time () - cache->failed_at < kFailureKeptUs) {
      found.error = cache->failure;
      return found;
    }
    // Claimed before the lock is dropped, so concurrent lookups see pending.
    cache->describing = true;
  }
  g_object_ref (factory);
  // If no thread starts, the claim and the reference are undone and the request gets an error.
  if (!start_streaming_thread ([cache, factory, source, stamp] { describe (cache, factory, source, stamp); })) {
    std::lock_guard<std::mutex> g (cache->lock);
    cache->describing = false;
    g_object_unref (factory);
    found.error = "no thread to describe the media";
    return found;
  }
  found.pending = true;
  return found;
}

void media_factory_when_described (TavRTSPMediaFactory *factory, std::function<void ()> done)
{
  auto *priv = (TavRTSPMediaFactoryPrivate *) tav_rtsp_media_factory_get_instance_private (factory);
  {
    std::lock_guard<std::mutex> g (priv->cache->lock);
    // The check and the push share the lock with describe's swap, so a callback is either queued
    // before the swap or run here after it, and never lost.
    if (priv->cache->describing) {
      priv->cache->waiters.push_back (std::move (done));
      return;
    }
  }
  done ();
}

} // namespace tav_rtsp
