/* The monitor factory: the monitor type that watches an object. */
#include "monitor-private.h"

/* A pipeline gets the pipeline monitor only at the top of a tree, with no parent; otherwise it
   goes on to the bin, element and pad checks in that order. An object of none of these kinds gets
   NULL. */
TavAssayMonitor *
tav_assay_monitor_factory_create (gpointer target, TavAssayRunner *runner,
                                  TavAssayMonitor *parent)
{
  g_return_val_if_fail (TAV_IS_OBJECT (target), NULL);
  g_return_val_if_fail (runner == NULL || TAV_ASSAY_IS_RUNNER (runner), NULL);
  GType type;
  if (TAV_IS_PIPELINE (target) && parent == NULL)
    type = TAV_ASSAY_TYPE_PIPELINE_MONITOR;
  else if (TAV_IS_BIN (target))
    type = TAV_ASSAY_TYPE_BIN_MONITOR;
  else if (TAV_IS_ELEMENT (target))
    type = TAV_ASSAY_TYPE_ELEMENT_MONITOR;
  else if (TAV_IS_PAD (target))
    type = TAV_ASSAY_TYPE_PAD_MONITOR;
  else
    return NULL;
  return _tav_assay_monitor_new (type, target, runner, parent);
}
