/* The action type: one structure of a scenario, with its type, its number
 * and the scenario that runs it. */
#include "scenario-private.h"

G_DEFINE_TYPE (TavAssayAction, tav_assay_action, G_TYPE_OBJECT)

static void
tav_assay_action_finalize (GObject *object)
{
  TavAssayAction *action = TAV_ASSAY_ACTION (object);
  TavAssayActionPrivate *priv = action->priv;
  /* The scenario is held by a weak reference, so an action never keeps its scenario alive. */
  g_weak_ref_clear (&priv->scenario);
  g_free (priv);
  /* The action owns the structure it was given in _tav_assay_action_new. */
  if (action->structure != NULL)
    tav_structure_free (action->structure);
  G_OBJECT_CLASS (tav_assay_action_parent_class)->finalize (object);
}

static void
tav_assay_action_class_init (TavAssayActionClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tav_assay_action_finalize;
}

static void
tav_assay_action_init (TavAssayAction *action)
{
  TavAssayActionPrivate *priv = g_new0 (TavAssayActionPrivate, 1);
  g_weak_ref_init (&priv->scenario, NULL);
  action->priv = priv;
  /* -1 means the action has no playback time. It is replaced only when the structure holds a
     non-negative number. */
  action->playback_time = -1;
}

gboolean
_tav_assay_action_is_config (TavAssayAction *action)
{
  return ((TavAssayActionPrivate *) action->priv)->is_config;
}

void
_tav_assay_action_set_waiting (TavAssayAction *action, gboolean waiting)
{
  /* Atomic because on_element_added can clear this flag from a streaming thread. */
  g_atomic_int_set (&((TavAssayActionPrivate *) action->priv)->waiting, waiting);
}

TavAssayScenario *
tav_assay_action_get_scenario (TavAssayAction *action)
{
  g_return_val_if_fail (TAV_ASSAY_IS_ACTION (action), NULL);
  /* Returns a new strong reference that the caller must unref, or NULL once the scenario is gone. */
  return g_weak_ref_get (&((TavAssayActionPrivate *) action->priv)->scenario);
}

TavAssayAction *
_tav_assay_action_new (TavAssayScenario *scenario, TavStructure *structure, TavAssayActionType *type,
            guint number)
{
  TavAssayAction *action = g_object_new (TAV_ASSAY_TYPE_ACTION, NULL);
  TavAssayActionPrivate *priv = action->priv;
  action->structure = structure;
  /* Borrows the name string of the registered type; it is not copied. */
  action->type = type->name;
  action->action_number = number;
  priv->type = type;
  g_weak_ref_set (&priv->scenario, scenario);
  gdouble t;
  if (_tav_assay_structure_get_double (structure, "playback-time", &t) && t >= 0)
    action->playback_time = t;
  return action;
}
