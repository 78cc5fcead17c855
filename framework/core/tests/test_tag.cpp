// TAG events carry a stream's tags as a sticky structure.
#include "common.h"

TEST (Tags, TagEventIsStickyAndCarriesItsFields)
{
  // The structure is built under one name, but the tag event's list is read back below under the
  // name "taglist".
  TavStructure *tags = tav_structure_new ("whatever", TAV_TAG_LANGUAGE_CODE, G_TYPE_STRING, "eng",
      TAV_TAG_BITRATE, G_TYPE_UINT, 128000u, NULL);
  TavEvent *event = tav_event_new_tag (tags);
  EXPECT_TRUE (tav_event_type_is_sticky (TAV_EVENT_TYPE (event)));
  // Sinking the floating reference makes the final g_object_unref the one that frees the pad.
  TavPad *pad = (TavPad *) g_object_ref_sink (tav_pad_new ("src", TAV_PAD_SRC));
  tav_pad_set_active (pad, TRUE);
  tav_pad_push_event (pad, event);
  // Index 0 asks for the first stored TAG event, and the test releases that reference itself with
  // tav_event_unref.
  TavEvent *kept = tav_pad_get_sticky_event (pad, TAV_EVENT_TAG, 0);
  ASSERT_NE (kept, nullptr);
  const TavStructure *list = NULL;
  tav_event_parse_tag (kept, &list);
  EXPECT_STREQ (tav_structure_get_name (list), "taglist");
  EXPECT_STREQ (tav_structure_get_string (list, TAV_TAG_LANGUAGE_CODE), "eng");
  guint bitrate = 0;
  EXPECT_TRUE (tav_structure_get_uint (list, TAV_TAG_BITRATE, &bitrate));
  EXPECT_EQ (bitrate, 128000u);
  tav_event_unref (kept);
  g_object_unref (pad);
}
