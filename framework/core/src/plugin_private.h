// The fields of a plug-in, shared by the registry and the module loader.
#pragma once

#include "priv.h"

#include <gmodule.h>

struct _TavPlugin {
  TavObject object;
  gchar *name, *description, *version, *license, *source, *package, *origin, *release_date, *filename;
  GModule *module;
  gboolean loaded;
};
