// TavElement: pads, the state machine, messages, events, queries and the clock.
#include "priv.h"

namespace {

// Per-instance data kept behind _tav_priv, created in tav_element_init and deleted in finalize.
struct ElementPriv {
  // Set through tav::element_set_factory; when set it takes precedence over the class's factory.
  TavElementFactory *factory = nullptr;
  // Read by tav::element_is_live; nothing in this document sets it.
  bool live = false;
};

ElementPriv *priv (TavElement *e) { return (ElementPriv *) e->_tav_priv; }

// Carries a deferred continue_state call to the pool, keeping a reference to the element.
struct Continuation {
  TavElement *element;
  // The element's state_cookie when the continuation was queued; a later set_state changes it,
  // which voids the continuation.
  guint32 cookie;
  TavStateChangeReturn ret;
};

} // namespace

// Signal ids are filled once in class_init and shared by all subclasses.
enum { SIGNAL_PAD_ADDED, SIGNAL_PAD_REMOVED, SIGNAL_NO_MORE_PADS, N_ELEMENT_SIGNALS };
static guint element_signals[N_ELEMENT_SIGNALS];
static gpointer element_parent_class = NULL;

static TavStateChangeReturn element_set_state_func (TavElement *element, TavState state);
static TavStateChangeReturn element_get_state_func (TavElement *element, TavState *state, TavState *pending, TavClockTime timeout);
static gboolean element_post_message_func (TavElement *element, TavMessage *message);
static gboolean element_send_event_func (TavElement *element, TavEvent *event);
static gboolean element_query_func (TavElement *element, TavQuery *query);
static gboolean element_set_clock_func (TavElement *element, TavClock *clock);
static void element_set_bus_func (TavElement *element, TavBus *bus);

// Pads are removed one at a time, then the bus and clock references are dropped.
static void tav_element_dispose (GObject *object)
{
  TavElement *element = TAV_ELEMENT (object);
  // Only warns; disposal goes on in any state.
  if (element->current_state != TAV_STATE_NULL && element->current_state != TAV_STATE_VOID_PENDING)
    g_critical ("Element %s disposed in state %s; set it to NULL first", TAV_OBJECT_NAME (element),
        tav_state_get_name (element->current_state));
  // Pads go first: they refer back to the element.
  for (;;) {
    // The head is re-read on each pass because tav_element_remove_pad changes the list; the extra
    // reference keeps the pad alive through its removal.
    TAV_OBJECT_LOCK (element);
    TavPad *pad = element->pads ? (TavPad *) g_object_ref (element->pads->data) : NULL;
    TAV_OBJECT_UNLOCK (element);
    if (!pad)
      break;
    tav_element_remove_pad (element, pad);
    g_object_unref (pad);
  }
  // Both fields are cleared under the lock and unreferenced after it is released.
  TAV_OBJECT_LOCK (element);
  TavBus *bus = element->bus;
  element->bus = NULL;
  TavClock *clock = element->clock;
  element->clock = NULL;
  TAV_OBJECT_UNLOCK (element);
  if (bus)
    g_object_unref (bus);
  if (clock)
    g_object_unref (clock);
  G_OBJECT_CLASS (element_parent_class)->dispose (object);
}

static void tav_element_finalize (GObject *object)
{
  TavElement *element = TAV_ELEMENT (object);
  // The lock and condition were set up in tav_element_init.
  g_rec_mutex_clear (&element->state_lock);
  g_cond_clear (&element->state_cond);
  delete priv (element);
  G_OBJECT_CLASS (element_parent_class)->finalize (object);
}

static void tav_element_base_class_init (gpointer g_class)
{
  auto *klass = (TavElementClass *) g_class;
  // Each class gets its own copies of what the parent class registered.
  klass->padtemplates = g_list_copy_deep (klass->padtemplates, (GCopyFunc) g_object_ref, NULL);
  // Each class starts from a copy of its parent's metadata, or an empty "metadata" structure at
  // the root, so subclasses can change their own copy.
  klass->metadata = klass->metadata ? tav_structure_copy ((TavStructure *) klass->metadata)
                                    : tav_structure_new_empty ("metadata");
  // A class never inherits its parent's factory.
  klass->elementfactory = NULL;
}

static void tav_element_class_init (TavElementClass *klass)
{
  // Kept for chaining dispose and finalize up to TavObject.
  element_parent_class = g_type_class_peek_parent (klass);
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->dispose = tav_element_dispose;
  gobject_class->finalize = tav_element_finalize;
  klass->set_state = element_set_state_func;
  klass->get_state = element_get_state_func;
  klass->change_state = tav_element_change_state;
  klass->post_message = element_post_message_func;
  klass->send_event = element_send_event_func;
  klass->query = element_query_func;
  klass->set_clock = element_set_clock_func;
  klass->set_bus = element_set_bus_func;

  // All three signals run the class handler last; pad-added and pad-removed carry the pad.
  element_signals[SIGNAL_PAD_ADDED] = g_signal_new ("pad-added", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
      G_STRUCT_OFFSET (TavElementClass, pad_added), NULL, NULL, NULL, G_TYPE_NONE, 1, TAV_TYPE_PAD);
  element_signals[SIGNAL_PAD_REMOVED] = g_signal_new ("pad-removed", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
      G_STRUCT_OFFSET (TavElementClass, pad_removed), NULL, NULL, NULL, G_TYPE_NONE, 1, TAV_TYPE_PAD);
  element_signals[SIGNAL_NO_MORE_PADS] = g_signal_new ("no-more-pads", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
      G_STRUCT_OFFSET (TavElementClass, no_more_pads), NULL, NULL, NULL, G_TYPE_NONE, 0);
}

static void tav_element_init (TavElement *element)
{
  // Initial state is NULL with nothing pending and a last result of SUCCESS.
  element->_tav_priv = new ElementPriv ();
  g_rec_mutex_init (&element->state_lock);
  g_cond_init (&element->state_cond);
  element->current_state = TAV_STATE_NULL;
  element->target_state = TAV_STATE_NULL;
  element->next_state = TAV_STATE_VOID_PENDING;
  element->pending_state = TAV_STATE_VOID_PENDING;
  element->last_return = TAV_STATE_CHANGE_SUCCESS;
  element->base_time = 0;
  element->start_time = 0;
}

GType tav_element_get_type (void)
{
  static gsize id = 0;
  if (g_once_init_enter (&id)) {
    GTypeInfo info = {};
    info.class_size = sizeof (TavElementClass);
    info.base_init = tav_element_base_class_init;
    info.class_init = (GClassInitFunc) tav_element_class_init;
    info.instance_size = sizeof (TavElement);
    info.instance_init = (GInstanceInitFunc) tav_element_init;
    // Abstract: only subclasses can be instantiated.
    GType t = g_type_register_static (TAV_TYPE_OBJECT, "TavElement", &info, G_TYPE_FLAG_ABSTRACT);
    g_once_init_leave (&id, t);
  }
  return id;
}

/* ---- class set-up ---- */

void tav_element_class_add_pad_template (TavElementClass *klass, TavPadTemplate *templ)
{
  g_return_if_fail (TAV_IS_PAD_TEMPLATE (templ));
  // Takes ownership of the template, sinking a floating reference.
  g_object_ref_sink (templ);
  // A template whose name_template is already present replaces the old one in place; the count and
  // cookie change only when a new name is appended.
  for (GList *l = klass->padtemplates; l; l = l->next) {
    auto *t = (TavPadTemplate *) l->data;
    if (strcmp (t->name_template, templ->name_template) == 0) {
      g_object_unref (t);
      l->data = templ;
      return;
    }
  }
  klass->padtemplates = g_list_append (klass->padtemplates, templ);
  klass->numpadtemplates++;
  klass->pad_templ_cookie++;
}

void tav_element_class_add_static_pad_template (TavElementClass *klass, TavStaticPadTemplate *static_templ)
{
  tav_element_class_add_pad_template (klass, tav_static_pad_template_get (static_templ));
}

TavPadTemplate *tav_element_class_get_pad_template (TavElementClass *element_class, const gchar *name)
{
  // Exact comparison with name_template, so "src_%u" is found only by that literal string; pattern
  // matching is in tav_element_request_pad_simple.
  for (GList *l = element_class->padtemplates; l; l = l->next) {
    auto *t = (TavPadTemplate *) l->data;
    if (strcmp (t->name_template, name) == 0)
      return t;
  }
  return NULL;
}

// Returns the class's own list; the caller must not free it.
GList *tav_element_class_get_pad_template_list (TavElementClass *element_class) { return element_class->padtemplates; }

void tav_element_class_set_metadata (TavElementClass *klass, const gchar *longname, const gchar *classification,
    const gchar *description, const gchar *author)
{
  // Writes all four keys in one call; existing values are replaced.
  tav_structure_set ((TavStructure *) klass->metadata, TAV_ELEMENT_METADATA_LONGNAME, G_TYPE_STRING, longname,
      TAV_ELEMENT_METADATA_KLASS, G_TYPE_STRING, classification, TAV_ELEMENT_METADATA_DESCRIPTION, G_TYPE_STRING, description,
      TAV_ELEMENT_METADATA_AUTHOR, G_TYPE_STRING, author, NULL);
}

void tav_element_class_set_static_metadata (TavElementClass *klass, const gchar *longname, const gchar *classification,
    const gchar *description, const gchar *author)
{
  tav_element_class_set_metadata (klass, longname, classification, description, author);
}

void tav_element_class_add_metadata (TavElementClass *klass, const gchar *key, const gchar *value)
{
  // Adds or replaces one string key in the class metadata.
  tav_structure_set ((TavStructure *) klass->metadata, key, G_TYPE_STRING, value, NULL);
}

const gchar *tav_element_class_get_metadata (TavElementClass *klass, const gchar *key)
{
  // Returns NULL when the key is absent.
  return tav_structure_get_string ((TavStructure *) klass->metadata, key);
}

/* ---- pads ---- */

gboolean tav_element_add_pad (TavElement *element, TavPad *pad)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element) && TAV_IS_PAD (pad), FALSE);
  TAV_OBJECT_LOCK (element);
  // Pad names must be unique within an element; a duplicate is rejected with a critical warning
  // before any change.
  for (GList *l = element->pads; l; l = l->next)
    if (g_strcmp0 (TAV_OBJECT_NAME (l->data), TAV_OBJECT_NAME (pad)) == 0) {
      TAV_OBJECT_UNLOCK (element);
      g_critical ("Pad %s already exists in %s", TAV_OBJECT_NAME (pad), TAV_OBJECT_NAME (element));
      return FALSE;
    }
  TAV_OBJECT_UNLOCK (element);
  // The pad's parent is set first; if that fails the element's lists stay untouched.
  if (!tav_object_set_parent (TAV_OBJECT (pad), TAV_OBJECT (element)))
    return FALSE;
  TAV_OBJECT_LOCK (element);
  // Each pad is in pads and in the list for its direction; the counts follow the lists.
  if (pad->direction == TAV_PAD_SRC) {
    element->srcpads = g_list_append (element->srcpads, pad);
    element->numsrcpads++;
  } else {
    element->sinkpads = g_list_append (element->sinkpads, pad);
    element->numsinkpads++;
  }
  element->pads = g_list_append (element->pads, pad);
  element->numpads++;
  // pads_cookie changes on every add and remove, so list walkers can tell the set of pads has
  // changed.
  element->pads_cookie++;
  // A pad counts as running when the element is at PAUSED or above, or is stepping into it.
  bool active = element->current_state >= TAV_STATE_PAUSED || element->next_state >= TAV_STATE_PAUSED;
  TAV_OBJECT_UNLOCK (element);
  // Pads added while running take part at once.
  if (active)
    tav_pad_set_active (pad, TRUE);
  // Emitted after the pad is activated and with no lock held, so handlers can link the pad at
  // once.
  g_signal_emit (element, element_signals[SIGNAL_PAD_ADDED], 0, pad);
  return TRUE;
}

gboolean tav_element_remove_pad (TavElement *element, TavPad *pad)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element) && TAV_IS_PAD (pad), FALSE);
  // A pad that does not belong to this element is left alone and FALSE is returned.
  if (!tav_object_has_as_parent (TAV_OBJECT (pad), TAV_OBJECT (element)))
    return FALSE;
  TavPad *peer = tav_pad_get_peer (pad);
  if (peer) {
    // Unlinks in source-to-sink order whichever end this pad is.
    if (pad->direction == TAV_PAD_SRC)
      tav_pad_unlink (pad, peer);
    else
      tav_pad_unlink (peer, pad);
    g_object_unref (peer);
  }
  // Deactivated before it leaves the lists.
  tav_pad_set_active (pad, FALSE);
  TAV_OBJECT_LOCK (element);
  if (pad->direction == TAV_PAD_SRC) {
    element->srcpads = g_list_remove (element->srcpads, pad);
    element->numsrcpads--;
  } else {
    element->sinkpads = g_list_remove (element->sinkpads, pad);
    element->numsinkpads--;
  }
  element->pads = g_list_remove (element->pads, pad);
  element->numpads--;
  element->pads_cookie++;
  TAV_OBJECT_UNLOCK (element);
  // The extra reference keeps the pad alive through pad-removed handlers and unparenting.
  g_object_ref (pad);
  g_signal_emit (element, element_signals[SIGNAL_PAD_REMOVED], 0, pad);
  tav_object_unparent (TAV_OBJECT (pad));
  g_object_unref (pad);
  return TRUE;
}

void tav_element_no_more_pads (TavElement *element)
{
  // Signals that the element will add no more pads.
  g_signal_emit (element, element_signals[SIGNAL_NO_MORE_PADS], 0);
}

TavPad *tav_element_get_static_pad (TavElement *element, const gchar *name)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element) && name != NULL, NULL);
  TavPad *result = NULL;
  TAV_OBJECT_LOCK (element);
  // Returns a new reference, or NULL when no pad has that name.
  for (GList *l = element->pads; l; l = l->next)
    if (g_strcmp0 (TAV_OBJECT_NAME (l->data), name) == 0) {
      result = (TavPad *) g_object_ref (l->data);
      break;
    }
  TAV_OBJECT_UNLOCK (element);
  return result;
}

// Copies the chosen list with a reference on each pad, so callers can walk it without the lock and
// must free it with g_object_unref.
static GList *list_pads (TavElement *element, GList *TavElement::*member)
{
  TAV_OBJECT_LOCK (element);
  GList *list = g_list_copy_deep (element->*member, (GCopyFunc) g_object_ref, NULL);
  TAV_OBJECT_UNLOCK (element);
  return list;
}

GList *tav_element_list_pads (TavElement *element) { return list_pads (element, &TavElement::pads); }
GList *tav_element_list_src_pads (TavElement *element) { return list_pads (element, &TavElement::srcpads); }
GList *tav_element_list_sink_pads (TavElement *element) { return list_pads (element, &TavElement::sinkpads); }

// "src_%u" matches "src_3"; "%s" matches anything.
static bool template_matches (const gchar *templ, const gchar *name)
{
  // Matches a name against a template: text before "%" must match; "%u" or "%d" needs at least one
  // digit and then the exact rest, so "src_%u" accepts "src_3" but not "src_" or "src_x"; any
  // other conversion needs only a non-empty remainder, so "sink_%s" accepts "sink_a".
  const gchar *pct = strchr (templ, '%');
  if (!pct)
    return strcmp (templ, name) == 0;
  if (strncmp (templ, name, pct - templ) != 0)
    return false;
  const gchar *rest = name + (pct - templ);
  if (pct[1] == 'u' || pct[1] == 'd') {
    if (!g_ascii_isdigit (*rest))
      return false;
    while (g_ascii_isdigit (*rest))
      rest++;
    return strcmp (rest, pct + 2) == 0;
  }
  return *rest != '\0';
}

TavPad *tav_element_request_pad (TavElement *element, TavPadTemplate *templ, const gchar *name, const TavCaps *caps)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element) && TAV_IS_PAD_TEMPLATE (templ), NULL);
  TavElementClass *klass = TAV_ELEMENT_GET_CLASS (element);
  // Only REQUEST templates, and only classes that supply request_new_pad, can give pads here.
  if (templ->presence != TAV_PAD_REQUEST || !klass->request_new_pad)
    return NULL;
  TavPad *pad = klass->request_new_pad (element, templ, name, caps);
  // Takes an extra reference on the pad the class hook returned, so the caller gets its own
  // reference.
  if (pad)
    g_object_ref (pad);
  return pad;
}

TavPad *tav_element_request_pad_simple (TavElement *element, const gchar *name)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element) && name != NULL, NULL);
  TavElementClass *klass = TAV_ELEMENT_GET_CLASS (element);
  // An exact REQUEST template name such as "src_%u" leaves req_name NULL, so the class picks the
  // pad's name.
  TavPadTemplate *templ = tav_element_class_get_pad_template (klass, name);
  const gchar *req_name = NULL;
  if (!templ || templ->presence != TAV_PAD_REQUEST) {
    templ = NULL;
    for (GList *l = klass->padtemplates; l; l = l->next) {
      auto *t = (TavPadTemplate *) l->data;
      // A concrete name such as "src_3" is matched against each REQUEST pattern and passed on as
      // the requested name.
      if (t->presence == TAV_PAD_REQUEST && template_matches (t->name_template, name)) {
        templ = t;
        req_name = name;
        break;
      }
    }
  }
  if (!templ)
    return NULL;
  return tav_element_request_pad (element, templ, req_name, NULL);
}

void tav_element_release_request_pad (TavElement *element, TavPad *pad)
{
  g_return_if_fail (TAV_IS_ELEMENT (element) && TAV_IS_PAD (pad));
  TavElementClass *klass = TAV_ELEMENT_GET_CLASS (element);
  // Classes with a release_pad hook handle release themselves; otherwise the pad is just removed.
  if (klass->release_pad)
    klass->release_pad (element, pad);
  else
    tav_element_remove_pad (element, pad);
}

TavPad *tav_element_get_compatible_pad (TavElement *element, TavPad *pad, TavCaps *caps)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element) && TAV_IS_PAD (pad), NULL);
  // Looks for the opposite direction: a source pad needs a sink pad and the reverse.
  TavPadDirection want = pad->direction == TAV_PAD_SRC ? TAV_PAD_SINK : TAV_PAD_SRC;
  GList *pads = want == TAV_PAD_SINK ? tav_element_list_sink_pads (element) : tav_element_list_src_pads (element);
  TavPad *found = NULL;
  // Existing unlinked pads are tried first; the link check always takes the source pad first, and
  // with caps given the candidate's caps must also intersect them.
  for (GList *l = pads; l && !found; l = l->next) {
    auto *cand = (TavPad *) l->data;
    if (tav_pad_is_linked (cand))
      continue;
    bool ok = want == TAV_PAD_SINK ? tav_pad_can_link (pad, cand) : tav_pad_can_link (cand, pad);
    if (ok && caps) {
      TavCaps *cc = tav_pad_query_caps (cand, NULL);
      ok = tav_caps_can_intersect (cc, caps);
      tav_caps_unref (cc);
    }
    if (ok)
      found = (TavPad *) g_object_ref (cand);
  }
  g_list_free_full (pads, g_object_unref);
  if (found)
    return found;
  TavElementClass *klass = TAV_ELEMENT_GET_CLASS (element);
  // The pad's own caps, filtered by caps when given, decide which REQUEST templates fit.
  TavCaps *padcaps = tav_pad_query_caps (pad, caps);
  for (GList *l = klass->padtemplates; l && !found; l = l->next) {
    auto *t = (TavPadTemplate *) l->data;
    if (t->direction != want || t->presence != TAV_PAD_REQUEST)
      continue;
    if (!tav_caps_can_intersect (t->caps, padcaps))
      continue;
    // Stops at the first template whose request gives a pad; a NULL result goes on to the next
    // template.
    found = tav_element_request_pad (element, t, NULL, caps);
  }
  tav_caps_unref (padcaps);
  return found;
}

/* ---- states ---- */

static void post_state_changed (TavElement *element, TavState old, TavState now, TavState pending)
{
  // Logs, posts a state-changed message and then calls the class's state_changed hook, in that
  // order.
  TAV_CAT_INFO_OBJECT (tav_cat_states, element, "state changed %s -> %s (pending %s)", tav_state_get_name (old),
      tav_state_get_name (now), tav_state_get_name (pending));
  tav_element_post_message (element, tav_message_new_state_changed (TAV_OBJECT (element), old, now, pending));
  TavElementClass *klass = TAV_ELEMENT_GET_CLASS (element);
  if (klass->state_changed)
    klass->state_changed (element, old, now, pending);
}

// Walks from @current toward @target one step at a time. Called with the state lock.
static TavStateChangeReturn run_steps (TavElement *element, TavState current, TavState target)
{
  TavElementClass *klass = TAV_ELEMENT_GET_CLASS (element);
  bool no_preroll = false;
  // Nothing to walk: pending and next are cleared, an ASYNC result counts as done, and waiters are
  // woken.
  if (current == target) {
    TAV_OBJECT_LOCK (element);
    element->pending_state = TAV_STATE_VOID_PENDING;
    element->next_state = TAV_STATE_VOID_PENDING;
    if (element->last_return == TAV_STATE_CHANGE_ASYNC)
      element->last_return = TAV_STATE_CHANGE_SUCCESS;
    TavStateChangeReturn r = element->last_return;
    g_cond_broadcast (&element->state_cond);
    TAV_OBJECT_UNLOCK (element);
    return r;
  }
  while (current != target) {
    // One step toward the target, up or down; READY to PLAYING runs READY_TO_PAUSED and then
    // PAUSED_TO_PLAYING.
    TavState next = (TavState) (current < target ? current + 1 : current - 1);
    TavStateChange transition = TAV_STATE_TRANSITION (current, next);
    TAV_OBJECT_LOCK (element);
    element->current_state = current;
    element->next_state = next;
    // The step is marked ASYNC before change_state runs, so get_state waits and continue_state
    // accepts a completion during the step.
    element->last_return = TAV_STATE_CHANGE_ASYNC;
    TAV_OBJECT_UNLOCK (element);
    TAV_CAT_DEBUG_OBJECT (tav_cat_states, element, "performing %s", tav_state_change_get_name (transition));
    // With no change_state hook every step succeeds.
    TavStateChangeReturn ret = klass->change_state ? klass->change_state (element, transition) : TAV_STATE_CHANGE_SUCCESS;
    // Going down never waits: the element completes the step by itself.
    if (ret == TAV_STATE_CHANGE_ASYNC && next < current)
      ret = TAV_STATE_CHANGE_SUCCESS;
    // FAILURE stops the walk and clears all pending state; ASYNC stops it leaving current, next
    // and pending set for continue_state.
    switch (ret) {
      case TAV_STATE_CHANGE_FAILURE:
        TAV_CAT_INFO_OBJECT (tav_cat_states, element, "%s failed", tav_state_change_get_name (transition));
        TAV_OBJECT_LOCK (element);
        element->last_return = TAV_STATE_CHANGE_FAILURE;
        element->next_state = TAV_STATE_VOID_PENDING;
        element->pending_state = TAV_STATE_VOID_PENDING;
        g_cond_broadcast (&element->state_cond);
        TAV_OBJECT_UNLOCK (element);
        return TAV_STATE_CHANGE_FAILURE;
      case TAV_STATE_CHANGE_ASYNC:
        TAV_CAT_DEBUG_OBJECT (tav_cat_states, element, "%s is asynchronous", tav_state_change_get_name (transition));
        return TAV_STATE_CHANGE_ASYNC;
      case TAV_STATE_CHANGE_NO_PREROLL:
        // Live elements cannot preroll; that matters only when ending at PAUSED or above.
        no_preroll = target >= TAV_STATE_PAUSED;
        [[fallthrough]];
      default: {
        // NO_PREROLL and SUCCESS both commit the step; once no_preroll is set it stays for the
        // rest of the walk.
        bool last = next == target;
        TAV_OBJECT_LOCK (element);
        element->current_state = next;
        if (last) {
          element->next_state = TAV_STATE_VOID_PENDING;
          element->pending_state = TAV_STATE_VOID_PENDING;
          element->last_return = no_preroll ? TAV_STATE_CHANGE_NO_PREROLL : TAV_STATE_CHANGE_SUCCESS;
        }
        TAV_OBJECT_UNLOCK (element);
        // Reports the target as pending until the last step.
        post_state_changed (element, current, next, last ? TAV_STATE_VOID_PENDING : target);
        // Waiters are woken only when the target is reached.
        if (last) {
          TAV_OBJECT_LOCK (element);
          g_cond_broadcast (&element->state_cond);
          TAV_OBJECT_UNLOCK (element);
        }
        break;
      }
    }
    current = next;
  }
  // Reached when every step committed.
  return no_preroll ? TAV_STATE_CHANGE_NO_PREROLL : TAV_STATE_CHANGE_SUCCESS;
}

static TavStateChangeReturn element_set_state_func (TavElement *element, TavState state)
{
  // The state lock covers the whole walk; the object lock covers only field access.
  TAV_STATE_LOCK (element);
  TAV_OBJECT_LOCK (element);
  // A failed earlier change does not block a new one: its leftovers are cleared first.
  if (element->last_return == TAV_STATE_CHANGE_FAILURE) {
    element->next_state = TAV_STATE_VOID_PENDING;
    element->pending_state = TAV_STATE_VOID_PENDING;
    element->last_return = TAV_STATE_CHANGE_SUCCESS;
  }
  TavState current = element->current_state;
  TavState old_next = element->next_state;
  TavState old_pending = element->pending_state;
  element->target_state = state;
  // An upward asynchronous step is still running.
  if (old_pending != TAV_STATE_VOID_PENDING && element->last_return == TAV_STATE_CHANGE_ASYNC && old_next > current) {
    // For example at READY with the step to PAUSED pending, a request for PLAYING only moves the
    // pending target; continue_state later walks PAUSED to PLAYING.
    if (state >= old_next) {
      // The running asynchronous step goes on to the new target.
      element->pending_state = state;
      TAV_OBJECT_UNLOCK (element);
      TAV_STATE_UNLOCK (element);
      return TAV_STATE_CHANGE_ASYNC;
    }
    // Going back down: start from the state the element was entering.
    current = old_next;
    // A lower request, such as READY, treats the element as already in the state it was entering
    // and walks down from there.
    element->current_state = current;
  }
  element->pending_state = state;
  // Voids any continuation queued before this call.
  element->state_cookie++;
  TAV_OBJECT_UNLOCK (element);
  TAV_CAT_DEBUG_OBJECT (tav_cat_states, element, "set_state %s -> %s", tav_state_get_name (current), tav_state_get_name (state));
  // Runs under the state lock only; run_steps takes the object lock for each field update.
  TavStateChangeReturn ret = run_steps (element, current, state);
  TAV_STATE_UNLOCK (element);
  return ret;
}

TavStateChangeReturn tav_element_set_state (TavElement *element, TavState state)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element), TAV_STATE_CHANGE_FAILURE);
  // VOID_PENDING is not a valid target.
  g_return_val_if_fail (state >= TAV_STATE_NULL && state <= TAV_STATE_PLAYING, TAV_STATE_CHANGE_FAILURE);
  return TAV_ELEMENT_GET_CLASS (element)->set_state (element, state);
}

static TavStateChangeReturn element_get_state_func (TavElement *element, TavState *state, TavState *pending, TavClockTime timeout)
{
  TAV_OBJECT_LOCK (element);
  TavStateChangeReturn ret = element->last_return;
  // A timeout of 0 never waits; TAV_CLOCK_TIME_NONE waits with no deadline.
  if (ret == TAV_STATE_CHANGE_ASYNC && timeout != 0) {
    // g_get_monotonic_time counts microseconds, so dividing by 1000 treats the timeout as
    // nanoseconds.
    gint64 end = timeout == TAV_CLOCK_TIME_NONE ? 0 : g_get_monotonic_time () + (gint64) (timeout / 1000);
    while (element->last_return == TAV_STATE_CHANGE_ASYNC) {
      // The loop absorbs spurious wakeups; on a timed-out wait it leaves with ASYNC still in ret.
      if (timeout == TAV_CLOCK_TIME_NONE) {
        g_cond_wait (&element->state_cond, TAV_OBJECT_GET_LOCK (element));
      } else if (!g_cond_wait_until (&element->state_cond, TAV_OBJECT_GET_LOCK (element), end)) {
        break;
      }
    }
    ret = element->last_return;
  }
  if (state)
    *state = element->current_state;
  // Pending is reported only while a change is still asynchronous.
  if (pending)
    *pending = ret == TAV_STATE_CHANGE_ASYNC ? element->pending_state : TAV_STATE_VOID_PENDING;
  TAV_OBJECT_UNLOCK (element);
  return ret;
}

TavStateChangeReturn tav_element_get_state (TavElement *element, TavState *state, TavState *pending, TavClockTime timeout)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element), TAV_STATE_CHANGE_FAILURE);
  return TAV_ELEMENT_GET_CLASS (element)->get_state (element, state, pending, timeout);
}

TavStateChangeReturn tav_element_continue_state (TavElement *element, TavStateChangeReturn ret)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element), TAV_STATE_CHANGE_FAILURE);
  TAV_STATE_LOCK (element);
  TAV_OBJECT_LOCK (element);
  // Does nothing unless an asynchronous step is running; it returns the current result.
  if (element->last_return != TAV_STATE_CHANGE_ASYNC || element->next_state == TAV_STATE_VOID_PENDING) {
    TavStateChangeReturn r = element->last_return;
    TAV_OBJECT_UNLOCK (element);
    TAV_STATE_UNLOCK (element);
    return r;
  }
  // A failed completion ends the change and wakes waiters.
  if (ret == TAV_STATE_CHANGE_FAILURE) {
    element->last_return = TAV_STATE_CHANGE_FAILURE;
    element->next_state = TAV_STATE_VOID_PENDING;
    element->pending_state = TAV_STATE_VOID_PENDING;
    g_cond_broadcast (&element->state_cond);
    TAV_OBJECT_UNLOCK (element);
    TAV_STATE_UNLOCK (element);
    return TAV_STATE_CHANGE_FAILURE;
  }
  TavState old = element->current_state, next = element->next_state, pending = element->pending_state;
  // The change is done when the completed step was the last one.
  bool done = pending == next || pending == TAV_STATE_VOID_PENDING;
  element->current_state = next;
  if (done) {
    element->next_state = TAV_STATE_VOID_PENDING;
    element->pending_state = TAV_STATE_VOID_PENDING;
    // NO_PREROLL from the element is kept as the final result; anything else becomes SUCCESS.
    element->last_return = ret == TAV_STATE_CHANGE_NO_PREROLL ? ret : TAV_STATE_CHANGE_SUCCESS;
  }
  TAV_OBJECT_UNLOCK (element);
  // The message is posted with the object lock released.
  post_state_changed (element, old, next, done ? TAV_STATE_VOID_PENDING : pending);
  TavStateChangeReturn result = element->last_return;
  if (!done) {
    // Walks the remaining steps; a new ASYNC or FAILURE returns at once, without async-done.
    result = run_steps (element, next, pending);
    if (result == TAV_STATE_CHANGE_ASYNC || result == TAV_STATE_CHANGE_FAILURE) {
      TAV_STATE_UNLOCK (element);
      return result;
    }
  } else {
    TAV_OBJECT_LOCK (element);
    g_cond_broadcast (&element->state_cond);
    TAV_OBJECT_UNLOCK (element);
  }
  // async-done is posted only when the whole change has finished, whether in this step or in the
  // steps above.
  tav_element_post_message (element, tav_message_new_async_done (TAV_OBJECT (element), TAV_CLOCK_TIME_NONE));
  TAV_STATE_UNLOCK (element);
  return result;
}

static void continuation_run (gpointer data, gpointer)
{
  auto *c = (Continuation *) data;
  TavElement *element = c->element;
  TAV_STATE_LOCK (element);
  TAV_OBJECT_LOCK (element);
  // The cookie check drops continuations queued before a later set_state.
  bool valid = element->state_cookie == c->cookie;
  TAV_OBJECT_UNLOCK (element);
  if (valid)
    tav_element_continue_state (element, c->ret);
  TAV_STATE_UNLOCK (element);
  g_object_unref (element);
  delete c;
}

void tav::element_continue_async (TavElement *element, TavStateChangeReturn ret)
{
  TAV_OBJECT_LOCK (element);
  // The element reference and cookie are taken under one lock, so the cookie belongs to that
  // moment.
  auto *c = new Continuation { (TavElement *) g_object_ref (element), element->state_cookie, ret };
  TAV_OBJECT_UNLOCK (element);
  tav::pool_push (continuation_run, c);
}

void tav_element_abort_state (TavElement *element)
{
  g_return_if_fail (TAV_IS_ELEMENT (element));
  TAV_OBJECT_LOCK (element);
  // Failing the running asynchronous change wakes get_state waiters; the next set_state clears the
  // failure.
  if (element->last_return == TAV_STATE_CHANGE_ASYNC && element->pending_state != TAV_STATE_VOID_PENDING) {
    element->last_return = TAV_STATE_CHANGE_FAILURE;
    g_cond_broadcast (&element->state_cond);
  }
  TAV_OBJECT_UNLOCK (element);
}

void tav_element_lost_state (TavElement *element)
{
  g_return_if_fail (TAV_IS_ELEMENT (element));
  TAV_OBJECT_LOCK (element);
  // Only an element settled at PAUSED or above, with no pending change and no failure, can lose
  // its state.
  if (element->pending_state != TAV_STATE_VOID_PENDING || element->last_return == TAV_STATE_CHANGE_FAILURE ||
      element->current_state < TAV_STATE_PAUSED) {
    TAV_OBJECT_UNLOCK (element);
    return;
  }
  TavState old = element->current_state;
  // Drops to PAUSED with an asynchronous step toward the old state; from PLAYING, continue_state
  // then commits PAUSED and walks back to PLAYING.
  element->current_state = TAV_STATE_PAUSED;
  element->next_state = TAV_STATE_PAUSED;
  element->pending_state = old;
  element->last_return = TAV_STATE_CHANGE_ASYNC;
  TAV_OBJECT_UNLOCK (element);
  post_state_changed (element, old, TAV_STATE_PAUSED, old);
}

gboolean tav_element_set_locked_state (TavElement *element, gboolean locked_state)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element), FALSE);
  TAV_OBJECT_LOCK (element);
  gboolean old = TAV_OBJECT_FLAG_IS_SET (element, TAV_ELEMENT_FLAG_LOCKED_STATE);
  if (locked_state)
    TAV_OBJECT_FLAG_SET (element, TAV_ELEMENT_FLAG_LOCKED_STATE);
  else
    TAV_OBJECT_FLAG_UNSET (element, TAV_ELEMENT_FLAG_LOCKED_STATE);
  TAV_OBJECT_UNLOCK (element);
  // TRUE only when the flag actually changed.
  return old != locked_state;
}

gboolean tav_element_is_locked_state (TavElement *element)
{
  TAV_OBJECT_LOCK (element);
  gboolean r = TAV_OBJECT_FLAG_IS_SET (element, TAV_ELEMENT_FLAG_LOCKED_STATE);
  // Reads the LOCKED_STATE flag under the object lock.
  TAV_OBJECT_UNLOCK (element);
  return r;
}

gboolean tav_element_sync_state_with_parent (TavElement *element)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element), FALSE);
  TavObject *parent = tav_object_get_parent (TAV_OBJECT (element));
  if (!parent || !TAV_IS_ELEMENT (parent)) {
    if (parent) g_object_unref (parent);
    return FALSE;
  }
  TavElement *p = TAV_ELEMENT (parent);
  TAV_OBJECT_LOCK (p);
  // Follows the parent's pending target when it has one, else its current state.
  TavState target = p->pending_state != TAV_STATE_VOID_PENDING ? p->pending_state : p->current_state;
  TAV_OBJECT_UNLOCK (p);
  g_object_unref (parent);
  return tav_element_set_state (element, target) != TAV_STATE_CHANGE_FAILURE;
}

TavStateChangeReturn tav_element_change_state (TavElement *element, TavStateChange transition)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element), TAV_STATE_CHANGE_FAILURE);
  // READY_TO_PAUSED activates sink pads then source pads; PAUSED_TO_READY deactivates all pads.
  // Every transition reports SUCCESS.
  switch (transition) {
    case TAV_STATE_CHANGE_READY_TO_PAUSED: {
      // Sink pads first, so that nothing is pushed into an inactive pad.
      GList *pads = tav_element_list_sink_pads (element);
      for (GList *l = pads; l; l = l->next)
        tav_pad_set_active ((TavPad *) l->data, TRUE);
      g_list_free_full (pads, g_object_unref);
      pads = tav_element_list_src_pads (element);
      for (GList *l = pads; l; l = l->next)
        tav_pad_set_active ((TavPad *) l->data, TRUE);
      g_list_free_full (pads, g_object_unref);
      break;
    }
    case TAV_STATE_CHANGE_PAUSED_TO_READY: {
      GList *pads = tav_element_list_pads (element);
      for (GList *l = pads; l; l = l->next)
        tav_pad_set_active ((TavPad *) l->data, FALSE);
      g_list_free_full (pads, g_object_unref);
      break;
    }
    default:
      break;
  }
  return TAV_STATE_CHANGE_SUCCESS;
}

// Returns the live field of the element's private data.
gboolean tav::element_is_live (TavElement *element) { return priv (element)->live; }

/* ---- bus and messages ---- */

static void element_set_bus_func (TavElement *element, TavBus *bus)
{
  TAV_OBJECT_LOCK (element);
  TavBus *old = element->bus;
  // The element keeps its own reference; NULL clears the bus.
  element->bus = bus ? (TavBus *) g_object_ref (bus) : NULL;
  TAV_OBJECT_UNLOCK (element);
  if (old)
    g_object_unref (old);
}

void tav_element_set_bus (TavElement *element, TavBus *bus)
{
  g_return_if_fail (TAV_IS_ELEMENT (element));
  TAV_ELEMENT_GET_CLASS (element)->set_bus (element, bus);
}

TavBus *tav_element_get_bus (TavElement *element)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element), NULL);
  TAV_OBJECT_LOCK (element);
  TavBus *bus = element->bus ? (TavBus *) g_object_ref (element->bus) : NULL;
  TAV_OBJECT_UNLOCK (element);
  // The walk goes up through parents until one has a bus; the result is a new reference or NULL.
  if (!bus) {
    // Children use the bus of the bin above them.
    TavObject *parent = tav_object_get_parent (TAV_OBJECT (element));
    if (parent && TAV_IS_ELEMENT (parent))
      bus = tav_element_get_bus (TAV_ELEMENT (parent));
    if (parent)
      g_object_unref (parent);
  }
  return bus;
}

static gboolean element_post_message_func (TavElement *element, TavMessage *message)
{
  TavObject *parent = tav_object_get_parent (TAV_OBJECT (element));
  // A bin parent takes the message, and TRUE is returned without posting to any bus here.
  if (parent && TAV_IS_BIN (parent)) {
    tav::bin_handle_child_message (TAV_BIN (parent), message);
    g_object_unref (parent);
    return TRUE;
  }
  if (parent)
    g_object_unref (parent);
  TAV_OBJECT_LOCK (element);
  TavBus *bus = element->bus ? (TavBus *) g_object_ref (element->bus) : NULL;
  TAV_OBJECT_UNLOCK (element);
  // With no parent bin and no bus the message is dropped and FALSE returned.
  if (!bus) {
    tav_message_unref (message);
    return FALSE;
  }
  gboolean ok = tav_bus_post (bus, message);
  g_object_unref (bus);
  return ok;
}

gboolean tav_element_post_message (TavElement *element, TavMessage *message)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element), FALSE);
  g_return_val_if_fail (TAV_IS_MESSAGE (message), FALSE);
  return TAV_ELEMENT_GET_CLASS (element)->post_message (element, message);
}

gchar *_tav_element_error_printf (const gchar *format, ...)
{
  // A NULL format gives NULL.
  if (format == NULL)
    return NULL;
  va_list args;
  va_start (args, format);
  gchar *text = g_strdup_vprintf (format, args);
  va_end (args);
  return text;
}

void tav_element_message_full (TavElement *element, TavMessageType type, GQuark domain, gint code,
    gchar *text, gchar *debug, const gchar *file, const gchar *function, gint line)
{
  g_return_if_fail (TAV_IS_ELEMENT (element));
  // Takes ownership of text and debug; empty text is replaced by a default chosen from the error
  // domain.
  if (text == NULL || *text == '\0') {
    g_free (text);
    text = g_strdup (domain == TAV_STREAM_ERROR ? "Internal data stream error." :
        domain == TAV_RESOURCE_ERROR ? "A resource failed." : domain == TAV_LIBRARY_ERROR ? "A library failed." :
        "An element failed.");
  }
  gchar *path = tav_object_get_path_string (TAV_OBJECT (element));
  const gchar *base = file ? strrchr (file, '/') : NULL;
  // Keeps only the part after the last "/" of the file path.
  base = base ? base + 1 : file;
  gchar *full_debug = g_strdup_printf ("%s(%d): %s (): %s%s%s", base ? base : "", line, function ? function : "", path,
      debug ? ":\n" : "", debug ? debug : "");
  // The log level follows the message type; anything but error or warning logs at info.
  TavDebugLevel level = type == TAV_MESSAGE_ERROR ? TAV_LEVEL_ERROR : type == TAV_MESSAGE_WARNING ? TAV_LEVEL_WARNING : TAV_LEVEL_INFO;
  TAV_CAT_LEVEL_LOG (tav_cat_core, level, element, "%s (%s)", text, full_debug);
  GError *error = g_error_new_literal (domain, code, text);
  TavMessage *message;
  if (type == TAV_MESSAGE_ERROR)
    message = tav_message_new_error (TAV_OBJECT (element), error, full_debug);
  else if (type == TAV_MESSAGE_WARNING)
    message = tav_message_new_warning (TAV_OBJECT (element), error, full_debug);
  else
    message = tav_message_new_info (TAV_OBJECT (element), error, full_debug);
  g_error_free (error);
  g_free (path);
  g_free (full_debug);
  g_free (text);
  g_free (debug);
  // Posted last, after every local string has been freed.
  tav_element_post_message (element, message);
}

/* ---- events and queries ---- */

static gboolean element_send_event_func (TavElement *element, TavEvent *event)
{
  // Events that travel only upstream go to sink pads; all others, including those that go both
  // ways, go to source pads.
  bool upstream = tav_event_type_is_upstream (TAV_EVENT_TYPE (event)) && !tav_event_type_is_downstream (TAV_EVENT_TYPE (event));
  GList *pads = upstream ? tav_element_list_sink_pads (element) : tav_element_list_src_pads (element);
  gboolean result = FALSE;
  // Each pad gets its own reference; the result is TRUE if any pad accepted the event.
  for (GList *l = pads; l; l = l->next)
    result |= tav_pad_push_event ((TavPad *) l->data, tav_event_ref (event));
  g_list_free_full (pads, g_object_unref);
  // The caller's reference is consumed.
  tav_event_unref (event);
  return result;
}

gboolean tav_element_send_event (TavElement *element, TavEvent *event)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element) && TAV_IS_EVENT (event), FALSE);
  return TAV_ELEMENT_GET_CLASS (element)->send_event (element, event);
}

static gboolean element_query_func (TavElement *element, TavQuery *query)
{
  // Sinks ask upstream; everything else asks downstream.
  GList *pads = tav_element_list_src_pads (element);
  // Falls back to sink pads only when the element has no source pads.
  if (!pads)
    pads = tav_element_list_sink_pads (element);
  gboolean result = FALSE;
  // Stops at the first peer that answers.
  for (GList *l = pads; l && !result; l = l->next)
    result = tav_pad_peer_query ((TavPad *) l->data, query);
  g_list_free_full (pads, g_object_unref);
  return result;
}

gboolean tav_element_query (TavElement *element, TavQuery *query)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element) && TAV_IS_QUERY (query), FALSE);
  return TAV_ELEMENT_GET_CLASS (element)->query (element, query);
}

gboolean tav_element_query_position (TavElement *element, TavFormat format, gint64 *cur)
{
  TavQuery *q = tav_query_new_position (format);
  gboolean ok = tav_element_query (element, q);
  // cur is written only when the query succeeded.
  if (ok)
    tav_query_parse_position (q, NULL, cur);
  tav_query_unref (q);
  return ok;
}

gboolean tav_element_query_duration (TavElement *element, TavFormat format, gint64 *duration)
{
  TavQuery *q = tav_query_new_duration (format);
  gboolean ok = tav_element_query (element, q);
  if (ok)
    tav_query_parse_duration (q, NULL, duration);
  tav_query_unref (q);
  return ok;
}

/* ---- clock ---- */

static gboolean element_set_clock_func (TavElement *element, TavClock *clock)
{
  TAV_OBJECT_LOCK (element);
  TavClock *old = element->clock;
  // The element keeps its own reference; NULL clears the clock.
  element->clock = clock ? (TavClock *) g_object_ref (clock) : NULL;
  TAV_OBJECT_UNLOCK (element);
  if (old)
    g_object_unref (old);
  return TRUE;
}

gboolean tav_element_set_clock (TavElement *element, TavClock *clock)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element), FALSE);
  return TAV_ELEMENT_GET_CLASS (element)->set_clock (element, clock);
}

TavClock *tav_element_get_clock (TavElement *element)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element), NULL);
  TAV_OBJECT_LOCK (element);
  TavClock *clock = element->clock ? (TavClock *) g_object_ref (element->clock) : NULL;
  TAV_OBJECT_UNLOCK (element);
  return clock;
}

TavClock *tav_element_provide_clock (TavElement *element)
{
  TavElementClass *klass = TAV_ELEMENT_GET_CLASS (element);
  return klass->provide_clock ? klass->provide_clock (element) : NULL;
}

void tav_element_set_base_time (TavElement *element, TavClockTime time)
{
  // Both base-time accessors go through tav::locked_set and tav::locked_get.
  tav::locked_set (element, element->base_time, (TavClockTimeDiff) time);
}

TavClockTime tav_element_get_base_time (TavElement *element)
{
  return (TavClockTime) tav::locked_get (element, element->base_time);
}

void tav_element_set_start_time (TavElement *element, TavClockTime time)
{
  tav::locked_set (element, element->start_time, time);
}

TavClockTime tav_element_get_start_time (TavElement *element)
{
  return tav::locked_get (element, element->start_time);
}

TavClockTime tav_element_get_current_running_time (TavElement *element)
{
  TavClock *clock = tav_element_get_clock (element);
  // With no clock there is no running time.
  if (!clock)
    return TAV_CLOCK_TIME_NONE;
  TavClockTime now = tav_clock_get_time (clock);
  g_object_unref (clock);
  TavClockTime base = tav_element_get_base_time (element);
  // Clock time minus base time, clamped to 0 when the clock is behind the base.
  return now > base ? now - base : 0;
}

TavElementFactory *tav_element_get_factory (TavElement *element)
{
  g_return_val_if_fail (TAV_IS_ELEMENT (element), NULL);
  // A factory set on the instance wins over the class's.
  if (priv (element)->factory)
    return priv (element)->factory;
  return TAV_ELEMENT_GET_CLASS (element)->elementfactory;
}

void tav::element_set_factory (TavElement *element, TavElementFactory *factory) { priv (element)->factory = factory; }
