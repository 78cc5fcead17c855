/*
 * Builds a worker's App from the shared state, the compiled-in assets and the host names that
 * own_host_names derives.
 */
#include "app.hpp"

#include "host_names.hpp"
#include "state.hpp"

namespace tav {

App build_app(std::shared_ptr<TavDots> dots) {
  auto names = own_host_names(dots->args.allowed_hosts);
  return App{std::move(dots), build_asset_table(), std::move(names)};
}

}  // namespace tav
