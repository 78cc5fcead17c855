#pragma once
// The web client's files, compiled into the program.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace tav {

/// One compiled-in file, as the generated table lists it.
struct AssetFile {
  const char* path;
  const char* begin;
  const char* end;
  const char* content_type;
};

// Defined by the generated asset table.
extern const AssetFile* const kAssetFiles;
extern const std::size_t kAssetCount;
extern const std::uint64_t kAssetsModified;

/// An asset table entry; the bytes stay where the program holds them.
struct Asset {
  std::string_view bytes;
  std::uint64_t modified = 0;
  std::string_view content_type;
};

using AssetTable = std::unordered_map<std::string_view, Asset>;

/// The table of every compiled-in file, keyed by its path below the web root.
AssetTable build_asset_table();

}  // namespace tav
