// The layout of a structure, shared by its field functions and its text form.
#pragma once

#include "priv.h"

namespace tav {

struct StructureField {
  GQuark name;
  GValue value;
};

// A name starts with a letter and holds letters, digits and "/-_.:+".
bool structure_name_is_valid (const gchar *name);

} // namespace tav

struct _TavStructure {
  GQuark name;
  std::vector<tav::StructureField> fields;
};
