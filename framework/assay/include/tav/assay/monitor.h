/* Monitors watch a pipeline, its elements and their pads, and report what
 * flows wrongly. A pipeline's monitor follows the bin tree: every element
 * added later, at any depth, gets its own monitor, and so does every pad. */
#pragma once

#include <tav/tav.h>
#include <tav/assay/runner.h>
#include <tav/assay/scenario.h>
#include <tav/assay/media-descriptor.h>

G_BEGIN_DECLS

/* What a monitor prints while the pipeline runs. From text, as
 * "position+messages" or "all". */
typedef enum {
  TAV_ASSAY_VERBOSITY_NONE = 0,
  TAV_ASSAY_VERBOSITY_POSITION = 1 << 1,      /* the playback position, every 100 ms */
  TAV_ASSAY_VERBOSITY_MESSAGES = 1 << 2,      /* every bus message */
  TAV_ASSAY_VERBOSITY_PROPS_CHANGES = 1 << 3, /* property changes of the elements */
  TAV_ASSAY_VERBOSITY_NEW_ELEMENTS = 1 << 4,  /* elements as they are added */
  TAV_ASSAY_VERBOSITY_ISSUES = 1 << 5,        /* issues as they are found */
  TAV_ASSAY_VERBOSITY_ALL = (1 << 1) | (1 << 2) | (1 << 3) | (1 << 4) | (1 << 5)
} TavAssayVerbosityFlags;

#define TAV_ASSAY_TYPE_VERBOSITY_FLAGS (tav_assay_verbosity_flags_get_type ())
TAV_API GType tav_assay_verbosity_flags_get_type (void);

#define TAV_ASSAY_TYPE_MONITOR (tav_assay_monitor_get_type ())
TAV_API G_DECLARE_DERIVABLE_TYPE (TavAssayMonitor, tav_assay_monitor, TAV_ASSAY, MONITOR, TavObject)

struct _TavAssayMonitorClass {
  TavObjectClass parent_class;
  /* Attaches to the target once the properties are set. */
  gboolean (*setup) (TavAssayMonitor *monitor);
  /* Called on every monitor of the tree when a media descriptor is set. */
  void (*set_media_descriptor) (TavAssayMonitor *monitor, TavAssayMediaDescriptor *descriptor);
  gpointer padding[8];
};

/* Builds the monitor that fits the target (a pipeline, bin, element or pad)
 * with monitors for everything inside it. A monitor without a parent on a
 * pipeline also loads the scenarios named by TAV_ASSAY_SCENARIO. `target`
 * is any TavObject (no cast needed for pipelines and elements). The caller
 * releases the monitor; it stays attached until then. */
TAV_API TavAssayMonitor *tav_assay_monitor_factory_create (gpointer target, TavAssayRunner *runner,
                                                   TavAssayMonitor *parent);

/* The monitored object, a new reference, or NULL once it is gone. */
TAV_API TavObject *tav_assay_monitor_get_target (TavAssayMonitor *monitor);
/* The top-level pipeline of the monitored tree, a new reference, or NULL. */
TAV_API TavElement *tav_assay_monitor_get_pipeline (TavAssayMonitor *monitor);
/* The monitor attached to an object, a new reference, or NULL. */
TAV_API TavAssayMonitor *tav_assay_monitor_get_for_object (TavObject *object);

/* Checks what flows against the descriptor, on this monitor and every
 * monitor below it (also those created later). */
TAV_API void tav_assay_monitor_set_media_descriptor (TavAssayMonitor *monitor,
                                             TavAssayMediaDescriptor *descriptor);

#define TAV_ASSAY_TYPE_ELEMENT_MONITOR (tav_assay_element_monitor_get_type ())
TAV_API G_DECLARE_DERIVABLE_TYPE (TavAssayElementMonitor, tav_assay_element_monitor, TAV_ASSAY,
                          ELEMENT_MONITOR, TavAssayMonitor)
struct _TavAssayElementMonitorClass {
  TavAssayMonitorClass parent_class;
  gpointer padding[4];
};

#define TAV_ASSAY_TYPE_BIN_MONITOR (tav_assay_bin_monitor_get_type ())
TAV_API G_DECLARE_DERIVABLE_TYPE (TavAssayBinMonitor, tav_assay_bin_monitor, TAV_ASSAY, BIN_MONITOR,
                          TavAssayElementMonitor)
struct _TavAssayBinMonitorClass {
  TavAssayElementMonitorClass parent_class;
  gpointer padding[4];
};

/* The scenario that drives the states (else the first one), a new
 * reference, or NULL. */
TAV_API TavAssayScenario *tav_assay_bin_monitor_get_scenario (TavAssayBinMonitor *monitor);
/* Every scenario attached, a new list of new references. */
TAV_API GList *tav_assay_bin_monitor_get_scenarios (TavAssayBinMonitor *monitor);

#define TAV_ASSAY_TYPE_PIPELINE_MONITOR (tav_assay_pipeline_monitor_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavAssayPipelineMonitor, tav_assay_pipeline_monitor, TAV_ASSAY,
                      PIPELINE_MONITOR, TavAssayBinMonitor)

#define TAV_ASSAY_TYPE_PAD_MONITOR (tav_assay_pad_monitor_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavAssayPadMonitor, tav_assay_pad_monitor, TAV_ASSAY, PAD_MONITOR,
                      TavAssayMonitor)

G_END_DECLS
