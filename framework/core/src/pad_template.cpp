// TavPadTemplate: the description of the pads an element class can have.
#include "priv.h"

// Registers the type as a child of TAV_TYPE_OBJECT and defines the parent class pointer that
// finalize chains up to.
G_DEFINE_TYPE (TavPadTemplate, tav_pad_template, TAV_TYPE_OBJECT)

static void tav_pad_template_finalize (GObject *object)
{
  TavPadTemplate *templ = TAV_PAD_TEMPLATE (object);
  g_free (templ->name_template);
  // The caps are released only when present.
  if (templ->caps)
    tav_caps_unref (templ->caps);
  G_OBJECT_CLASS (tav_pad_template_parent_class)->finalize (object);
}

static void tav_pad_template_class_init (TavPadTemplateClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tav_pad_template_finalize;
}

static void tav_pad_template_init (TavPadTemplate *) {}

TavPadTemplate *tav_pad_template_new_with_gtype (const gchar *name_template, TavPadDirection direction,
    TavPadPresence presence, TavCaps *caps, GType pad_type)
{
  g_return_val_if_fail (name_template != NULL && caps != NULL, NULL);
  // The template name is stored twice: once as the object's name and once as its own copy in
  // name_template.
  auto *templ = (TavPadTemplate *) g_object_new (TAV_TYPE_PAD_TEMPLATE, "name", name_template, NULL);
  templ->name_template = g_strdup (name_template);
  templ->direction = direction;
  templ->presence = presence;
  // Takes its own reference, and the caller keeps theirs.
  templ->caps = tav_caps_ref (caps);
  templ->pad_type = pad_type;
  return templ;
}

TavPadTemplate *tav_pad_template_new (const gchar *name_template, TavPadDirection direction,
    TavPadPresence presence, TavCaps *caps)
{
  return tav_pad_template_new_with_gtype (name_template, direction, presence, caps, TAV_TYPE_PAD);
}

TavPadTemplate *tav_static_pad_template_get (TavStaticPadTemplate *pad_template)
{
  // The caps come back with a reference that the new template references again, so it is dropped
  // after construction.
  TavCaps *caps = tav_static_caps_get (&pad_template->static_caps);
  TavPadTemplate *templ = tav_pad_template_new (pad_template->name_template, pad_template->direction,
      pad_template->presence, caps);
  tav_caps_unref (caps);
  return templ;
}

TavCaps *tav_pad_template_get_caps (TavPadTemplate *templ)
{
  g_return_val_if_fail (TAV_IS_PAD_TEMPLATE (templ), NULL);
  // Returns a new reference, which the caller must release.
  return tav_caps_ref (templ->caps);
}
