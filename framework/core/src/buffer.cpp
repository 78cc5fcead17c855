// TavBuffer: data block with timestamps, plus metas.
#include "priv.h"

#include <map>

namespace {

struct MetaItem {
  TavMeta *meta;
};

// The TavBuffer must stay the first member: impl() and the mini-object callbacks cast between
// TavBuffer*, TavMiniObject* and BufferImpl* by pointer alone.
struct BufferImpl {
  TavBuffer buffer;
  guint8 *data;
  // Bytes in use (size) never exceed bytes allocated (maxsize); tav_buffer_set_size can shrink
  // size below maxsize and keep the allocation.
  gsize size;
  gsize maxsize;
  // Owner of the memory: notify(user_data) frees it.
  GDestroyNotify notify;
  gpointer user_data;
  // Created lazily by the first tav_buffer_add_meta, so a buffer without metas keeps this NULL;
  // entries are in insertion order and owned by the buffer.
  std::vector<TavMeta *> *metas;
};

BufferImpl *impl (const TavBuffer *b) { return (BufferImpl *) b; }

// Each meta gets its free_func with the buffer still intact, then its block is released; the data
// is released last through notify, if any.
void buffer_free (TavMiniObject *obj)
{
  BufferImpl *b = (BufferImpl *) obj;
  if (b->metas) {
    for (TavMeta *m : *b->metas) {
      if (m->info->free_func)
        m->info->free_func (m, &b->buffer);
      g_free (m);
    }
    delete b->metas;
  }
  if (b->notify)
    b->notify (b->user_data);
  g_free (b);
}

TavMiniObject *buffer_copy (const TavMiniObject *obj);

// The block is zero-filled, so data, size, notify and metas all start empty; timestamps and
// offsets are then set to their NONE markers rather than zero.
BufferImpl *buffer_alloc ()
{
  auto *b = (BufferImpl *) g_malloc0 (sizeof (BufferImpl));
  tav_mini_object_init (&b->buffer.mini_object, 0, TAV_TYPE_BUFFER, buffer_copy, buffer_free);
  b->buffer.pts = b->buffer.dts = b->buffer.duration = TAV_CLOCK_TIME_NONE;
  b->buffer.offset = b->buffer.offset_end = TAV_BUFFER_OFFSET_NONE;
  return b;
}

// Only bytes [0, size) are copied, so the copy's maxsize equals the source's size. Metas without a
// transform_func are not carried over; the others are offered to transform_func with the copy
// quark and NULL data, in the source's order.
TavMiniObject *buffer_copy (const TavMiniObject *obj)
{
  const BufferImpl *src = (const BufferImpl *) obj;
  TavBuffer *copy = tav_buffer_new_memdup (src->data, src->size);
  copy->pts = src->buffer.pts;
  copy->dts = src->buffer.dts;
  copy->duration = src->buffer.duration;
  copy->offset = src->buffer.offset;
  copy->offset_end = src->buffer.offset_end;
  TAV_MINI_OBJECT_FLAGS (copy) = TAV_MINI_OBJECT_FLAGS (&src->buffer);
  if (src->metas) {
    for (TavMeta *m : *src->metas)
      if (m->info->transform_func)
        m->info->transform_func (copy, m, (TavBuffer *) &src->buffer, TAV_META_TRANSFORM_COPY_QUARK, NULL);
  }
  return (TavMiniObject *) copy;
}

struct MetaRegistry {
  std::mutex lock;
  std::map<std::string, TavMetaInfo *> impls;
  std::map<GType, std::vector<GQuark>> tags;
};

// Function-local static, so it is created once, on first use, and is never freed; every registry
// function takes its mutex.
MetaRegistry &metas ()
{
  static MetaRegistry *r = new MetaRegistry ();
  return *r;
}

} // namespace

TAV_DEFINE_MINI_OBJECT_TYPE (TavBuffer, tav_buffer)

TavBuffer *tav_buffer_new (void) { return &buffer_alloc ()->buffer; }

// With size 0 no memory is allocated: data and notify stay NULL, and tav_buffer_set_size later
// allocates on growth.
TavBuffer *tav_buffer_new_allocate (gsize size)
{
  BufferImpl *b = buffer_alloc ();
  if (size) {
    b->data = (guint8 *) g_malloc (size);
    b->size = b->maxsize = size;
    b->notify = g_free;
    b->user_data = b->data;
  }
  return &b->buffer;
}

// The buffer takes ownership of data and releases it with g_free.
TavBuffer *tav_buffer_new_wrapped (gpointer data, gsize size)
{
  return tav_buffer_new_wrapped_full (data, size, data, g_free);
}

TavBuffer *tav_buffer_new_wrapped_full (gpointer data, gsize size, gpointer user_data, GDestroyNotify notify)
{
  BufferImpl *b = buffer_alloc ();
  b->data = (guint8 *) data;
  b->size = b->maxsize = size;
  b->notify = notify;
  b->user_data = user_data;
  return &b->buffer;
}

// The buffer holds its own reference to bytes and drops it when freed, so the caller keeps or
// drops its own reference independently.
TavBuffer *tav_buffer_new_wrapped_bytes (GBytes *bytes)
{
  gsize size = 0;
  gconstpointer data = g_bytes_get_data (bytes, &size);
  return tav_buffer_new_wrapped_full ((gpointer) data, size, g_bytes_ref (bytes), (GDestroyNotify) g_bytes_unref);
}

// For example, 5 source bytes give a 5-byte buffer whose size and maxsize are both 5.
TavBuffer *tav_buffer_new_memdup (gconstpointer data, gsize size)
{
  TavBuffer *b = tav_buffer_new_allocate (size);
  if (size)
    memcpy (impl (b)->data, data, size);
  return b;
}

TavBuffer *tav_buffer_ref (TavBuffer *buffer) { return (TavBuffer *) tav_mini_object_ref (TAV_MINI_OBJECT (buffer)); }
void tav_buffer_unref (TavBuffer *buffer) { tav_mini_object_unref (TAV_MINI_OBJECT (buffer)); }
TavBuffer *tav_buffer_copy (const TavBuffer *buffer) { return (TavBuffer *) tav_mini_object_copy (TAV_MINI_OBJECT_CAST (buffer)); }
TavBuffer *tav_buffer_make_writable (TavBuffer *buffer) { return (TavBuffer *) tav_mini_object_make_writable (TAV_MINI_OBJECT (buffer)); }
gboolean tav_buffer_replace (TavBuffer **obuf, TavBuffer *nbuf)
{
  return tav_mini_object_replace ((TavMiniObject **) obuf, (TavMiniObject *) nbuf);
}

gsize tav_buffer_get_size (TavBuffer *buffer)
{
  g_return_val_if_fail (TAV_IS_BUFFER (buffer), 0);
  return impl (buffer)->size;
}

void tav_buffer_set_size (TavBuffer *buffer, gsize size)
{
  g_return_if_fail (TAV_IS_BUFFER (buffer));
  BufferImpl *b = impl (buffer);
  // Growing within maxsize only moves size, so bytes beyond the old size keep whatever was there
  // before. Example: size 4, maxsize 4, set to 10 gives a new zeroed 10-byte block, with the 4 old
  // bytes copied in and 6 zero bytes after them.
  if (size > b->maxsize) {
    // Grow into a new allocation that keeps the old bytes.
    guint8 *data = (guint8 *) g_malloc0 (size);
    if (b->size)
      memcpy (data, b->data, b->size);
    // The old block is released only after its bytes are copied, whichever owner it came from.
    if (b->notify)
      b->notify (b->user_data);
    b->data = data;
    b->maxsize = size;
    b->notify = g_free;
    b->user_data = data;
  }
  b->size = size;
}

gboolean tav_buffer_map (TavBuffer *buffer, TavMapInfo *info, TavMapFlags flags)
{
  g_return_val_if_fail (TAV_IS_BUFFER (buffer) && info != NULL, FALSE);
  // A write mapping is refused unless the buffer is writable; info is then zeroed so stale
  // pointers are not left in it.
  if ((flags & TAV_MAP_WRITE) && !tav_mini_object_is_writable (TAV_MINI_OBJECT (buffer))) {
    memset (info, 0, sizeof *info);
    return FALSE;
  }
  // Gives direct access to the buffer's own memory, not a copy.
  info->data = impl (buffer)->data;
  info->size = impl (buffer)->size;
  info->maxsize = impl (buffer)->maxsize;
  info->flags = flags;
  return TRUE;
}

void tav_buffer_unmap (TavBuffer *, TavMapInfo *info)
{
  g_return_if_fail (info != NULL);
  info->data = NULL;
}

gsize tav_buffer_fill (TavBuffer *buffer, gsize offset, gconstpointer src, gsize size)
{
  BufferImpl *b = impl (buffer);
  // Writes are clamped to the current size. Example: size 8, offset 6, 10 bytes requested gives 2
  // bytes copied and a return of 2; any offset of 8 or more gives 0.
  if (offset >= b->size)
    return 0;
  size = MIN (size, b->size - offset);
  memcpy (b->data + offset, src, size);
  return size;
}

gsize tav_buffer_extract (TavBuffer *buffer, gsize offset, gpointer dest, gsize size)
{
  BufferImpl *b = impl (buffer);
  // Reads are clamped like tav_buffer_fill, and the return value is the number of bytes actually
  // copied.
  if (offset >= b->size)
    return 0;
  size = MIN (size, b->size - offset);
  memcpy (dest, b->data + offset, size);
  return size;
}

gint tav_buffer_memcmp (TavBuffer *buffer, gsize offset, gconstpointer mem, gsize size)
{
  BufferImpl *b = impl (buffer);
  // A range that does not fit inside size returns -1 without comparing.
  if (offset + size > b->size)
    return -1;
  return memcmp (b->data + offset, mem, size);
}

void tav_buffer_memset (TavBuffer *buffer, gsize offset, guint8 val, gsize size)
{
  BufferImpl *b = impl (buffer);
  if (offset >= b->size)
    return;
  memset (b->data + offset, val, MIN (size, b->size - offset));
}

GType tav_meta_api_type_register (const gchar *api, const gchar **tags)
{
  g_return_val_if_fail (api != NULL, G_TYPE_INVALID);
  MetaRegistry &r = metas ();
  std::lock_guard<std::mutex> g (r.lock);
  // If a GType of that name already exists, it is returned as it is and the given tags are not
  // recorded.
  GType type = g_type_from_name (api);
  if (type == G_TYPE_INVALID) {
    type = g_pointer_type_register_static (api);
    std::vector<GQuark> qs;
    // tags is a NULL-terminated array and may itself be NULL, which registers no tags.
    for (const gchar **t = tags; t && *t; t++)
      qs.push_back (g_quark_from_string (*t));
    r.tags[type] = qs;
  }
  return type;
}

gboolean tav_meta_api_type_has_tag (GType api, GQuark tag)
{
  MetaRegistry &r = metas ();
  std::lock_guard<std::mutex> g (r.lock);
  auto it = r.tags.find (api);
  if (it == r.tags.end ())
    return FALSE;
  for (GQuark q : it->second)
    if (q == tag)
      return TRUE;
  return FALSE;
}

const TavMetaInfo *tav_meta_register (GType api, const gchar *impl_name, gsize size,
    TavMetaInitFunction init_func, TavMetaFreeFunction free_func, TavMetaTransformFunction transform_func)
{
  g_return_val_if_fail (api != G_TYPE_INVALID && impl_name != NULL && size >= sizeof (TavMeta), NULL);
  MetaRegistry &r = metas ();
  std::lock_guard<std::mutex> g (r.lock);
  // A second registration under the same impl_name returns NULL and keeps the first one.
  if (r.impls.count (impl_name))
    return NULL;
  GType type = g_type_from_name (impl_name);
  if (type == G_TYPE_INVALID)
    type = g_pointer_type_register_static (impl_name);
  // The info is kept in the registry and never freed, so the pointer returned stays valid for the
  // process.
  auto *info = g_new0 (TavMetaInfo, 1);
  info->api = api;
  info->type = type;
  info->size = size;
  info->init_func = init_func;
  info->free_func = free_func;
  info->transform_func = transform_func;
  r.impls[impl_name] = info;
  return info;
}

const TavMetaInfo *tav_meta_get_info (const gchar *impl_name)
{
  MetaRegistry &r = metas ();
  std::lock_guard<std::mutex> g (r.lock);
  auto it = r.impls.find (impl_name);
  return it == r.impls.end () ? NULL : it->second;
}

TavMeta *tav_buffer_add_meta (TavBuffer *buffer, const TavMetaInfo *info, gpointer params)
{
  g_return_val_if_fail (TAV_IS_BUFFER (buffer) && info != NULL, NULL);
  // The block has info->size bytes and is zeroed, so the implementation's fields after the TavMeta
  // header start at zero.
  auto *meta = (TavMeta *) g_malloc0 (info->size);
  meta->info = info;
  // If init_func refuses, the meta is freed and never attached, so free_func is not called for it.
  if (info->init_func && !info->init_func (meta, params, buffer)) {
    g_free (meta);
    return NULL;
  }
  BufferImpl *b = impl (buffer);
  if (!b->metas)
    b->metas = new std::vector<TavMeta *> ();
  b->metas->push_back (meta);
  return meta;
}

TavMeta *tav_buffer_get_meta (TavBuffer *buffer, GType api)
{
  BufferImpl *b = impl (buffer);
  // Returns the earliest-added meta with that api, even if there are several.
  if (b->metas)
    for (TavMeta *m : *b->metas)
      if (m->info->api == api)
        return m;
  return NULL;
}

gboolean tav_buffer_remove_meta (TavBuffer *buffer, TavMeta *meta)
{
  BufferImpl *b = impl (buffer);
  if (!b->metas)
    return FALSE;
  for (auto it = b->metas->begin (); it != b->metas->end (); ++it)
    if (*it == meta) {
      // Removed from the list before free_func runs, so the buffer no longer lists the meta during
      // its teardown.
      b->metas->erase (it);
      if (meta->info->free_func)
        meta->info->free_func (meta, buffer);
      g_free (meta);
      return TRUE;
    }
  return FALSE;
}

TavMeta *tav_buffer_iterate_meta (TavBuffer *buffer, gpointer *state)
{
  BufferImpl *b = impl (buffer);
  // *state must start as NULL, which is index 0; it holds the index of the next meta. Adding or
  // removing metas while iterating shifts which entry that index points at.
  gsize index = GPOINTER_TO_SIZE (*state);
  if (!b->metas || index >= b->metas->size ())
    return NULL;
  *state = GSIZE_TO_POINTER (index + 1);
  return (*b->metas)[index];
}

guint tav_buffer_get_n_meta (TavBuffer *buffer, GType api_type)
{
  BufferImpl *b = impl (buffer);
  guint n = 0;
  if (b->metas)
    for (TavMeta *m : *b->metas)
      if (m->info->api == api_type)
        n++;
  return n;
}
