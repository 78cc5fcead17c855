/* Encoding profiles: what an encoding should produce. A container profile
 * (the container's format) holds an ordered list of video and audio
 * profiles, each with the format to encode to, the raw format to convert to
 * first (its restriction), a preset and a presence (how many streams may use
 * it, 0 for any number).
 *
 * The text form: the container's format, then each stream's, joined by ":"
 *     application/ogg:video/x-theora:audio/x-vorbis
 * A stream may carry, in this order: a restriction before "->", the format,
 * "+preset", "|presence" and "#name" (default names: "video", "audio",
 * then "video1", "audio1", ...):
 *     video/webm:video/x-raw,width=320->video/x-vp8+good|1#main:audio/x-opus */
#pragma once

#include <tav/tav.h>

G_BEGIN_DECLS

#define TAV_ENCODING_PROFILE_ERROR (tav_encoding_profile_error_quark ())
TAV_API GQuark tav_encoding_profile_error_quark (void);

typedef enum {
  /* The text is not an encoding profile. */
  TAV_ENCODING_PROFILE_ERROR_SYNTAX = 1,
} TavEncodingProfileError;

#define TAV_TYPE_ENCODING_PROFILE (tav_encoding_profile_get_type ())
TAV_API G_DECLARE_DERIVABLE_TYPE (TavEncodingProfile, tav_encoding_profile, TAV, ENCODING_PROFILE, GObject)

struct _TavEncodingProfileClass {
  GObjectClass parent_class;
  gpointer _tav_reserved[4];
};

#define TAV_TYPE_ENCODING_CONTAINER_PROFILE (tav_encoding_container_profile_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavEncodingContainerProfile, tav_encoding_container_profile, TAV,
    ENCODING_CONTAINER_PROFILE, TavEncodingProfile)
#define TAV_TYPE_ENCODING_VIDEO_PROFILE (tav_encoding_video_profile_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavEncodingVideoProfile, tav_encoding_video_profile, TAV, ENCODING_VIDEO_PROFILE,
    TavEncodingProfile)
#define TAV_TYPE_ENCODING_AUDIO_PROFILE (tav_encoding_audio_profile_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavEncodingAudioProfile, tav_encoding_audio_profile, TAV, ENCODING_AUDIO_PROFILE,
    TavEncodingProfile)

/* New profiles; each copies @format and @restriction (either may be NULL
 * for the restriction) and @preset. The caller releases them. */
TAV_API TavEncodingContainerProfile *tav_encoding_container_profile_new (const gchar *name, const gchar *description,
    TavCaps *format, const gchar *preset);
TAV_API TavEncodingVideoProfile *tav_encoding_video_profile_new (TavCaps *format, const gchar *preset,
    TavCaps *restriction, guint presence);
TAV_API TavEncodingAudioProfile *tav_encoding_audio_profile_new (TavCaps *format, const gchar *preset,
    TavCaps *restriction, guint presence);

/* Appends @profile (taken) to the container's list; FALSE (and @profile
 * released) when it is a container profile or its name is taken already. */
TAV_API gboolean tav_encoding_container_profile_add_profile (TavEncodingContainerProfile *container,
    TavEncodingProfile *profile);
/* The sub-profiles in order; the list and its profiles belong to the container. */
TAV_API const GList *tav_encoding_container_profile_get_profiles (TavEncodingContainerProfile *container);

TAV_API const gchar *tav_encoding_profile_get_name (TavEncodingProfile *profile);
TAV_API void tav_encoding_profile_set_name (TavEncodingProfile *profile, const gchar *name);
TAV_API const gchar *tav_encoding_profile_get_description (TavEncodingProfile *profile);
/* A new reference to the format. */
TAV_API TavCaps *tav_encoding_profile_get_format (TavEncodingProfile *profile);
TAV_API const gchar *tav_encoding_profile_get_preset (TavEncodingProfile *profile);
TAV_API guint tav_encoding_profile_get_presence (TavEncodingProfile *profile);
/* A new reference to the restriction, or NULL when there is none. */
TAV_API TavCaps *tav_encoding_profile_get_restriction (TavEncodingProfile *profile);
/* Takes over @restriction (NULL: none) and notifies "restriction-caps", also
 * while an encoding with this profile runs: it then applies from the next
 * frame on. */
TAV_API void tav_encoding_profile_set_restriction (TavEncodingProfile *profile, TavCaps *restriction);
/* "container", "video" or "audio". */
TAV_API const gchar *tav_encoding_profile_get_type_nick (TavEncodingProfile *profile);

/* The profile that @text describes (see above), or NULL with @error set
 * (TAV_ENCODING_PROFILE_ERROR_SYNTAX, the message saying what is wrong).
 * The caller releases it. */
TAV_API TavEncodingProfile *tav_encoding_profile_from_string (const gchar *text, GError **error);
/* The text form of @profile, newly allocated. */
TAV_API gchar *tav_encoding_profile_to_string (TavEncodingProfile *profile);

G_END_DECLS
