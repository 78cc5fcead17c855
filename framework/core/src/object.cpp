// TavObject: names, parents and path strings.
#include "priv.h"

#include <map>

enum { PROP_0, PROP_NAME, PROP_PARENT };
enum { SIGNAL_DEEP_NOTIFY, N_SIGNALS };

static guint object_signals[N_SIGNALS];

G_DEFINE_ABSTRACT_TYPE (TavObject, tav_object, G_TYPE_INITIALLY_UNOWNED)

namespace {
// Counters per prefix, shared by all threads and guarded by this mutex. Each prefix counts from 0
// on its own.
std::mutex name_counters_lock;
std::map<std::string, guint> name_counters;
}

gchar *tav::unique_name (const gchar *prefix)
{
  std::lock_guard<std::mutex> g (name_counters_lock);
  // Post-increment, so the first name for prefix "queue" uses 0 and the next uses 1.
  guint n = name_counters[prefix]++;
  // A name ending in a digit would run into the counter ("x1" + 1 = "x11").
  size_t len = strlen (prefix);
  if (len > 0 && g_ascii_isdigit (prefix[len - 1]))
    return g_strdup_printf ("%s_%u", prefix, n);
  // For example, prefix "queue" gives "queue0", while prefix "mp3" gives "mp3_0".
  return g_strdup_printf ("%s%u", prefix, n);
}

// Builds a name from the runtime type name: "TavQueue" loses its "Tav" prefix, becomes "queue",
// then gets a counter, as in "queue0".
static gchar *default_name (TavObject *object)
{
  const gchar *type_name = G_OBJECT_TYPE_NAME (object);
  if (g_str_has_prefix (type_name, "Tav"))
    type_name += 3;
  gchar *lower = g_ascii_strdown (type_name, -1);
  gchar *name = tav::unique_name (lower);
  g_free (lower);
  return name;
}

static void tav_object_finalize (GObject *gobject)
{
  TavObject *object = TAV_OBJECT (gobject);
  g_free (object->name);
  g_mutex_clear (&object->lock);
  G_OBJECT_CLASS (tav_object_parent_class)->finalize (gobject);
}

static void tav_object_set_property (GObject *gobject, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  TavObject *object = TAV_OBJECT (gobject);
  switch (prop_id) {
    case PROP_NAME:
      tav_object_set_name (object, g_value_get_string (value));
      break;
    case PROP_PARENT:
      tav_object_set_parent (object, (TavObject *) g_value_get_object (value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (gobject, prop_id, pspec);
  }
}

static void tav_object_get_property (GObject *gobject, guint prop_id, GValue *value, GParamSpec *pspec)
{
  TavObject *object = TAV_OBJECT (gobject);
  switch (prop_id) {
    case PROP_NAME:
      // get_name returns a new copy, which the value takes over, so nothing is freed here.
      g_value_take_string (value, tav_object_get_name (object));
      break;
    case PROP_PARENT:
      // get_parent returns a new reference (or NULL), which the value takes over.
      g_value_take_object (value, tav_object_get_parent (object));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (gobject, prop_id, pspec);
  }
}

static void tav_object_constructed (GObject *gobject)
{
  TavObject *object = TAV_OBJECT (gobject);
  // Runs after construct properties are applied, so a name given to g_object_new is kept; only a
  // still-missing name is derived.
  if (object->name == NULL)
    object->name = default_name (object);
  G_OBJECT_CLASS (tav_object_parent_class)->constructed (gobject);
}

// Besides the usual "notify", every change is announced as "deep-notify"
// on the object and on each of its ancestors, so that one handler on a
// pipeline follows the properties of everything inside it.
static void tav_object_dispatch_properties_changed (GObject *gobject, guint n_pspecs, GParamSpec **pspecs)
{
  // Chains up first, so plain "notify" handlers run before any deep-notify.
  G_OBJECT_CLASS (tav_object_parent_class)->dispatch_properties_changed (gobject, n_pspecs, pspecs);
  TavObject *object = TAV_OBJECT (gobject);
  // Each step holds a reference to target, and get_parent returns a new one, so an ancestor stays
  // alive while its handlers run even if it is unparented meanwhile.
  TavObject *target = TAV_OBJECT (g_object_ref (object));
  while (target != NULL) {
    // The property's quark is the detail, so "deep-notify::name" sees only name changes. The
    // handler receives the changed object, not target.
    for (guint i = 0; i < n_pspecs; i++)
      g_signal_emit (target, object_signals[SIGNAL_DEEP_NOTIFY], g_param_spec_get_name_quark (pspecs[i]), object,
          pspecs[i]);
    TavObject *parent = tav_object_get_parent (target);
    g_object_unref (target);
    target = parent;
  }
}

static void tav_object_class_init (TavObjectClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = tav_object_finalize;
  gobject_class->set_property = tav_object_set_property;
  gobject_class->get_property = tav_object_get_property;
  gobject_class->constructed = tav_object_constructed;
  gobject_class->dispatch_properties_changed = tav_object_dispatch_properties_changed;
  // Put before each name in path strings; subclasses may set their own, as pads set ".".
  klass->path_string_separator = "/";

  // G_PARAM_CONSTRUCT makes set_property run during construction even when no name is given,
  // passing NULL.
  g_object_class_install_property (gobject_class, PROP_NAME,
      g_param_spec_string ("name", "Name", "The name of the object", NULL,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (gobject_class, PROP_PARENT,
      g_param_spec_object ("parent", "Parent", "The parent of the object", TAV_TYPE_OBJECT,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  // Detailed by the property name: "deep-notify::caps" follows one property.
  object_signals[SIGNAL_DEEP_NOTIFY] = g_signal_new ("deep-notify", G_TYPE_FROM_CLASS (klass),
      (GSignalFlags) (G_SIGNAL_RUN_FIRST | G_SIGNAL_NO_RECURSE | G_SIGNAL_DETAILED | G_SIGNAL_NO_HOOKS),
      G_STRUCT_OFFSET (TavObjectClass, deep_notify), NULL, NULL, NULL, G_TYPE_NONE, 2, TAV_TYPE_OBJECT,
      G_TYPE_PARAM);
}

static void tav_object_init (TavObject *object)
{
  g_mutex_init (&object->lock);
}

gpointer tav_object_ref (gpointer object)
{
  g_return_val_if_fail (object != NULL, NULL);
  return g_object_ref (object);
}

void tav_object_unref (gpointer object)
{
  g_return_if_fail (object != NULL);
  g_object_unref (object);
}

gpointer tav_object_ref_sink (gpointer object)
{
  g_return_val_if_fail (object != NULL, NULL);
  // Adopts a floating reference if there is one, otherwise adds a reference, as g_object_ref_sink
  // does.
  return g_object_ref_sink (object);
}

gboolean tav_object_replace (TavObject **oldobj, TavObject *newobj)
{
  g_return_val_if_fail (oldobj != NULL, FALSE);
  if (*oldobj == newobj)
    return FALSE;
  if (newobj)
    g_object_ref (newobj);
  TavObject *old = *oldobj;
  *oldobj = newobj;
  if (old)
    g_object_unref (old);
  return TRUE;
}

gboolean tav_object_set_name (TavObject *object, const gchar *name)
{
  g_return_val_if_fail (TAV_IS_OBJECT (object), FALSE);
  TAV_OBJECT_LOCK (object);
  // A child keeps its name while it has a parent; renaming then returns FALSE and changes nothing.
  if (object->parent != NULL) {
    TAV_OBJECT_UNLOCK (object);
    return FALSE;
  }
  g_free (object->name);
  object->name = name ? g_strdup (name) : NULL;
  TAV_OBJECT_UNLOCK (object);
  // A NULL name set after construction still gets a unique one.
  if (name == NULL && object->name == NULL && G_OBJECT (object)->ref_count > 0) {
    // The name is derived outside the lock. It is stored only if no other thread set a name
    // meanwhile; otherwise it is freed.
    gchar *n = default_name (object);
    TAV_OBJECT_LOCK (object);
    if (object->name == NULL)
      object->name = n;
    else
      g_free (n);
    TAV_OBJECT_UNLOCK (object);
  }
  return TRUE;
}

gchar *tav_object_get_name (TavObject *object)
{
  g_return_val_if_fail (TAV_IS_OBJECT (object), NULL);
  TAV_OBJECT_LOCK (object);
  gchar *name = g_strdup (object->name);
  TAV_OBJECT_UNLOCK (object);
  return name;
}

gboolean tav_object_set_parent (TavObject *object, TavObject *parent)
{
  g_return_val_if_fail (TAV_IS_OBJECT (object), FALSE);
  g_return_val_if_fail (TAV_IS_OBJECT (parent), FALSE);
  g_return_val_if_fail (object != parent, FALSE);
  TAV_OBJECT_LOCK (object);
  // An object has at most one parent: a second set_parent fails until unparent runs.
  if (object->parent != NULL) {
    TAV_OBJECT_UNLOCK (object);
    return FALSE;
  }
  object->parent = parent;
  // The parent pointer holds no reference to the parent. The child is sunk instead, so the link
  // owns the reference that unparent later drops.
  g_object_ref_sink (object);
  TAV_OBJECT_UNLOCK (object);
  // Emitted after unlocking, since handlers (and deep-notify on the new ancestors) may call locked
  // getters on this object.
  g_object_notify (G_OBJECT (object), "parent");
  return TRUE;
}

TavObject *tav_object_get_parent (TavObject *object)
{
  g_return_val_if_fail (TAV_IS_OBJECT (object), NULL);
  TAV_OBJECT_LOCK (object);
  TavObject *parent = object->parent;
  if (parent)
    g_object_ref (parent);
  TAV_OBJECT_UNLOCK (object);
  return parent;
}

void tav_object_unparent (TavObject *object)
{
  g_return_if_fail (TAV_IS_OBJECT (object));
  TAV_OBJECT_LOCK (object);
  TavObject *parent = object->parent;
  object->parent = NULL;
  TAV_OBJECT_UNLOCK (object);
  if (parent) {
    g_object_notify (G_OBJECT (object), "parent");
    // Drops the reference taken in set_parent. This may finalize the object, so it comes after the
    // notify.
    g_object_unref (object);
  }
}

gboolean tav_object_has_as_parent (TavObject *object, TavObject *parent)
{
  g_return_val_if_fail (TAV_IS_OBJECT (object), FALSE);
  TAV_OBJECT_LOCK (object);
  // Compares only the direct parent; passing NULL returns TRUE for an object with no parent.
  gboolean result = object->parent == parent;
  TAV_OBJECT_UNLOCK (object);
  return result;
}

gboolean tav_object_has_as_ancestor (TavObject *object, TavObject *ancestor)
{
  g_return_val_if_fail (TAV_IS_OBJECT (object), FALSE);
  TavObject *current = (TavObject *) g_object_ref (object);
  // The object counts as its own ancestor, since the first check is against object itself.
  while (current) {
    if (current == ancestor) {
      g_object_unref (current);
      return TRUE;
    }
    TavObject *parent = tav_object_get_parent (current);
    g_object_unref (current);
    current = parent;
  }
  return FALSE;
}

gchar *tav_object_get_path_string (TavObject *object)
{
  g_return_val_if_fail (TAV_IS_OBJECT (object), NULL);
  // Collects a reference to the object and to each ancestor, child first, then walks the chain
  // backwards from the root.
  std::vector<TavObject *> chain;
  TavObject *current = (TavObject *) g_object_ref (object);
  while (current) {
    chain.push_back (current);
    current = tav_object_get_parent (current);
  }
  GString *path = g_string_new (NULL);
  for (auto it = chain.rbegin (); it != chain.rend (); ++it) {
    TavObject *o = *it;
    const gchar *sep = TAV_OBJECT_GET_CLASS (o)->path_string_separator;
    // The root always begins with "/" unless it is a pad; every other level uses its own class
    // separator. Example: object "a" with child pad "p" gives "/a.p", while an unparented pad "p"
    // gives ".p".
    g_string_append (path, it == chain.rbegin () && !TAV_IS_PAD (o) ? "/" : sep);
    TAV_OBJECT_LOCK (o);
    // A NULL name adds nothing after its separator.
    g_string_append (path, o->name ? o->name : "");
    TAV_OBJECT_UNLOCK (o);
    // Releases the reference taken while collecting the chain.
    g_object_unref (o);
  }
  return g_string_free (path, FALSE);
}
