/* Tags: what is known about a stream (language, codec, bitrate), carried
 * downstream by a sticky TAG event as a structure named "taglist" whose
 * fields are the tags below. */
#pragma once

#include <tav/tavevent.h>

G_BEGIN_DECLS

#define TAV_TAG_TITLE "title"
#define TAV_TAG_LANGUAGE_CODE "language-code"        /* string, ISO 639 as the container gives it */
#define TAV_TAG_CODEC "codec"                        /* string, human-readable codec name */
#define TAV_TAG_VIDEO_CODEC "video-codec"
#define TAV_TAG_AUDIO_CODEC "audio-codec"
#define TAV_TAG_SUBTITLE_CODEC "subtitle-codec"
#define TAV_TAG_CONTAINER_FORMAT "container-format"
#define TAV_TAG_BITRATE "bitrate"                    /* uint, bits per second */

/* Takes @taglist (renamed "taglist"). */
TAV_API TavEvent *tav_event_new_tag (TavStructure *taglist);
/* Owned by the event. */
TAV_API void tav_event_parse_tag (TavEvent *event, const TavStructure **taglist);

G_END_DECLS
