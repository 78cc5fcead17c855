/* TavElement: a processing block with pads and a state. States move one step
 * at a time between NULL, READY, PAUSED and PLAYING; sinks complete the step
 * to PAUSED only when their first buffer arrived (preroll), which makes that
 * change asynchronous. */
#pragma once

#include <tav/tavbus.h>
#include <tav/tavclock.h>
#include <tav/tavmessage.h>
#include <tav/tavobject.h>
#include <tav/tavpad.h>
#include <tav/tavtypes.h>

G_BEGIN_DECLS

#define TAV_TYPE_ELEMENT (tav_element_get_type ())
TAV_API GType tav_element_get_type (void);
#define TAV_ELEMENT(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TAV_TYPE_ELEMENT, TavElement))
#define TAV_IS_ELEMENT(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TAV_TYPE_ELEMENT))
#define TAV_ELEMENT_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), TAV_TYPE_ELEMENT, TavElementClass))
#define TAV_IS_ELEMENT_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), TAV_TYPE_ELEMENT))
#define TAV_ELEMENT_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), TAV_TYPE_ELEMENT, TavElementClass))
#define TAV_ELEMENT_CAST(obj) ((TavElement *) (obj))
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TavElement, g_object_unref)

typedef enum {
  TAV_ELEMENT_FLAG_LOCKED_STATE = (TAV_OBJECT_FLAG_LAST << 0),
  TAV_ELEMENT_FLAG_SINK = (TAV_OBJECT_FLAG_LAST << 1),
  TAV_ELEMENT_FLAG_SOURCE = (TAV_OBJECT_FLAG_LAST << 2),
  TAV_ELEMENT_FLAG_PROVIDE_CLOCK = (TAV_OBJECT_FLAG_LAST << 3),
  TAV_ELEMENT_FLAG_REQUIRE_CLOCK = (TAV_OBJECT_FLAG_LAST << 4),
  TAV_ELEMENT_FLAG_INDEXABLE = (TAV_OBJECT_FLAG_LAST << 5),
  TAV_ELEMENT_FLAG_LAST = (TAV_OBJECT_FLAG_LAST << 10)
} TavElementFlags;

struct _TavElement {
  TavObject object;

  /*< public >*/ /* with the state lock */
  GRecMutex state_lock;
  GCond state_cond;
  guint32 state_cookie;
  TavState target_state;
  TavState current_state;
  TavState next_state;
  TavState pending_state;
  TavStateChangeReturn last_return;

  /*< public >*/ /* with the object lock */
  TavBus *bus;
  TavClock *clock;
  TavClockTimeDiff base_time;
  TavClockTime start_time;
  guint16 numpads;
  GList *pads;
  guint16 numsrcpads;
  GList *srcpads;
  guint16 numsinkpads;
  GList *sinkpads;
  guint32 pads_cookie;

  /*< private >*/
  gpointer _tav_priv;
  gpointer _tav_reserved[4];
};

struct _TavElementClass {
  TavObjectClass parent_class;

  /*< public >*/
  gpointer metadata;
  TavElementFactory *elementfactory;
  GList *padtemplates;
  gint numpadtemplates;
  guint32 pad_templ_cookie;

  /* signals */
  void (*pad_added) (TavElement *element, TavPad *pad);
  void (*pad_removed) (TavElement *element, TavPad *pad);
  void (*no_more_pads) (TavElement *element);

  /* virtual methods */
  TavPad *(*request_new_pad) (TavElement *element, TavPadTemplate *templ, const gchar *name, const TavCaps *caps);
  void (*release_pad) (TavElement *element, TavPad *pad);
  TavStateChangeReturn (*get_state) (TavElement *element, TavState *state, TavState *pending, TavClockTime timeout);
  TavStateChangeReturn (*set_state) (TavElement *element, TavState state);
  /* Performs one step; chain up for the pads' activation and the default handling. */
  TavStateChangeReturn (*change_state) (TavElement *element, TavStateChange transition);
  /* Called once a state change has been announced on the bus. */
  void (*state_changed) (TavElement *element, TavState oldstate, TavState newstate, TavState pending);
  void (*set_bus) (TavElement *element, TavBus *bus);
  TavClock *(*provide_clock) (TavElement *element);
  gboolean (*set_clock) (TavElement *element, TavClock *clock);
  gboolean (*send_event) (TavElement *element, TavEvent *event);
  gboolean (*query) (TavElement *element, TavQuery *query);
  gboolean (*post_message) (TavElement *element, TavMessage *message);

  /*< private >*/
  gpointer _tav_reserved[8];
};

#define TAV_STATE(elem) (TAV_ELEMENT_CAST (elem)->current_state)
#define TAV_STATE_NEXT(elem) (TAV_ELEMENT_CAST (elem)->next_state)
#define TAV_STATE_PENDING(elem) (TAV_ELEMENT_CAST (elem)->pending_state)
#define TAV_STATE_TARGET(elem) (TAV_ELEMENT_CAST (elem)->target_state)
#define TAV_STATE_RETURN(elem) (TAV_ELEMENT_CAST (elem)->last_return)
#define TAV_STATE_GET_LOCK(elem) (&(TAV_ELEMENT_CAST (elem)->state_lock))
#define TAV_STATE_LOCK(elem) g_rec_mutex_lock (TAV_STATE_GET_LOCK (elem))
#define TAV_STATE_UNLOCK(elem) g_rec_mutex_unlock (TAV_STATE_GET_LOCK (elem))
#define TAV_ELEMENT_NAME(elem) TAV_OBJECT_NAME (elem)
#define TAV_ELEMENT_PARENT(elem) TAV_OBJECT_PARENT (elem)
#define TAV_ELEMENT_BUS(elem) (TAV_ELEMENT_CAST (elem)->bus)
#define TAV_ELEMENT_CLOCK(elem) (TAV_ELEMENT_CAST (elem)->clock)
#define TAV_ELEMENT_PADS(elem) (TAV_ELEMENT_CAST (elem)->pads)
#define TAV_ELEMENT_START_TIME(elem) (TAV_ELEMENT_CAST (elem)->start_time)
#define TAV_ELEMENT_IS_SINK(elem) TAV_OBJECT_FLAG_IS_SET (elem, TAV_ELEMENT_FLAG_SINK)
#define TAV_ELEMENT_IS_SOURCE(elem) TAV_OBJECT_FLAG_IS_SET (elem, TAV_ELEMENT_FLAG_SOURCE)

/* Metadata keys */
#define TAV_ELEMENT_METADATA_LONGNAME "long-name"
#define TAV_ELEMENT_METADATA_KLASS "klass"
#define TAV_ELEMENT_METADATA_DESCRIPTION "description"
#define TAV_ELEMENT_METADATA_AUTHOR "author"

/* Class set-up, from class_init. */
TAV_API void tav_element_class_add_pad_template (TavElementClass *klass, TavPadTemplate *templ);
TAV_API void tav_element_class_add_static_pad_template (TavElementClass *klass, TavStaticPadTemplate *static_templ);
/* Owned by the class. */
TAV_API TavPadTemplate *tav_element_class_get_pad_template (TavElementClass *element_class, const gchar *name);
TAV_API GList *tav_element_class_get_pad_template_list (TavElementClass *element_class);
TAV_API void tav_element_class_set_metadata (TavElementClass *klass, const gchar *longname,
    const gchar *classification, const gchar *description, const gchar *author);
TAV_API void tav_element_class_set_static_metadata (TavElementClass *klass, const gchar *longname,
    const gchar *classification, const gchar *description, const gchar *author);
TAV_API void tav_element_class_add_metadata (TavElementClass *klass, const gchar *key, const gchar *value);
TAV_API const gchar *tav_element_class_get_metadata (TavElementClass *klass, const gchar *key);

/* Pads */
TAV_API gboolean tav_element_add_pad (TavElement *element, TavPad *pad);
TAV_API gboolean tav_element_remove_pad (TavElement *element, TavPad *pad);
TAV_API void tav_element_no_more_pads (TavElement *element);
/* New references, or NULL. */
TAV_API TavPad *tav_element_get_static_pad (TavElement *element, const gchar *name);
TAV_API TavPad *tav_element_request_pad_simple (TavElement *element, const gchar *name);
TAV_API TavPad *tav_element_request_pad (TavElement *element, TavPadTemplate *templ, const gchar *name, const TavCaps *caps);
TAV_API void tav_element_release_request_pad (TavElement *element, TavPad *pad);
/* A pad of @element that could link with @pad: an unlinked one, or one from a request template. */
TAV_API TavPad *tav_element_get_compatible_pad (TavElement *element, TavPad *pad, TavCaps *caps);
/* Lists of new references; free with g_list_free_full (list, tav_object_unref). */
TAV_API GList *tav_element_list_pads (TavElement *element);
TAV_API GList *tav_element_list_src_pads (TavElement *element);
TAV_API GList *tav_element_list_sink_pads (TavElement *element);

/* Linking elements through compatible pads. */
TAV_API gboolean tav_element_link (TavElement *src, TavElement *dest);
TAV_API gboolean tav_element_link_many (TavElement *element_1, TavElement *element_2, ...) G_GNUC_NULL_TERMINATED;
/* Links through a capsfilter-like check: the link must accept @filter (may be NULL). */
TAV_API gboolean tav_element_link_filtered (TavElement *src, TavElement *dest, TavCaps *filter);
/* NULL pad names pick any compatible pad. */
TAV_API gboolean tav_element_link_pads (TavElement *src, const gchar *srcpadname, TavElement *dest, const gchar *destpadname);
TAV_API gboolean tav_element_link_pads_filtered (TavElement *src, const gchar *srcpadname,
    TavElement *dest, const gchar *destpadname, TavCaps *filter);
TAV_API void tav_element_unlink (TavElement *src, TavElement *dest);
TAV_API void tav_element_unlink_many (TavElement *element_1, TavElement *element_2, ...) G_GNUC_NULL_TERMINATED;

/* States */
TAV_API TavStateChangeReturn tav_element_set_state (TavElement *element, TavState state);
/* Waits up to @timeout (TAV_CLOCK_TIME_NONE: no limit) for a pending change;
 * @state and @pending may be NULL. */
TAV_API TavStateChangeReturn tav_element_get_state (TavElement *element, TavState *state, TavState *pending, TavClockTime timeout);
/* For elements: finishes an asynchronous step with @ret and goes on toward the target. */
TAV_API TavStateChangeReturn tav_element_continue_state (TavElement *element, TavStateChangeReturn ret);
TAV_API void tav_element_abort_state (TavElement *element);
/* For sinks: PLAYING or PAUSED needs a new preroll. */
TAV_API void tav_element_lost_state (TavElement *element);
TAV_API gboolean tav_element_set_locked_state (TavElement *element, gboolean locked_state);
TAV_API gboolean tav_element_is_locked_state (TavElement *element);
TAV_API gboolean tav_element_sync_state_with_parent (TavElement *element);
/* The default step handling (pad activation), for subclasses that chain up. */
TAV_API TavStateChangeReturn tav_element_change_state (TavElement *element, TavStateChange transition);

/* Bus and messages */
TAV_API void tav_element_set_bus (TavElement *element, TavBus *bus);
/* New reference, or NULL. */
TAV_API TavBus *tav_element_get_bus (TavElement *element);
/* Takes @message; it travels up to the top-level bin's bus. */
TAV_API gboolean tav_element_post_message (TavElement *element, TavMessage *message);
/* Posts an error, warning or info message; @text and @debug are taken. */
TAV_API void tav_element_message_full (TavElement *element, TavMessageType type, GQuark domain, gint code,
    gchar *text, gchar *debug, const gchar *file, const gchar *function, gint line);

/* Usage: TAV_ELEMENT_ERROR (self, RESOURCE, NOT_FOUND, ("No file %s", name), ("open: %s", strerror (errno))); */
/* printf that takes a NULL format (giving NULL), for the macros below. */
TAV_API gchar *_tav_element_error_printf (const gchar *format, ...) G_GNUC_PRINTF (1, 2);
#define TAV_ELEMENT_MESSAGE_PRINT_(...) _tav_element_error_printf (__VA_ARGS__)
#define TAV_ELEMENT_MESSAGE_TEXT_(args) (TAV_ELEMENT_MESSAGE_PRINT_ args)
#define TAV_ELEMENT_ERROR(el, domain, code, text, debug) \
  tav_element_message_full (TAV_ELEMENT_CAST (el), TAV_MESSAGE_ERROR, TAV_##domain##_ERROR, TAV_##domain##_ERROR_##code, \
      TAV_ELEMENT_MESSAGE_TEXT_ (text), TAV_ELEMENT_MESSAGE_TEXT_ (debug), __FILE__, G_STRFUNC, __LINE__)
#define TAV_ELEMENT_WARNING(el, domain, code, text, debug) \
  tav_element_message_full (TAV_ELEMENT_CAST (el), TAV_MESSAGE_WARNING, TAV_##domain##_ERROR, TAV_##domain##_ERROR_##code, \
      TAV_ELEMENT_MESSAGE_TEXT_ (text), TAV_ELEMENT_MESSAGE_TEXT_ (debug), __FILE__, G_STRFUNC, __LINE__)
#define TAV_ELEMENT_INFO(el, domain, code, text, debug) \
  tav_element_message_full (TAV_ELEMENT_CAST (el), TAV_MESSAGE_INFO, TAV_##domain##_ERROR, TAV_##domain##_ERROR_##code, \
      TAV_ELEMENT_MESSAGE_TEXT_ (text), TAV_ELEMENT_MESSAGE_TEXT_ (debug), __FILE__, G_STRFUNC, __LINE__)

/* Events and queries */
/* Takes @event; sources get downstream events, sinks upstream ones. */
TAV_API gboolean tav_element_send_event (TavElement *element, TavEvent *event);
TAV_API gboolean tav_element_query (TavElement *element, TavQuery *query);
TAV_API gboolean tav_element_query_position (TavElement *element, TavFormat format, gint64 *cur);
TAV_API gboolean tav_element_query_duration (TavElement *element, TavFormat format, gint64 *duration);

/* Clock and time */
TAV_API gboolean tav_element_set_clock (TavElement *element, TavClock *clock);
/* New reference, or NULL. */
TAV_API TavClock *tav_element_get_clock (TavElement *element);
TAV_API TavClock *tav_element_provide_clock (TavElement *element);
TAV_API void tav_element_set_base_time (TavElement *element, TavClockTime time);
TAV_API TavClockTime tav_element_get_base_time (TavElement *element);
TAV_API void tav_element_set_start_time (TavElement *element, TavClockTime time);
TAV_API TavClockTime tav_element_get_start_time (TavElement *element);
/* Clock time less base time, or TAV_CLOCK_TIME_NONE without a clock. */
TAV_API TavClockTime tav_element_get_current_running_time (TavElement *element);

/* No reference; NULL for elements not made by a factory. */
TAV_API TavElementFactory *tav_element_get_factory (TavElement *element);

/* ---- URI handlers ---- */

typedef enum {
  TAV_URI_UNKNOWN = 0,
  TAV_URI_SINK = 1,
  TAV_URI_SRC = 2
} TavURIType;

#define TAV_URI_ERROR (tav_uri_error_quark ())
TAV_API GQuark tav_uri_error_quark (void);
typedef enum {
  TAV_URI_ERROR_UNSUPPORTED_PROTOCOL = 0,
  TAV_URI_ERROR_BAD_URI = 1,
  TAV_URI_ERROR_BAD_STATE = 2,
  TAV_URI_ERROR_BAD_REFERENCE = 3
} TavURIError;

#define TAV_TYPE_URI_HANDLER (tav_uri_handler_get_type ())
TAV_API G_DECLARE_INTERFACE (TavURIHandler, tav_uri_handler, TAV, URI_HANDLER, GObject)

struct _TavURIHandlerInterface {
  GTypeInterface parent;
  TavURIType (*get_type) (GType type);
  const gchar *const *(*get_protocols) (GType type);
  gchar *(*get_uri) (TavURIHandler *handler);
  gboolean (*set_uri) (TavURIHandler *handler, const gchar *uri, GError **error);
};

TAV_API TavURIType tav_uri_handler_get_uri_type (TavURIHandler *handler);
TAV_API const gchar *const *tav_uri_handler_get_protocols (TavURIHandler *handler);
/* The caller frees it. */
TAV_API gchar *tav_uri_handler_get_uri (TavURIHandler *handler);
TAV_API gboolean tav_uri_handler_set_uri (TavURIHandler *handler, const gchar *uri, GError **error);
/* A new element of the highest rank handling @uri in direction @type; floating reference. */
TAV_API TavElement *tav_element_make_from_uri (TavURIType type, const gchar *uri, const gchar *elementname, GError **error);

G_END_DECLS
