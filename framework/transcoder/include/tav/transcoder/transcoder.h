/* TavTranscoder: transcodes a source URI to a destination URI with an
 * encoding profile given as text (see <tav/pbutils/encoding-profile.h>):
 * the source's bytes are demultiplexed, each stream decoded and encoded
 * by encodebin (or, when re-encoding is avoided and the stream already has
 * its sub-profile's format, remuxed as it is), and the container written to
 * the destination (file URIs, or any URI a sink element takes). */
#pragma once

#include <tav/pbutils/pbutils.h>

G_BEGIN_DECLS

#define TAV_TRANSCODER_ERROR (tav_transcoder_error_quark ())
TAV_API GQuark tav_transcoder_error_quark (void);

typedef enum {
  TAV_TRANSCODER_ERROR_FAILED = 1,
  /* The source cannot be read (missing, unreadable, not media). */
  TAV_TRANSCODER_ERROR_SOURCE,
  /* The profile text is not a profile, or its formats cannot be made. */
  TAV_TRANSCODER_ERROR_PROFILE,
  /* A stream cannot be decoded, or no stream fits the profile. */
  TAV_TRANSCODER_ERROR_STREAM,
  /* The destination cannot be written (not writable, no space left). */
  TAV_TRANSCODER_ERROR_DESTINATION,
} TavTranscoderError;

#define TAV_TYPE_TRANSCODER (tav_transcoder_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavTranscoder, tav_transcoder, TAV, TRANSCODER, GObject)

/* A transcoder, or NULL when @profile is not an encoding profile or a URI
 * is not one. The caller releases it. */
TAV_API TavTranscoder *tav_transcoder_new (const gchar *source_uri, const gchar *destination_uri, const gchar *profile);
/* The same, with @error saying why there is none. */
TAV_API TavTranscoder *tav_transcoder_new_full (const gchar *source_uri, const gchar *destination_uri, const gchar *profile,
    GError **error);

/* TRUE: streams whose format already fits their sub-profile are remuxed
 * without decoding. FALSE at start. Set before the run. */
TAV_API void tav_transcoder_set_avoid_reencoding (TavTranscoder *self, gboolean avoid_reencoding);
TAV_API gboolean tav_transcoder_get_avoid_reencoding (TavTranscoder *self);

/* A new reference to the transcoding pipeline; its property "profile" is
 * the encoding profile in use. */
TAV_API TavElement *tav_transcoder_get_pipeline (TavTranscoder *self);

/* Transcodes to the end, iterating the thread's default main context (so
 * that time-outs and idle sources of the caller run meanwhile). FALSE with
 * @error set (TAV_TRANSCODER_ERROR) when it fails; a transcoder runs once. */
TAV_API gboolean tav_transcoder_run (TavTranscoder *self, GError **error);

G_END_DECLS
