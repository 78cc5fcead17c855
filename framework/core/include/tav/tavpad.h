/* TavPad and TavPadTemplate: the connection points of elements. A source pad
 * pushes buffers and downstream events to its linked sink pad's chain and
 * event functions; queries go either way. A ghost pad proxies a pad of a
 * bin's child on the bin's boundary. */
#pragma once

#include <tav/tavbuffer.h>
#include <tav/tavcaps.h>
#include <tav/tavevent.h>
#include <tav/tavobject.h>
#include <tav/tavquery.h>
#include <tav/tavtypes.h>

G_BEGIN_DECLS

/* ---- Pad templates ---- */

#define TAV_TYPE_PAD_TEMPLATE (tav_pad_template_get_type ())
TAV_API TAV_DECLARE_CLASS (TavPadTemplate, tav_pad_template, TAV, PAD_TEMPLATE, TavObject)

struct _TavPadTemplate {
  TavObject object;
  /*< public >*/
  gchar *name_template;
  TavPadDirection direction;
  TavPadPresence presence;
  TavCaps *caps;
  GType pad_type;
  /*< private >*/
  gpointer _tav_reserved[4];
};

struct _TavPadTemplateClass {
  TavObjectClass parent_class;
  gpointer _tav_reserved[4];
};

typedef struct {
  const gchar *name_template;
  TavPadDirection direction;
  TavPadPresence presence;
  TavStaticCaps static_caps;
} TavStaticPadTemplate;

#define TAV_STATIC_PAD_TEMPLATE(padname, dir, pres, caps) { padname, dir, pres, caps }

#define TAV_PAD_TEMPLATE_NAME_TEMPLATE(templ) (((TavPadTemplate *) (templ))->name_template)
#define TAV_PAD_TEMPLATE_DIRECTION(templ) (((TavPadTemplate *) (templ))->direction)
#define TAV_PAD_TEMPLATE_PRESENCE(templ) (((TavPadTemplate *) (templ))->presence)
#define TAV_PAD_TEMPLATE_CAPS(templ) (((TavPadTemplate *) (templ))->caps)

/* Does not take @caps. Returns a floating reference. */
TAV_API TavPadTemplate *tav_pad_template_new (const gchar *name_template, TavPadDirection direction,
    TavPadPresence presence, TavCaps *caps);
TAV_API TavPadTemplate *tav_pad_template_new_with_gtype (const gchar *name_template, TavPadDirection direction,
    TavPadPresence presence, TavCaps *caps, GType pad_type);
TAV_API TavPadTemplate *tav_static_pad_template_get (TavStaticPadTemplate *pad_template);
/* A new reference to the template's caps. */
TAV_API TavCaps *tav_pad_template_get_caps (TavPadTemplate *templ);

/* ---- Pads ---- */

#define TAV_TYPE_PAD (tav_pad_get_type ())
TAV_API TAV_DECLARE_CLASS (TavPad, tav_pad, TAV, PAD, TavObject)

typedef enum {
  TAV_PAD_FLAG_BLOCKED = (TAV_OBJECT_FLAG_LAST << 0),
  TAV_PAD_FLAG_FLUSHING = (TAV_OBJECT_FLAG_LAST << 1),
  TAV_PAD_FLAG_EOS = (TAV_OBJECT_FLAG_LAST << 2),
  TAV_PAD_FLAG_PROXY_CAPS = (TAV_OBJECT_FLAG_LAST << 6),
  TAV_PAD_FLAG_LAST = (TAV_OBJECT_FLAG_LAST << 16)
} TavPadFlags;

typedef TavFlowReturn (*TavPadChainFunction) (TavPad *pad, TavObject *parent, TavBuffer *buffer);
typedef gboolean (*TavPadEventFunction) (TavPad *pad, TavObject *parent, TavEvent *event);
typedef gboolean (*TavPadQueryFunction) (TavPad *pad, TavObject *parent, TavQuery *query);
typedef TavPadLinkReturn (*TavPadLinkFunction) (TavPad *pad, TavObject *parent, TavPad *peer);
typedef void (*TavPadUnlinkFunction) (TavPad *pad, TavObject *parent);
typedef void (*TavTaskFunction) (gpointer user_data);

struct _TavPad {
  TavObject object;
  /*< public >*/
  gpointer element_private;
  TavPadTemplate *padtemplate;
  TavPadDirection direction;
  /*< private >*/
  gpointer _tav_priv;
  gpointer _tav_reserved[4];
};

struct _TavPadClass {
  TavObjectClass parent_class;
  /* signals */
  void (*linked) (TavPad *pad, TavPad *peer);
  void (*unlinked) (TavPad *pad, TavPad *peer);
  gpointer _tav_reserved[8];
};

#define TAV_PAD_CAST(obj) ((TavPad *) (obj))
#define TAV_PAD_NAME(pad) TAV_OBJECT_NAME (pad)
#define TAV_PAD_PARENT(pad) ((TavElement *) TAV_OBJECT_PARENT (pad))
#define TAV_PAD_DIRECTION(pad) (TAV_PAD_CAST (pad)->direction)
#define TAV_PAD_PAD_TEMPLATE(pad) (TAV_PAD_CAST (pad)->padtemplate)
#define TAV_PAD_IS_SRC(pad) (TAV_PAD_DIRECTION (pad) == TAV_PAD_SRC)
#define TAV_PAD_IS_SINK(pad) (TAV_PAD_DIRECTION (pad) == TAV_PAD_SINK)
#define TAV_PAD_IS_FLUSHING(pad) TAV_OBJECT_FLAG_IS_SET (pad, TAV_PAD_FLAG_FLUSHING)
#define TAV_PAD_IS_EOS(pad) TAV_OBJECT_FLAG_IS_SET (pad, TAV_PAD_FLAG_EOS)

/* All constructors return a floating reference. */
TAV_API TavPad *tav_pad_new (const gchar *name, TavPadDirection direction);
TAV_API TavPad *tav_pad_new_from_template (TavPadTemplate *templ, const gchar *name);
TAV_API TavPad *tav_pad_new_from_static_template (TavStaticPadTemplate *templ, const gchar *name);

TAV_API TavPadDirection tav_pad_get_direction (TavPad *pad);
/* New reference to the owning element, or NULL. */
TAV_API TavElement *tav_pad_get_parent_element (TavPad *pad);
/* New reference, or NULL. */
TAV_API TavPadTemplate *tav_pad_get_pad_template (TavPad *pad);
TAV_API void tav_pad_set_element_private (TavPad *pad, gpointer priv);
TAV_API gpointer tav_pad_get_element_private (TavPad *pad);

TAV_API void tav_pad_set_chain_function_full (TavPad *pad, TavPadChainFunction chain, gpointer user_data, GDestroyNotify notify);
TAV_API void tav_pad_set_event_function_full (TavPad *pad, TavPadEventFunction event, gpointer user_data, GDestroyNotify notify);
TAV_API void tav_pad_set_query_function_full (TavPad *pad, TavPadQueryFunction query, gpointer user_data, GDestroyNotify notify);
TAV_API void tav_pad_set_link_function_full (TavPad *pad, TavPadLinkFunction link, gpointer user_data, GDestroyNotify notify);
TAV_API void tav_pad_set_unlink_function_full (TavPad *pad, TavPadUnlinkFunction unlink, gpointer user_data, GDestroyNotify notify);
#define tav_pad_set_chain_function(p, f) tav_pad_set_chain_function_full ((p), (f), NULL, NULL)
#define tav_pad_set_event_function(p, f) tav_pad_set_event_function_full ((p), (f), NULL, NULL)
#define tav_pad_set_query_function(p, f) tav_pad_set_query_function_full ((p), (f), NULL, NULL)
#define tav_pad_set_link_function(p, f) tav_pad_set_link_function_full ((p), (f), NULL, NULL)
#define tav_pad_set_unlink_function(p, f) tav_pad_set_unlink_function_full ((p), (f), NULL, NULL)
/* The user data given with the function that is running, for its own use. */
TAV_API gpointer tav_pad_get_function_user_data (TavPad *pad);

/* Links @srcpad to @sinkpad after checking direction, hierarchy and caps. */
TAV_API TavPadLinkReturn tav_pad_link (TavPad *srcpad, TavPad *sinkpad);
TAV_API gboolean tav_pad_unlink (TavPad *srcpad, TavPad *sinkpad);
TAV_API gboolean tav_pad_is_linked (TavPad *pad);
TAV_API gboolean tav_pad_can_link (TavPad *srcpad, TavPad *sinkpad);
/* New reference to the peer, or NULL. */
TAV_API TavPad *tav_pad_get_peer (TavPad *pad);

/* Activation: an inactive pad is flushing and refuses data. */
TAV_API gboolean tav_pad_set_active (TavPad *pad, gboolean active);
TAV_API gboolean tav_pad_is_active (TavPad *pad);

/* Takes @buffer. */
TAV_API TavFlowReturn tav_pad_push (TavPad *pad, TavBuffer *buffer);
TAV_API TavFlowReturn tav_pad_chain (TavPad *pad, TavBuffer *buffer);
/* Takes @event; on a source pad sends it downstream, on a sink pad upstream. */
TAV_API gboolean tav_pad_push_event (TavPad *pad, TavEvent *event);
/* Takes @event; hands it to this pad's own event function. */
TAV_API gboolean tav_pad_send_event (TavPad *pad, TavEvent *event);
/* The default handling: forwards to every pad on the other side of the element. */
TAV_API gboolean tav_pad_event_default (TavPad *pad, TavObject *parent, TavEvent *event);
TAV_API gboolean tav_pad_query (TavPad *pad, TavQuery *query);
TAV_API gboolean tav_pad_peer_query (TavPad *pad, TavQuery *query);
TAV_API gboolean tav_pad_query_default (TavPad *pad, TavObject *parent, TavQuery *query);
/* Calls @forward on each pad on the other side of the element until it returns TRUE. */
TAV_API gboolean tav_pad_forward (TavPad *pad, gboolean (*forward) (TavPad *pad, gpointer user_data), gpointer user_data);

/* New caps references; the caller releases them. */
TAV_API TavCaps *tav_pad_query_caps (TavPad *pad, TavCaps *filter);
TAV_API TavCaps *tav_pad_peer_query_caps (TavPad *pad, TavCaps *filter);
TAV_API TavCaps *tav_pad_get_current_caps (TavPad *pad);
TAV_API TavCaps *tav_pad_get_pad_template_caps (TavPad *pad);
TAV_API gboolean tav_pad_has_current_caps (TavPad *pad);
TAV_API gboolean tav_pad_query_accept_caps (TavPad *pad, TavCaps *caps);
TAV_API gboolean tav_pad_peer_query_accept_caps (TavPad *pad, TavCaps *caps);
/* A new reference to the pad's sticky event of @event_type, or NULL. */
TAV_API TavEvent *tav_pad_get_sticky_event (TavPad *pad, TavEventType event_type, guint idx);
/* The last flow result seen on the pad. */
TAV_API TavFlowReturn tav_pad_get_last_flow_return (TavPad *pad);

/* A streaming thread owned by the pad; @func runs in a loop until paused or stopped. */
TAV_API gboolean tav_pad_start_task (TavPad *pad, TavTaskFunction func, gpointer user_data, GDestroyNotify notify);
/* Stops looping after the current iteration; does not wait. */
TAV_API gboolean tav_pad_pause_task (TavPad *pad);
/* Stops the loop and waits for the thread to end. Never call from the task itself. */
TAV_API gboolean tav_pad_stop_task (TavPad *pad);

/* ---- Pull mode ---- */

/* A source pad that offers random access to its bytes answers getrange:
 * @length bytes from @offset in a new buffer (shorter at the end),
 * TAV_FLOW_EOS at or past the end. A demuxer pulls through its sink pad
 * from whatever offers the range upstream, across ghost pads. */
typedef TavFlowReturn (*TavPadGetRangeFunction) (TavPad *pad, TavObject *parent, guint64 offset, guint length,
    TavBuffer **buffer);
TAV_API void tav_pad_set_getrange_function_full (TavPad *pad, TavPadGetRangeFunction getrange, gpointer user_data,
    GDestroyNotify notify);
#define tav_pad_set_getrange_function(p, f) tav_pad_set_getrange_function_full ((p), (f), NULL, NULL)
/* Asks the source pad @pad itself for the range. */
TAV_API TavFlowReturn tav_pad_get_range (TavPad *pad, guint64 offset, guint size, TavBuffer **buffer);
/* Asks what is upstream of the sink pad @pad for the range; TAV_FLOW_NOT_LINKED
 * when nothing there offers one, TAV_FLOW_FLUSHING while @pad is inactive. */
TAV_API TavFlowReturn tav_pad_pull_range (TavPad *pad, guint64 offset, guint size, TavBuffer **buffer);
/* Whether tav_pad_pull_range () on the sink pad @pad can reach a range. */
TAV_API gboolean tav_pad_check_pull_range (TavPad *pad);

/* ---- Probes ---- */

typedef enum {
  TAV_PAD_PROBE_TYPE_INVALID = 0,
  TAV_PAD_PROBE_TYPE_IDLE = (1 << 0),
  TAV_PAD_PROBE_TYPE_BLOCK = (1 << 1),
  TAV_PAD_PROBE_TYPE_BUFFER = (1 << 4),
  TAV_PAD_PROBE_TYPE_EVENT_DOWNSTREAM = (1 << 6),
  TAV_PAD_PROBE_TYPE_EVENT_UPSTREAM = (1 << 7),
  TAV_PAD_PROBE_TYPE_EVENT_FLUSH = (1 << 8),
  TAV_PAD_PROBE_TYPE_QUERY_DOWNSTREAM = (1 << 9),
  TAV_PAD_PROBE_TYPE_QUERY_UPSTREAM = (1 << 10),
  TAV_PAD_PROBE_TYPE_PUSH = (1 << 12),
  TAV_PAD_PROBE_TYPE_PULL = (1 << 13),
  TAV_PAD_PROBE_TYPE_BLOCKING = TAV_PAD_PROBE_TYPE_IDLE | TAV_PAD_PROBE_TYPE_BLOCK,
  TAV_PAD_PROBE_TYPE_DATA_DOWNSTREAM = TAV_PAD_PROBE_TYPE_BUFFER | TAV_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
  TAV_PAD_PROBE_TYPE_DATA_UPSTREAM = TAV_PAD_PROBE_TYPE_EVENT_UPSTREAM,
  TAV_PAD_PROBE_TYPE_DATA_BOTH = TAV_PAD_PROBE_TYPE_DATA_DOWNSTREAM | TAV_PAD_PROBE_TYPE_DATA_UPSTREAM,
  TAV_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM = TAV_PAD_PROBE_TYPE_BLOCK | TAV_PAD_PROBE_TYPE_DATA_DOWNSTREAM,
  TAV_PAD_PROBE_TYPE_EVENT_BOTH = TAV_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | TAV_PAD_PROBE_TYPE_EVENT_UPSTREAM,
  TAV_PAD_PROBE_TYPE_QUERY_BOTH = TAV_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | TAV_PAD_PROBE_TYPE_QUERY_UPSTREAM,
  TAV_PAD_PROBE_TYPE_ALL_BOTH = TAV_PAD_PROBE_TYPE_DATA_BOTH | TAV_PAD_PROBE_TYPE_QUERY_BOTH,
  TAV_PAD_PROBE_TYPE_SCHEDULING = TAV_PAD_PROBE_TYPE_PUSH | TAV_PAD_PROBE_TYPE_PULL
} TavPadProbeType;

typedef enum {
  TAV_PAD_PROBE_DROP = 0,
  TAV_PAD_PROBE_OK = 1,
  TAV_PAD_PROBE_REMOVE = 2,
  TAV_PAD_PROBE_PASS = 3,
  TAV_PAD_PROBE_HANDLED = 4
} TavPadProbeReturn;

typedef struct {
  TavPadProbeType type;
  gulong id;
  /* a TavBuffer, TavEvent or TavQuery, or NULL for idle probes */
  gpointer data;
  guint64 offset;
  guint size;
  gpointer _tav_reserved[4];
} TavPadProbeInfo;

#define TAV_PAD_PROBE_INFO_TYPE(d) ((d)->type)
#define TAV_PAD_PROBE_INFO_ID(d) ((d)->id)
#define TAV_PAD_PROBE_INFO_DATA(d) ((d)->data)
#define TAV_PAD_PROBE_INFO_BUFFER(d) ((TavBuffer *) TAV_PAD_PROBE_INFO_DATA (d))
#define TAV_PAD_PROBE_INFO_EVENT(d) ((TavEvent *) TAV_PAD_PROBE_INFO_DATA (d))
#define TAV_PAD_PROBE_INFO_QUERY(d) ((TavQuery *) TAV_PAD_PROBE_INFO_DATA (d))

typedef TavPadProbeReturn (*TavPadProbeCallback) (TavPad *pad, TavPadProbeInfo *info, gpointer user_data);

/* 0 when an idle probe ran at once and asked to be removed. A blocking probe
 * holds the streaming thread on this pad until it is removed. */
TAV_API gulong tav_pad_add_probe (TavPad *pad, TavPadProbeType mask, TavPadProbeCallback callback,
    gpointer user_data, GDestroyNotify destroy_data);
TAV_API void tav_pad_remove_probe (TavPad *pad, gulong id);
TAV_API gboolean tav_pad_is_blocked (TavPad *pad);

/* ---- Ghost pads ---- */

#define TAV_TYPE_PROXY_PAD (tav_proxy_pad_get_type ())
TAV_API TAV_DECLARE_CLASS (TavProxyPad, tav_proxy_pad, TAV, PROXY_PAD, TavPad)
struct _TavProxyPad {
  TavPad pad;
  gpointer _tav_priv;
};
struct _TavProxyPadClass {
  TavPadClass parent_class;
  gpointer _tav_reserved[4];
};

/* The pad on the other side of a ghost pad's boundary (for the ghost pad,
 * its internal pad; for the internal pad, the ghost pad): a new reference. */
TAV_API TavProxyPad *tav_proxy_pad_get_internal (TavProxyPad *pad);

#define TAV_TYPE_GHOST_PAD (tav_ghost_pad_get_type ())
TAV_API TAV_DECLARE_CLASS (TavGhostPad, tav_ghost_pad, TAV, GHOST_PAD, TavProxyPad)
struct _TavGhostPad {
  TavProxyPad pad;
  gpointer _tav_priv;
};
struct _TavGhostPadClass {
  TavProxyPadClass parent_class;
  gpointer _tav_reserved[4];
};

/* Floating references; NULL when @target cannot be proxied. */
TAV_API TavPad *tav_ghost_pad_new (const gchar *name, TavPad *target);
TAV_API TavPad *tav_ghost_pad_new_no_target (const gchar *name, TavPadDirection dir);
TAV_API TavPad *tav_ghost_pad_new_from_template (const gchar *name, TavPad *target, TavPadTemplate *templ);
TAV_API TavPad *tav_ghost_pad_new_no_target_from_template (const gchar *name, TavPadTemplate *templ);
/* New reference to the target, or NULL. */
TAV_API TavPad *tav_ghost_pad_get_target (TavGhostPad *gpad);
TAV_API gboolean tav_ghost_pad_set_target (TavGhostPad *gpad, TavPad *newtarget);

G_END_DECLS
