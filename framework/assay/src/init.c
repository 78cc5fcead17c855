/* Setting the library up and down: what tav_assay_init() makes known (the
 * flags, the issue types, the action types) and what tav_assay_deinit()
 * releases. Nothing of the library calls back into this file. */
#include "assay-private.h"

void
tav_assay_init (void)
{
  if (tav_assay_is_initialized ())
    return;
  tav_assay_init_debug ();
  _tav_assay_settings_load ();
  _tav_assay_issues_init ();
  _tav_assay_action_types_init ();
  _tav_assay_register_builtin_action_types ();
  /* Make the types known so that the core can convert their properties. */
  g_type_ensure (TAV_ASSAY_TYPE_VERBOSITY_FLAGS);
  _tav_assay_settings_set_initialized (TRUE);
}

void
tav_assay_deinit (void)
{
  if (!tav_assay_is_initialized ())
    return;
  _tav_assay_reporter_release_g_logs ();
  _tav_assay_action_types_deinit ();
  _tav_assay_issues_deinit ();
  _tav_assay_settings_set_initialized (FALSE);
}
