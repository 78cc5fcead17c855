// urisourcebin: the bytes at a URI on its "src" pad, from an avsrc inside.
#include "media-private.h"

namespace {

// source is the avsrc child. The bin's own "src" pad is a ghost pad that targets that child's
// "src" pad.
struct UriSourceBin {
  TavBin parent;
  TavElement *source;
};

struct UriSourceBinClass {
  TavBinClass parent_class;
};

enum { PROP_0, PROP_URI };

G_DEFINE_TYPE (UriSourceBin, uri_source_bin, TAV_TYPE_BIN)

TavStaticPadTemplate src_template = TAV_STATIC_PAD_TEMPLATE ("src", TAV_PAD_SRC, TAV_PAD_ALWAYS, TAV_STATIC_CAPS_ANY);

// The URI lives only on the avsrc child; this bin forwards sets to it and reads gets back from it.
void uri_source_bin_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  if (prop_id == PROP_URI)
    g_object_set_property (G_OBJECT (((UriSourceBin *) object)->source), "uri", value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

void uri_source_bin_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  if (prop_id == PROP_URI)
    g_object_get_property (G_OBJECT (((UriSourceBin *) object)->source), "uri", value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

void uri_source_bin_class_init (UriSourceBinClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = uri_source_bin_set_property;
  gobject_class->get_property = uri_source_bin_get_property;
  g_object_class_install_property (gobject_class, PROP_URI,
      g_param_spec_string ("uri", "URI", "The URI to read (file:// or any URI libavformat opens)", NULL,
          (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  TavElementClass *element_class = TAV_ELEMENT_CLASS (klass);
  tav_element_class_add_static_pad_template (element_class, &src_template);
  tav_element_class_set_static_metadata (element_class, "URI source bin", "Generic/Bin/Source",
      "The bytes at a URI", "Tavaro");
}

// tav_element_get_static_pad returns a reference, which is dropped once the ghost pad exists. The
// ghost pad takes its name and ANY caps from the class "src" template. The SOURCE flag marks the
// whole bin as a source.
void uri_source_bin_init (UriSourceBin *self)
{
  self->source = tav_element_factory_make ("avsrc", "source");
  tav_bin_add (TAV_BIN (self), self->source);
  TavPad *target = tav_element_get_static_pad (self->source, "src");
  TavPadTemplate *templ = tav_element_class_get_pad_template (TAV_ELEMENT_GET_CLASS (self), "src");
  tav_element_add_pad (TAV_ELEMENT (self), tav_ghost_pad_new_from_template ("src", target, templ));
  g_object_unref (target);
  TAV_OBJECT_FLAG_SET (self, TAV_ELEMENT_FLAG_SOURCE);
}

} // namespace

GType media::urisourcebin_get_type () { return uri_source_bin_get_type (); }
