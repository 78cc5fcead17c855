#pragma once
// What one HTTP worker serves with.

#include <memory>
#include <string>
#include <vector>

#include "assets.hpp"

namespace tav {

struct TavDots;

/// The application of one worker: the asset table, the shared state, and
/// the names under which pages may open a WebSocket.
struct App {
  std::shared_ptr<TavDots> dots;
  AssetTable assets;
  std::vector<std::string> host_names;
};

/// Builds the application of one worker.
App build_app(std::shared_ptr<TavDots> dots);

}  // namespace tav
