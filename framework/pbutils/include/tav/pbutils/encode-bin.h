/* TavEncodeBin ("encodebin"): encodes streams into a container as an
 * encoding profile says. Its muxer is chosen by the container's format when
 * the profile is set; each stream pad, asked for with the stream's caps,
 * gets the sub-profile of its kind, then a converter, the restriction and an
 * encoder chosen by the sub-profile's format (raw streams), or goes to the
 * muxer as it is (coded streams that already have the sub-profile's format).
 * The container leaves on the "src" pad.
 *
 * A restriction set on a sub-profile while the bin runs applies from the
 * next frame of its streams on: the converter and the encoder negotiate the
 * new format. A profile that cannot be used (no muxer for the container, no
 * encoder for a format, a format the container cannot hold) makes the bin
 * fail to leave NULL, with an error message that says why. */
#pragma once

#include <tav/pbutils/encoding-profile.h>

G_BEGIN_DECLS

#define TAV_TYPE_ENCODE_BIN (tav_encode_bin_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavEncodeBin, tav_encode_bin, TAV, ENCODE_BIN, TavBin)

/* A new encodebin for @profile (a reference is taken), floating. */
TAV_API TavElement *tav_encode_bin_new (TavEncodingProfile *profile, const gchar *name);

/* A sink pad for a stream of @caps (raw or coded; NULL: raw of the kind of
 * @kind, "video" or "audio"), owned by the bin; NULL when no sub-profile of
 * the profile takes it. */
TAV_API TavPad *tav_encode_bin_request_stream_pad (TavEncodeBin *bin, const TavCaps *caps, const gchar *kind);

/* Says that every stream pad has been asked for: the container starts as
 * soon as each of them knows its format. */
TAV_API void tav_encode_bin_no_more_streams (TavEncodeBin *bin);

/* Why the profile cannot be used, or NULL when it can. */
TAV_API const gchar *tav_encode_bin_get_profile_error (TavEncodeBin *bin);

/* Registers "encodebin" in the core's registry (once; later calls do nothing). */
TAV_API gboolean tav_pb_utils_register_elements (void);

G_END_DECLS
