// TavRTSPMountPoints: paths and their factories.
#include <tav/rtspserver/rtsp-mount-points.h>

#include <map>
#include <mutex>
#include <string>

// Maps each normalized path to a factory, with one reference held per entry; lock guards the map.
struct MountTable {
  std::mutex lock;
  std::map<std::string, TavRTSPMediaFactory *> factories;
};

struct _TavRTSPMountPoints {
  GObject parent;
  // The table is kept on the heap because the C instance struct cannot hold the C++ members
  // directly; it is created in init and deleted in finalize.
  MountTable *table;
};

G_DEFINE_TYPE (TavRTSPMountPoints, tav_rtsp_mount_points, G_TYPE_OBJECT)

static void
tav_rtsp_mount_points_finalize (GObject *object)
{
  MountTable *t = TAV_RTSP_MOUNT_POINTS (object)->table;
  // Releases the references the table took over in add_factory.
  for (auto &entry : t->factories)
    g_object_unref (entry.second);
  delete t;
  G_OBJECT_CLASS (tav_rtsp_mount_points_parent_class)->finalize (object);
}

static void
tav_rtsp_mount_points_class_init (TavRTSPMountPointsClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tav_rtsp_mount_points_finalize;
}

static void
tav_rtsp_mount_points_init (TavRTSPMountPoints *mounts)
{
  mounts->table = new MountTable ();
}

// "/test/" and "test" name the same mount as "/test".
static std::string
normal_path (const gchar *path)
{
  std::string p = path;
  // A leading slash is added where it is missing: "test" becomes "/test", and "" becomes "/".
  if (p.empty () || p[0] != '/')
    p = std::string ("/") + p;
  // Trailing slashes are stripped, but never the root: "/test//" becomes "/test", and "/" stays.
  while (p.size () > 1 && p.back () == '/')
    p.pop_back ();
  return p;
}

TavRTSPMountPoints *
tav_rtsp_mount_points_new (void)
{
  return TAV_RTSP_MOUNT_POINTS (g_object_new (TAV_TYPE_RTSP_MOUNT_POINTS, NULL));
}

void
tav_rtsp_mount_points_add_factory (TavRTSPMountPoints *mounts, const gchar *path, TavRTSPMediaFactory *factory)
{
  g_return_if_fail (TAV_IS_RTSP_MOUNT_POINTS (mounts));
  g_return_if_fail (path != NULL);
  g_return_if_fail (TAV_IS_RTSP_MEDIA_FACTORY (factory));
  std::lock_guard<std::mutex> g (mounts->table->lock);
  // operator[] creates a null slot for a new path, so the existing entry is unreferenced only when
  // one is present.
  TavRTSPMediaFactory *&slot = mounts->table->factories[normal_path (path)];
  if (slot)
    g_object_unref (slot);
  // No reference is added: the table takes over the caller's reference to factory.
  slot = factory;
}

void
tav_rtsp_mount_points_remove_factory (TavRTSPMountPoints *mounts, const gchar *path)
{
  g_return_if_fail (TAV_IS_RTSP_MOUNT_POINTS (mounts));
  g_return_if_fail (path != NULL);
  std::lock_guard<std::mutex> g (mounts->table->lock);
  auto it = mounts->table->factories.find (normal_path (path));
  if (it != mounts->table->factories.end ()) {
    // The table's reference is dropped before its entry is erased.
    g_object_unref (it->second);
    mounts->table->factories.erase (it);
  }
}

/**
 * tav_rtsp_mount_points_match: the factory at @path, a new reference the
 * caller releases, or NULL.
 */
TavRTSPMediaFactory *
tav_rtsp_mount_points_match (TavRTSPMountPoints *mounts, const gchar *path)
{
  g_return_val_if_fail (TAV_IS_RTSP_MOUNT_POINTS (mounts), NULL);
  g_return_val_if_fail (path != NULL, NULL);
  std::lock_guard<std::mutex> g (mounts->table->lock);
  auto it = mounts->table->factories.find (normal_path (path));
  // The reference is taken under the lock, so a concurrent remove cannot free the factory before
  // the caller gets it.
  return it == mounts->table->factories.end () ? NULL : TAV_RTSP_MEDIA_FACTORY (g_object_ref (it->second));
}
