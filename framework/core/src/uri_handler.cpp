// TavURIHandler: the interface of elements that read or write a URI.
#include "priv.h"

G_DEFINE_INTERFACE (TavURIHandler, tav_uri_handler, G_TYPE_OBJECT)

static void tav_uri_handler_default_init (TavURIHandlerInterface *) {}

// The class's get_type slot is called with the handler's GType rather than the handler, so the
// answer belongs to the class. A class that leaves the slot empty reports TAV_URI_UNKNOWN.
TavURIType tav_uri_handler_get_uri_type (TavURIHandler *handler)
{
  TavURIHandlerInterface *iface = TAV_URI_HANDLER_GET_IFACE (handler);
  return iface->get_type ? iface->get_type (G_OBJECT_TYPE (handler)) : TAV_URI_UNKNOWN;
}

const gchar *const *tav_uri_handler_get_protocols (TavURIHandler *handler)
{
  TavURIHandlerInterface *iface = TAV_URI_HANDLER_GET_IFACE (handler);
  // The class is asked by GType here too. An empty slot gives NULL, not an empty list.
  return iface->get_protocols ? iface->get_protocols (G_OBJECT_TYPE (handler)) : NULL;
}

gchar *tav_uri_handler_get_uri (TavURIHandler *handler)
{
  TavURIHandlerInterface *iface = TAV_URI_HANDLER_GET_IFACE (handler);
  return iface->get_uri ? iface->get_uri (handler) : NULL;
}

gboolean tav_uri_handler_set_uri (TavURIHandler *handler, const gchar *uri, GError **error)
{
  TavURIHandlerInterface *iface = TAV_URI_HANDLER_GET_IFACE (handler);
  // An empty set_uri slot fails with an unsupported-protocol error instead of being skipped.
  if (!iface->set_uri) {
    g_set_error (error, TAV_URI_ERROR, TAV_URI_ERROR_UNSUPPORTED_PROTOCOL, "The handler cannot set URIs");
    return FALSE;
  }
  return iface->set_uri (handler, uri, error);
}
