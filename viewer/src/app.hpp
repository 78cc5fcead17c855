#pragma once
// What one HTTP worker serves with.

#include <memory>

#include "assets.hpp"

namespace tav {

struct TavDots;

/// The application of one worker: the asset table and the shared state.
struct App {
  std::shared_ptr<TavDots> dots;
  AssetTable assets;
};

/// Builds the application of one worker.
inline App build_app(std::shared_ptr<TavDots> dots) {
  return App{std::move(dots), build_asset_table()};
}

}  // namespace tav
