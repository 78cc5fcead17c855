// What the two passes over a pipeline description share: the grammar
// (parse.cpp) collects elements into bins and the links between them; the
// linking pass (parse_links.cpp) makes those links once every element
// exists, since a link may name an element that comes later.
#pragma once

#include "priv.h"

#include <memory>
#include <tuple>
#include <utility>
#include <set>
#include <string>
#include <vector>

namespace tav::parse {

struct CapsUnref {
  void operator() (TavCaps *caps) const { tav_caps_unref (caps); }
};
using CapsPtr = std::unique_ptr<TavCaps, CapsUnref>;

struct ObjectUnref {
  void operator() (gpointer object) const { g_object_unref (object); }
};
using ElementPtr = std::unique_ptr<TavElement, ObjectUnref>;

// One end of a link: an element made here, an element named "name." (with
// its pad after the dot), or one that could not be made.
struct Target {
  TavElement *element = nullptr; // borrowed: owned by the bins
  std::string ref;                // element name for "name." references
  std::string pad;                // pad name, empty for any
  bool missing = false;           // an element that could not be made
  bool valid () const { return element || !ref.empty () || missing; }
};

struct LinkSpec {
  Target src, sink;
  CapsPtr caps; // the caps between the two "!" of "a ! caps ! b", or none
};

// The errors that still leave a pipeline: only the first is reported.
class Errors {
 public:
  ~Errors () { g_clear_error (&first_); }
  void record (gint code, const gchar *format, ...) G_GNUC_PRINTF (3, 4);
  // Keeps @error if it is the first, else frees it.
  void keep (GError *error);
  // The first error, handed to the caller.
  GError *take () { return std::exchange (first_, nullptr); }
  bool any () const { return first_ != nullptr; }

 private:
  GError *first_ = nullptr;
};

// Makes @links in order, inside @root; a link that names an element the
// bins @refused is left out.
void make_links (TavBin *root, std::vector<LinkSpec> &links, const std::set<TavElement *> &refused, Errors &errors);

} // namespace tav::parse
