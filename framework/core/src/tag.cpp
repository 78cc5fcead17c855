// TAG events: a stream's tags as a sticky event.
#include "priv.h"

TavEvent *tav_event_new_tag (TavStructure *taglist)
{
  g_return_val_if_fail (taglist != NULL, NULL);
  tav_structure_set_name (taglist, "taglist");
  return tav_event_new_custom (TAV_EVENT_TAG, taglist);
}

void tav_event_parse_tag (TavEvent *event, const TavStructure **taglist)
{
  g_return_if_fail (TAV_IS_EVENT (event) && TAV_EVENT_TYPE (event) == TAV_EVENT_TAG);
  if (taglist)
    *taglist = tav_event_get_structure (event);
}
