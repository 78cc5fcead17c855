// The encoding profile types: the base with its fields, the container that
// holds the stream profiles, and the video and audio profiles.
#include <tav/pbutils/encoding-profile.h>

#include <mutex>

// Per-instance state shared by every profile kind. Strings and caps are owned and released in
// finalize. The format and restriction given at construction are stored as copies.
struct TavEncodingProfilePrivate {
  gchar *name;
  gchar *description;
  TavCaps *format;
  gchar *preset;
  guint presence;
  // Read by encodings on their streaming threads while set from another.
  std::mutex *lock;
  TavCaps *restriction;
};

// restriction-caps is the only GObject property; the other fields are reached only through the
// accessor functions.
enum { PROP_0, PROP_RESTRICTION_CAPS, N_PROPS };
static GParamSpec *properties[N_PROPS];

G_DEFINE_TYPE_WITH_PRIVATE (TavEncodingProfile, tav_encoding_profile, G_TYPE_OBJECT)

static TavEncodingProfilePrivate *priv (TavEncodingProfile *profile)
{
  return (TavEncodingProfilePrivate *) tav_encoding_profile_get_instance_private (profile);
}

static void tav_encoding_profile_finalize (GObject *object)
{
  TavEncodingProfilePrivate *p = priv (TAV_ENCODING_PROFILE (object));
  g_free (p->name);
  g_free (p->description);
  g_free (p->preset);
  if (p->format)
    tav_caps_unref (p->format);
  if (p->restriction)
    tav_caps_unref (p->restriction);
  delete p->lock;
  G_OBJECT_CLASS (tav_encoding_profile_parent_class)->finalize (object);
}

// The getter returns a new reference, and g_value_take_boxed hands that reference to @value
// without adding another.
static void tav_encoding_profile_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  if (prop_id == PROP_RESTRICTION_CAPS)
    g_value_take_boxed (value, tav_encoding_profile_get_restriction (TAV_ENCODING_PROFILE (object)));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

static void tav_encoding_profile_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  if (prop_id == PROP_RESTRICTION_CAPS) {
    // @value keeps its own reference, while set_restriction takes ownership of the one it
    // receives, so a new ref is made here.
    auto *caps = (TavCaps *) g_value_get_boxed (value);
    tav_encoding_profile_set_restriction (TAV_ENCODING_PROFILE (object), caps ? tav_caps_ref (caps) : NULL);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void tav_encoding_profile_class_init (TavEncodingProfileClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = tav_encoding_profile_finalize;
  gobject_class->get_property = tav_encoding_profile_get_property;
  gobject_class->set_property = tav_encoding_profile_set_property;
  properties[PROP_RESTRICTION_CAPS] = g_param_spec_boxed ("restriction-caps", "Restriction caps",
      "The raw format the stream is converted to before it is encoded", TAV_TYPE_CAPS,
      (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (gobject_class, N_PROPS, properties);
}

static void tav_encoding_profile_init (TavEncodingProfile *self)
{
  // GType zero-fills the private struct without running C++ constructors, so the mutex is created
  // with new here and deleted in finalize.
  priv (self)->lock = new std::mutex ();
}

// Fills a freshly created profile, duplicating the strings and copying the caps so the caller
// keeps its arguments. Fields are overwritten without being freed, so this must run once, right
// after g_object_new.
static void setup (TavEncodingProfile *profile, const gchar *name, const gchar *description, TavCaps *format,
    const gchar *preset, TavCaps *restriction, guint presence)
{
  TavEncodingProfilePrivate *p = priv (profile);
  p->name = g_strdup (name);
  p->description = g_strdup (description);
  p->format = format ? tav_caps_copy (format) : NULL;
  p->preset = g_strdup (preset);
  p->restriction = restriction ? tav_caps_copy (restriction) : NULL;
  p->presence = presence;
}

// The name, description and preset getters return the stored strings without a copy. The name
// stays valid until it is set again or the profile is finalized.
const gchar *tav_encoding_profile_get_name (TavEncodingProfile *profile)
{
  g_return_val_if_fail (TAV_IS_ENCODING_PROFILE (profile), NULL);
  return priv (profile)->name;
}

void tav_encoding_profile_set_name (TavEncodingProfile *profile, const gchar *name)
{
  g_return_if_fail (TAV_IS_ENCODING_PROFILE (profile));
  g_free (priv (profile)->name);
  priv (profile)->name = g_strdup (name);
}

const gchar *tav_encoding_profile_get_description (TavEncodingProfile *profile)
{
  g_return_val_if_fail (TAV_IS_ENCODING_PROFILE (profile), NULL);
  return priv (profile)->description;
}

// Unlike the string getters, this returns a new reference that the caller must unref.
TavCaps *tav_encoding_profile_get_format (TavEncodingProfile *profile)
{
  g_return_val_if_fail (TAV_IS_ENCODING_PROFILE (profile), NULL);
  TavCaps *format = priv (profile)->format;
  return format ? tav_caps_ref (format) : NULL;
}

const gchar *tav_encoding_profile_get_preset (TavEncodingProfile *profile)
{
  g_return_val_if_fail (TAV_IS_ENCODING_PROFILE (profile), NULL);
  return priv (profile)->preset;
}

guint tav_encoding_profile_get_presence (TavEncodingProfile *profile)
{
  g_return_val_if_fail (TAV_IS_ENCODING_PROFILE (profile), 0);
  return priv (profile)->presence;
}

// Holding the lock keeps a concurrent set_restriction from unreffing the caps between the read and
// the ref. The caller owns the returned reference.
TavCaps *tav_encoding_profile_get_restriction (TavEncodingProfile *profile)
{
  g_return_val_if_fail (TAV_IS_ENCODING_PROFILE (profile), NULL);
  TavEncodingProfilePrivate *p = priv (profile);
  std::lock_guard<std::mutex> g (*p->lock);
  return p->restriction ? tav_caps_ref (p->restriction) : NULL;
}

// Takes ownership of @restriction and drops the old value under the lock; NULL clears it. The
// notify is emitted after unlocking, because a handler calling get_restriction would otherwise
// lock the same std::mutex again from this thread. It fires on every call, even when nothing
// changed.
void tav_encoding_profile_set_restriction (TavEncodingProfile *profile, TavCaps *restriction)
{
  g_return_if_fail (TAV_IS_ENCODING_PROFILE (profile));
  TavEncodingProfilePrivate *p = priv (profile);
  {
    std::lock_guard<std::mutex> g (*p->lock);
    TavCaps *old = p->restriction;
    p->restriction = restriction;
    if (old)
      tav_caps_unref (old);
  }
  g_object_notify_by_pspec (G_OBJECT (profile), properties[PROP_RESTRICTION_CAPS]);
}

// Any profile that is neither a container nor a video profile is reported as "audio".
const gchar *tav_encoding_profile_get_type_nick (TavEncodingProfile *profile)
{
  g_return_val_if_fail (TAV_IS_ENCODING_PROFILE (profile), NULL);
  if (TAV_IS_ENCODING_CONTAINER_PROFILE (profile))
    return "container";
  return TAV_IS_ENCODING_VIDEO_PROFILE (profile) ? "video" : "audio";
}

/* ---- Container ---- */

struct _TavEncodingContainerProfile {
  TavEncodingProfile parent;
  // Owned references to the stream profiles, kept in the order they were added and released in
  // finalize.
  GList *profiles;
};

G_DEFINE_TYPE (TavEncodingContainerProfile, tav_encoding_container_profile, TAV_TYPE_ENCODING_PROFILE)

static void tav_encoding_container_profile_finalize (GObject *object)
{
  g_list_free_full (TAV_ENCODING_CONTAINER_PROFILE (object)->profiles, g_object_unref);
  G_OBJECT_CLASS (tav_encoding_container_profile_parent_class)->finalize (object);
}

static void tav_encoding_container_profile_class_init (TavEncodingContainerProfileClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tav_encoding_container_profile_finalize;
}

static void tav_encoding_container_profile_init (TavEncodingContainerProfile *) {}

TavEncodingContainerProfile *tav_encoding_container_profile_new (const gchar *name, const gchar *description,
    TavCaps *format, const gchar *preset)
{
  auto *self = (TavEncodingContainerProfile *) g_object_new (TAV_TYPE_ENCODING_CONTAINER_PROFILE, NULL);
  setup (TAV_ENCODING_PROFILE (self), name, description, format, preset, NULL, 0);
  return self;
}

// Takes ownership of @profile's reference in every case: it is appended on success and unreffed on
// refusal. Containers and names already present are refused. Because g_strcmp0 treats two NULL
// names as equal, a second unnamed profile is refused too.
gboolean tav_encoding_container_profile_add_profile (TavEncodingContainerProfile *container, TavEncodingProfile *profile)
{
  g_return_val_if_fail (TAV_IS_ENCODING_CONTAINER_PROFILE (container), FALSE);
  g_return_val_if_fail (TAV_IS_ENCODING_PROFILE (profile), FALSE);
  bool ok = !TAV_IS_ENCODING_CONTAINER_PROFILE (profile);
  for (GList *l = container->profiles; l && ok; l = l->next)
    ok = g_strcmp0 (tav_encoding_profile_get_name ((TavEncodingProfile *) l->data), tav_encoding_profile_get_name (profile)) != 0;
  if (!ok) {
    g_object_unref (profile);
    return FALSE;
  }
  container->profiles = g_list_append (container->profiles, profile);
  return TRUE;
}

// The list stays owned by the container; callers must neither free nor modify it.
const GList *tav_encoding_container_profile_get_profiles (TavEncodingContainerProfile *container)
{
  g_return_val_if_fail (TAV_IS_ENCODING_CONTAINER_PROFILE (container), NULL);
  return container->profiles;
}

/* ---- Video and audio ---- */

struct _TavEncodingVideoProfile {
  TavEncodingProfile parent;
};

struct _TavEncodingAudioProfile {
  TavEncodingProfile parent;
};

G_DEFINE_TYPE (TavEncodingVideoProfile, tav_encoding_video_profile, TAV_TYPE_ENCODING_PROFILE)
G_DEFINE_TYPE (TavEncodingAudioProfile, tav_encoding_audio_profile, TAV_TYPE_ENCODING_PROFILE)

static void tav_encoding_video_profile_class_init (TavEncodingVideoProfileClass *) {}
static void tav_encoding_video_profile_init (TavEncodingVideoProfile *) {}
static void tav_encoding_audio_profile_class_init (TavEncodingAudioProfileClass *) {}
static void tav_encoding_audio_profile_init (TavEncodingAudioProfile *) {}

// Video and audio profiles start without a name or description. A presence of 0 stands for any
// number of streams.
TavEncodingVideoProfile *tav_encoding_video_profile_new (TavCaps *format, const gchar *preset, TavCaps *restriction,
    guint presence)
{
  auto *self = (TavEncodingVideoProfile *) g_object_new (TAV_TYPE_ENCODING_VIDEO_PROFILE, NULL);
  setup (TAV_ENCODING_PROFILE (self), NULL, NULL, format, preset, restriction, presence);
  return self;
}

TavEncodingAudioProfile *tav_encoding_audio_profile_new (TavCaps *format, const gchar *preset, TavCaps *restriction,
    guint presence)
{
  auto *self = (TavEncodingAudioProfile *) g_object_new (TAV_TYPE_ENCODING_AUDIO_PROFILE, NULL);
  setup (TAV_ENCODING_PROFILE (self), NULL, NULL, format, preset, restriction, presence);
  return self;
}
