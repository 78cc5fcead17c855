/* TavBuffer: a block of media data with timestamps, duration, flags and
 * metadata (TavMeta), plus the meta registry that plug-ins extend. */
#pragma once

#include <tav/tavminiobject.h>
#include <tav/tavtypes.h>

G_BEGIN_DECLS

typedef struct _TavBuffer TavBuffer;
typedef struct _TavMeta TavMeta;
typedef struct _TavMetaInfo TavMetaInfo;

#define TAV_TYPE_BUFFER (tav_buffer_get_type ())
TAV_API GType tav_buffer_get_type (void);

typedef enum {
  TAV_BUFFER_FLAG_LIVE = (TAV_MINI_OBJECT_FLAG_LAST << 0),
  TAV_BUFFER_FLAG_DECODE_ONLY = (TAV_MINI_OBJECT_FLAG_LAST << 1),
  TAV_BUFFER_FLAG_DISCONT = (TAV_MINI_OBJECT_FLAG_LAST << 2),
  TAV_BUFFER_FLAG_RESYNC = (TAV_MINI_OBJECT_FLAG_LAST << 3),
  TAV_BUFFER_FLAG_CORRUPTED = (TAV_MINI_OBJECT_FLAG_LAST << 4),
  TAV_BUFFER_FLAG_MARKER = (TAV_MINI_OBJECT_FLAG_LAST << 5),
  TAV_BUFFER_FLAG_HEADER = (TAV_MINI_OBJECT_FLAG_LAST << 6),
  TAV_BUFFER_FLAG_GAP = (TAV_MINI_OBJECT_FLAG_LAST << 7),
  TAV_BUFFER_FLAG_DROPPABLE = (TAV_MINI_OBJECT_FLAG_LAST << 8),
  TAV_BUFFER_FLAG_DELTA_UNIT = (TAV_MINI_OBJECT_FLAG_LAST << 9),
  TAV_BUFFER_FLAG_LAST = (TAV_MINI_OBJECT_FLAG_LAST << 16)
} TavBufferFlags;

struct _TavBuffer {
  TavMiniObject mini_object;
  /*< public >*/
  TavClockTime pts;
  TavClockTime dts;
  TavClockTime duration;
  guint64 offset;
  guint64 offset_end;
  /*< private >*/
  gpointer _tav_priv;
};

#define TAV_BUFFER_CAST(obj) ((TavBuffer *) (obj))
#define TAV_BUFFER(obj) TAV_BUFFER_CAST (obj)
#define TAV_IS_BUFFER(obj) ((obj) && TAV_MINI_OBJECT_TYPE (obj) == TAV_TYPE_BUFFER)
#define TAV_BUFFER_PTS(buf) (TAV_BUFFER_CAST (buf)->pts)
#define TAV_BUFFER_DTS(buf) (TAV_BUFFER_CAST (buf)->dts)
#define TAV_BUFFER_DURATION(buf) (TAV_BUFFER_CAST (buf)->duration)
#define TAV_BUFFER_OFFSET(buf) (TAV_BUFFER_CAST (buf)->offset)
#define TAV_BUFFER_OFFSET_END(buf) (TAV_BUFFER_CAST (buf)->offset_end)
#define TAV_BUFFER_OFFSET_NONE ((guint64) -1)
#define TAV_BUFFER_FLAGS(buf) TAV_MINI_OBJECT_FLAGS (buf)
#define TAV_BUFFER_FLAG_IS_SET(buf, flag) TAV_MINI_OBJECT_FLAG_IS_SET (buf, flag)
#define TAV_BUFFER_FLAG_SET(buf, flag) TAV_MINI_OBJECT_FLAG_SET (buf, flag)
#define TAV_BUFFER_FLAG_UNSET(buf, flag) TAV_MINI_OBJECT_FLAG_UNSET (buf, flag)

typedef enum {
  TAV_MAP_READ = (1 << 0),
  TAV_MAP_WRITE = (1 << 1),
  TAV_MAP_READWRITE = TAV_MAP_READ | TAV_MAP_WRITE
} TavMapFlags;

typedef struct {
  guint8 *data;
  gsize size;
  gsize maxsize;
  TavMapFlags flags;
  gpointer _tav_priv[4];
} TavMapInfo;
#define TAV_MAP_INFO_INIT { NULL, 0, 0, (TavMapFlags) 0, { NULL, NULL, NULL, NULL } }

/* All constructors return a buffer with a reference count of 1. */
TAV_API TavBuffer *tav_buffer_new (void);
/* @size bytes of uninitialised memory. */
TAV_API TavBuffer *tav_buffer_new_allocate (gsize size);
/* Takes @data, freed with g_free. */
TAV_API TavBuffer *tav_buffer_new_wrapped (gpointer data, gsize size);
TAV_API TavBuffer *tav_buffer_new_wrapped_full (gpointer data, gsize size, gpointer user_data, GDestroyNotify notify);
TAV_API TavBuffer *tav_buffer_new_wrapped_bytes (GBytes *bytes);
TAV_API TavBuffer *tav_buffer_new_memdup (gconstpointer data, gsize size);

TAV_API TavBuffer *tav_buffer_ref (TavBuffer *buffer);
TAV_API void tav_buffer_unref (TavBuffer *buffer);
TAV_API TavBuffer *tav_buffer_copy (const TavBuffer *buffer);
TAV_API TavBuffer *tav_buffer_make_writable (TavBuffer *buffer);
TAV_API gboolean tav_buffer_replace (TavBuffer **obuf, TavBuffer *nbuf);

TAV_API gsize tav_buffer_get_size (TavBuffer *buffer);
/* Shrinks (or grows within the allocation) the visible data. */
TAV_API void tav_buffer_set_size (TavBuffer *buffer, gsize size);
TAV_API gboolean tav_buffer_map (TavBuffer *buffer, TavMapInfo *info, TavMapFlags flags);
TAV_API void tav_buffer_unmap (TavBuffer *buffer, TavMapInfo *info);
TAV_API gsize tav_buffer_fill (TavBuffer *buffer, gsize offset, gconstpointer src, gsize size);
TAV_API gsize tav_buffer_extract (TavBuffer *buffer, gsize offset, gpointer dest, gsize size);
TAV_API gint tav_buffer_memcmp (TavBuffer *buffer, gsize offset, gconstpointer mem, gsize size);
TAV_API void tav_buffer_memset (TavBuffer *buffer, gsize offset, guint8 val, gsize size);

/* ---- Metadata ---- */

typedef enum {
  TAV_META_FLAG_NONE = 0,
  TAV_META_FLAG_READONLY = (1 << 0),
  TAV_META_FLAG_POOLED = (1 << 1),
  TAV_META_FLAG_LOCKED = (1 << 2)
} TavMetaFlags;

struct _TavMeta {
  TavMetaFlags flags;
  const TavMetaInfo *info;
};

typedef gboolean (*TavMetaInitFunction) (TavMeta *meta, gpointer params, TavBuffer *buffer);
typedef void (*TavMetaFreeFunction) (TavMeta *meta, TavBuffer *buffer);
/* Copies @meta onto @transbuf (type is the quark "tav-copy" for plain copies). */
typedef gboolean (*TavMetaTransformFunction) (TavBuffer *transbuf, TavMeta *meta, TavBuffer *buffer,
    GQuark type, gpointer data);

struct _TavMetaInfo {
  GType api;
  GType type;
  gsize size;
  TavMetaInitFunction init_func;
  TavMetaFreeFunction free_func;
  TavMetaTransformFunction transform_func;
  gpointer _tav_reserved[4];
};

#define TAV_META_TRANSFORM_COPY_QUARK (g_quark_from_static_string ("tav-copy"))

/* Registers (once) a meta API type named @api; @tags end with NULL. */
TAV_API GType tav_meta_api_type_register (const gchar *api, const gchar **tags);
TAV_API gboolean tav_meta_api_type_has_tag (GType api, GQuark tag);
/* Registers an implementation of @api; the record lives as long as the process.
 * NULL when @impl is already registered. */
TAV_API const TavMetaInfo *tav_meta_register (GType api, const gchar *impl, gsize size,
    TavMetaInitFunction init_func, TavMetaFreeFunction free_func, TavMetaTransformFunction transform_func);
/* The implementation registered as @impl, or NULL. */
TAV_API const TavMetaInfo *tav_meta_get_info (const gchar *impl);

/* The new meta is owned by the buffer. */
TAV_API TavMeta *tav_buffer_add_meta (TavBuffer *buffer, const TavMetaInfo *info, gpointer params);
TAV_API TavMeta *tav_buffer_get_meta (TavBuffer *buffer, GType api);
TAV_API gboolean tav_buffer_remove_meta (TavBuffer *buffer, TavMeta *meta);
/* Walks the metas; start with *state = NULL, stops at NULL. */
TAV_API TavMeta *tav_buffer_iterate_meta (TavBuffer *buffer, gpointer *state);
TAV_API guint tav_buffer_get_n_meta (TavBuffer *buffer, GType api_type);

G_END_DECLS
