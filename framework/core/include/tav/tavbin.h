/* TavBin: an element made of elements. It changes its children's states from
 * the sinks up, answers asynchronously while a child prerolls, and posts end
 * of stream once every sink inside it has reached it. TavPipeline: the
 * top-level bin with a bus, a clock and the running time. */
#pragma once

#include <tav/tavelement.h>

G_BEGIN_DECLS

#define TAV_TYPE_BIN (tav_bin_get_type ())
TAV_API GType tav_bin_get_type (void);
#define TAV_BIN(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TAV_TYPE_BIN, TavBin))
#define TAV_IS_BIN(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TAV_TYPE_BIN))
#define TAV_BIN_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), TAV_TYPE_BIN, TavBinClass))
#define TAV_IS_BIN_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), TAV_TYPE_BIN))
#define TAV_BIN_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), TAV_TYPE_BIN, TavBinClass))
#define TAV_BIN_CAST(obj) ((TavBin *) (obj))
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TavBin, g_object_unref)

typedef struct _TavBinClass TavBinClass;

struct _TavBin {
  TavElement element;
  /*< public >*/ /* with the object lock */
  gint numchildren;
  GList *children;
  guint32 children_cookie;
  /*< private >*/
  gpointer _tav_priv;
  gpointer _tav_reserved[4];
};

struct _TavBinClass {
  TavElementClass parent_class;
  /* signals */
  void (*element_added) (TavBin *bin, TavElement *child);
  void (*element_removed) (TavBin *bin, TavElement *child);
  void (*deep_element_added) (TavBin *bin, TavBin *sub_bin, TavElement *child);
  void (*deep_element_removed) (TavBin *bin, TavBin *sub_bin, TavElement *child);
  /* virtual methods */
  gboolean (*add_element) (TavBin *bin, TavElement *element);
  gboolean (*remove_element) (TavBin *bin, TavElement *element);
  /* Called in the posting thread for each message a child posts. */
  void (*handle_message) (TavBin *bin, TavMessage *message);
  gpointer _tav_reserved[8];
};

#define TAV_BIN_NUMCHILDREN(bin) (TAV_BIN_CAST (bin)->numchildren)
#define TAV_BIN_CHILDREN(bin) (TAV_BIN_CAST (bin)->children)

/* Floating reference. NULL picks a unique name. */
TAV_API TavElement *tav_bin_new (const gchar *name);
/* Takes the floating reference of @element; FALSE when it has a parent or its name is taken. */
TAV_API gboolean tav_bin_add (TavBin *bin, TavElement *element);
TAV_API void tav_bin_add_many (TavBin *bin, TavElement *element_1, ...) G_GNUC_NULL_TERMINATED;
TAV_API gboolean tav_bin_remove (TavBin *bin, TavElement *element);
TAV_API void tav_bin_remove_many (TavBin *bin, TavElement *element_1, ...) G_GNUC_NULL_TERMINATED;
/* New references, or NULL; recursing into child bins. */
TAV_API TavElement *tav_bin_get_by_name (TavBin *bin, const gchar *name);
TAV_API TavElement *tav_bin_get_by_name_recurse_up (TavBin *bin, const gchar *name);
TAV_API TavElement *tav_bin_get_by_interface (TavBin *bin, GType iface);
/* Lists of new references; free with g_list_free_full (list, tav_object_unref). */
TAV_API GList *tav_bin_list_elements (TavBin *bin);
TAV_API GList *tav_bin_list_elements_recurse (TavBin *bin);
TAV_API GList *tav_bin_list_sinks (TavBin *bin);
TAV_API GList *tav_bin_list_sources (TavBin *bin);
/* In the order a state change visits them: sinks first, then upstream. */
TAV_API GList *tav_bin_list_sorted (TavBin *bin);
/* Queries the latency and configures the sinks with it. */
TAV_API gboolean tav_bin_recalculate_latency (TavBin *bin);
/* A pad left unlinked inside the bin in @direction, new reference, or NULL. */
TAV_API TavPad *tav_bin_find_unlinked_pad (TavBin *bin, TavPadDirection direction);

/* ---- Pipeline ---- */

#define TAV_TYPE_PIPELINE (tav_pipeline_get_type ())
TAV_API GType tav_pipeline_get_type (void);
#define TAV_PIPELINE(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TAV_TYPE_PIPELINE, TavPipeline))
#define TAV_IS_PIPELINE(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TAV_TYPE_PIPELINE))
#define TAV_PIPELINE_CAST(obj) ((TavPipeline *) (obj))
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TavPipeline, g_object_unref)

typedef struct _TavPipelineClass TavPipelineClass;

struct _TavPipeline {
  TavBin bin;
  /*< public >*/ /* with the object lock */
  TavClock *fixed_clock;
  TavClockTime stream_time;
  TavClockTime delay;
  /*< private >*/
  gpointer _tav_priv;
  gpointer _tav_reserved[4];
};

struct _TavPipelineClass {
  TavBinClass parent_class;
  gpointer _tav_reserved[4];
};

/* Floating reference. */
TAV_API TavElement *tav_pipeline_new (const gchar *name);
/* New reference. */
TAV_API TavBus *tav_pipeline_get_bus (TavPipeline *pipeline);
/* With automatic flushing (the default) the bus is flushed when the pipeline goes to NULL. */
TAV_API void tav_pipeline_set_auto_flush_bus (TavPipeline *pipeline, gboolean auto_flush);
TAV_API gboolean tav_pipeline_get_auto_flush_bus (TavPipeline *pipeline);
/* New reference to the clock in use (the system clock by default). */
TAV_API TavClock *tav_pipeline_get_clock (TavPipeline *pipeline);
TAV_API TavClock *tav_pipeline_get_pipeline_clock (TavPipeline *pipeline);
TAV_API void tav_pipeline_use_clock (TavPipeline *pipeline, TavClock *clock);
TAV_API void tav_pipeline_auto_clock (TavPipeline *pipeline);
TAV_API void tav_pipeline_set_latency (TavPipeline *pipeline, TavClockTime latency);
TAV_API TavClockTime tav_pipeline_get_latency (TavPipeline *pipeline);
TAV_API void tav_pipeline_set_delay (TavPipeline *pipeline, TavClockTime delay);
TAV_API TavClockTime tav_pipeline_get_delay (TavPipeline *pipeline);

G_END_DECLS
