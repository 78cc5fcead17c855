// TAV_DEBUG thresholds ("2,tav-pads:6,*bus*:log"): any list sets every
// category to a known level, the level written last for a category is the
// one it gets, and the log's lowest active threshold follows the categories.
#include "../fuzz-check.h"
#include "../tavaro-setup.h"

namespace {

std::string levels() {
  std::string out;
  for (GSList* l = tav_debug_get_all_categories(); l != nullptr; l = g_slist_delete_link(l, l)) {
    auto* category = static_cast<TavDebugCategory*>(l->data);
    out += std::string(tav_debug_category_get_name(category)) + ":" +
           std::to_string(tav_debug_category_get_threshold(category)) + " ";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_tavaro();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string list = fuzz::text(data, size);
  tav_debug_set_threshold_from_string(list.c_str(), TRUE);
  TavDebugLevel highest = TAV_LEVEL_NONE;
  for (GSList* l = tav_debug_get_all_categories(); l != nullptr; l = g_slist_delete_link(l, l)) {
    TavDebugLevel level = tav_debug_category_get_threshold(static_cast<TavDebugCategory*>(l->data));
    fuzz::require(level >= TAV_LEVEL_NONE && level <= TAV_LEVEL_MEMDUMP, "a threshold is a level", list);
    highest = MAX(highest, level);
  }
  fuzz::require(_tav_debug_min == highest, "the lowest active threshold is the highest category's", list);

  // The same list again sets the same levels; a category named after it
  // gets the level named.
  std::string first = levels();
  tav_debug_set_threshold_from_string(list.c_str(), TRUE);
  fuzz::require(levels() == first, "the same list sets the same levels", list);
  std::string more = list + ",tav-pads:trace";
  tav_debug_set_threshold_from_string(more.c_str(), TRUE);
  TavDebugCategory* pads = _tav_debug_get_category("tav-pads");
  fuzz::require(pads != nullptr && tav_debug_category_get_threshold(pads) == TAV_LEVEL_TRACE,
                "the level written last for a category holds", more);
  tav_debug_set_threshold_from_string("", TRUE);
  return 0;
}
