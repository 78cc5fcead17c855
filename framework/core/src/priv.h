// Internal helpers shared by the core's sources.
#pragma once

#include <tav/tav.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

// Whether this build runs under LeakSanitizer (part of AddressSanitizer).
#if defined(__SANITIZE_ADDRESS__)
#define TAV_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAV_LEAK_CHECKED 1
#endif
#endif
#ifndef TAV_LEAK_CHECKED
#define TAV_LEAK_CHECKED 0
#endif
#if TAV_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

// Boxed GType for a mini object kind: copying a value takes a reference.
#define TAV_DEFINE_MINI_OBJECT_TYPE(TypeName, type_name)                              \
  GType type_name##_get_type (void)                                                 \
  {                                                                                 \
    static gsize id = 0;                                                            \
    if (g_once_init_enter (&id)) {                                                  \
      GType t = g_boxed_type_register_static (#TypeName,                            \
          (GBoxedCopyFunc) tav_mini_object_ref, (GBoxedFreeFunc) tav_mini_object_unref); \
      g_once_init_leave (&id, t);                                                   \
    }                                                                               \
    return id;                                                                      \
  }

TAV_DEBUG_CATEGORY_EXTERN (tav_cat_core);
TAV_DEBUG_CATEGORY_EXTERN (tav_cat_states);
TAV_DEBUG_CATEGORY_EXTERN (tav_cat_pads);
TAV_DEBUG_CATEGORY_EXTERN (tav_cat_bus);
TAV_DEBUG_CATEGORY_EXTERN (tav_cat_parse);
TAV_DEBUG_CATEGORY_EXTERN (tav_cat_registry);
TAV_DEBUG_CATEGORY_EXTERN (tav_cat_dot);
TAV_DEBUG_CATEGORY_EXTERN (tav_cat_elements);

namespace tav {

// The quark of a name that may come from outside text (structure and field
// names).
GQuark intern (const gchar *name);

void debug_init ();
void register_core_elements ();
void pipelines_track (TavPipeline *pipeline);
void pipelines_untrack (TavPipeline *pipeline);
// New references of every live pipeline.
std::vector<TavPipeline *> pipelines_list ();
void producer_maybe_start ();
// Pauses the pad's task and waits until its current iteration is over.
void pad_pause_task_and_wait (TavPad *pad);
void producer_stop ();
void registry_scan_plugin_paths (const gchar *extra_paths);
void registry_clear ();
// Drops @plugin and its features from @registry.
void registry_remove_plugin (TavRegistry *registry, TavPlugin *plugin);
// Runs @func on the core's worker pool (state continuations).
void pool_push (GFunc func, gpointer data);
void pool_shutdown ();
TavClockTime init_time ();
// "fakesrc" + unique counter → "fakesrc0".
gchar *unique_name (const gchar *prefix);
// Sets a property from text; fills @error for the parser.
gboolean set_property_from_string (GObject *object, const gchar *name, const gchar *value, GError **error);
// Lets the element downstream of @src pull ranges from it (random access sources).
void base_src_offer_ranges (TavBaseSrc *src);
bool pad_has_chain_function (TavPad *pad);
// Bin message routing used by elements without a bus.
void bin_handle_child_message (TavBin *bin, TavMessage *message);
// A flushed sink may end its stream again: the bins holding it forget its end.
void bin_forget_end_of_stream (TavElement *sink);
// The element's "live" flag for a bin: children answered NO_PREROLL.
gboolean element_is_live (TavElement *element);
void element_set_factory (TavElement *element, TavElementFactory *factory);
// Schedules tav_element_continue_state on the pool if @cookie still matches.
void element_continue_async (TavElement *element, TavStateChangeReturn ret);
// Dumps every live pipeline into @dir; the number of files written. The
// viewer channel uses it: with no dump directory set, dumps go where a
// tav-dots-viewer on its defaults looks.
guint dump_pipelines_to (TavDebugGraphDetails details, const gchar *prefix, const gchar *dir);
// The type name written before a value in the text form ("int", "fraction").
const gchar *value_type_name (GType type);
// The same for a value as a whole: a list's or array's is that of its items
// (of the first, through nested lists), NULL for an empty one.
const gchar *value_items_type_name (const GValue *value);
// Text of a value for dumps and logs; caller frees.
gchar *value_to_display (const GValue *value);
// Flag-set values: text form, comparison and intersection.
gchar *flagset_serialize (const GValue *value);
gboolean flagset_deserialize (GValue *dest, const gchar *text);
TavValueCompareResult flagset_compare (const GValue *value1, const GValue *value2);
gboolean flagset_intersect (GValue *dest, const GValue *value1, const GValue *value2);
// Registers the test-control properties shared by fakesrc, identity and fakesink.
struct TestControls {
  gint error_after = -1;
  gint warning_after = -1;
  TavStateChange fail_state_change = TAV_STATE_CHANGE_NONE;
  std::atomic<gint64> seen{0};
};
enum { TEST_PROP_ERROR_AFTER = 100, TEST_PROP_WARNING_AFTER, TEST_PROP_FAIL_STATE_CHANGE };
void test_controls_install (GObjectClass *klass);
gboolean test_controls_set (TestControls *tc, guint prop_id, const GValue *value);
gboolean test_controls_get (TestControls *tc, guint prop_id, GValue *value);
// FALSE (after posting an error) when @transition is the one to fail.
gboolean test_controls_check_state (TestControls *tc, TavElement *element, TavStateChange transition);
// Counts a buffer; posts the warning or the error when due. Returns the flow.
TavFlowReturn test_controls_buffer (TestControls *tc, TavElement *element);

// A field of @object read or written under the object's lock, for the plain
// getters and setters of elements and pipelines.
template <typename T> T locked_get (gpointer object, const T &field)
{
  TAV_OBJECT_LOCK (object);
  T value = field;
  TAV_OBJECT_UNLOCK (object);
  return value;
}

template <typename T> void locked_set (gpointer object, T &field, std::type_identity_t<T> value)
{
  TAV_OBJECT_LOCK (object);
  field = value;
  TAV_OBJECT_UNLOCK (object);
}

} // namespace tav

// The element types of the core, registered by the core plug-in.
GType tav_fake_src_type (void);
GType tav_fake_sink_type (void);
GType tav_identity_type (void);
GType tav_queue_type (void);
GType tav_tee_type (void);
GType tav_caps_filter_type (void);
GType tav_video_test_src_type (void);
GType tav_audio_test_src_type (void);
GType tav_file_src_type (void);
GType tav_file_sink_type (void);
