/* TavRTSPMountPoints: the paths of a server and the media factory at each. */
#pragma once

#include <tav/tav.h>
#include <tav/rtspserver/rtsp-media-factory.h>

G_BEGIN_DECLS

#define TAV_TYPE_RTSP_MOUNT_POINTS (tav_rtsp_mount_points_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavRTSPMountPoints, tav_rtsp_mount_points, TAV, RTSP_MOUNT_POINTS, GObject)

/* A new, empty table: the caller releases it with g_object_unref (). */
TAV_API TavRTSPMountPoints *tav_rtsp_mount_points_new (void);
/* Mounts @factory at @path ("/test"), replacing what was there; takes the
 * caller's reference to @factory. */
TAV_API void tav_rtsp_mount_points_add_factory (TavRTSPMountPoints *mounts, const gchar *path,
    TavRTSPMediaFactory *factory);
TAV_API void tav_rtsp_mount_points_remove_factory (TavRTSPMountPoints *mounts, const gchar *path);
/* The factory at @path, a new reference the caller releases, or NULL. */
TAV_API TavRTSPMediaFactory *tav_rtsp_mount_points_match (TavRTSPMountPoints *mounts, const gchar *path);

G_END_DECLS
