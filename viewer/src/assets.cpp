/*
 * Builds a path-keyed lookup table of the generated compiled-in files, whose views point at the
 * program's own bytes.
 */
#include "assets.hpp"

namespace tav {

AssetTable build_asset_table() {
  AssetTable table;
  table.reserve(kAssetCount);
  for (std::size_t i = 0; i < kAssetCount; ++i) {
    const AssetFile& f = kAssetFiles[i];
    table.emplace(f.path, Asset{std::string_view(f.begin, static_cast<std::size_t>(f.end - f.begin)),
                                kAssetsModified, f.content_type});
  }
  return table;
}

}  // namespace tav
