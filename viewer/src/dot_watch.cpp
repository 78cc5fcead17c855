/*
 * Connects a directory watcher to the shared viewer state. watch_dots creates the watcher, starts
 * it on the dot directory and stores it in the state, and every event the watcher delivers goes to
 * handle_watch_event. That function logs watcher errors and root losses, and turns reports naming
 * dot files into NewDot messages, with the text read under the size limit from the arguments, or
 * DotRemoved messages for viewer clients. The callback holds a shared_ptr to the state, which
 * keeps the state alive while the watcher can still call it.
 */
#include "dot_watch.hpp"

#include <filesystem>
#include <system_error>

#include "log.hpp"
#include "protocol.hpp"
#include "state.hpp"

namespace tav {

Status watch_dots(const std::shared_ptr<TavDots>& dots) {
  auto watcher = DirWatcher::create([dots](const WatchEvent& event) {
    // Whatever one change costs, the watching goes on.
    try {
      handle_watch_event(*dots, event);
    } catch (const std::exception& e) {
      log().error("Could not handle a change of the dot directory: {}", e.what());
    }
  });
  if (!watcher) return watcher.error().context("Could not create dot_watcher");
  log().info("Watching dot files in {}", dots->tavdot_path.string());
  // The watcher is stored only after watch succeeds; on any earlier return it goes out of scope
  // here.
  auto watching = watcher.value()->watch(dots->tavdot_path);
  if (!watching) return watching.error();
  std::lock_guard lock(dots->dot_watcher_mutex);
  dots->dot_watcher = std::move(watcher.value());
  return success();
}

void handle_watch_event(TavDots& dots, const WatchEvent& event) {
  if (const auto* error = std::get_if<WatchError>(&event)) {
    log().error("watch error: {}", error->debug());
    return;
  }
  if (const auto* root = std::get_if<RootChange>(&event)) {
    if (root->present) {
      log().info("Watching dot files in {} again", dots.tavdot_path.string());
    } else {
      log().warn("Lost the dot directory {}; watching for it to come back",
                 dots.tavdot_path.string());
    }
    return;
  }
  // Neither an error nor a root change, so the variant holds a ChangeReport.
  const auto& report = std::get<ChangeReport>(event);
  // A new folder is reported once its watch is in place: from then on the
  // files renamed into it are seen as they come.
  if (report.kind == ChangeKind::Creation) {
    for (const auto& path : report.paths) {
      std::error_code error;
      if (std::filesystem::is_directory(path, error)) log().debug("Watching the new folder {}", path.string());
    }
  }
  bool any_dot = false;
  for (const auto& path : report.paths) any_dot = any_dot || is_dot_file(path);
  // Reports naming no dot file end here; after this only the Rename and Removal kinds send
  // anything, and any other kind does nothing more.
  if (!any_dot) return;

  if (report.kind == ChangeKind::Rename) {
    for (const auto& path : report.paths) {
      log().debug("File created: {}", path.string());
      if (!is_dot_file(path)) continue;
      auto name = dot_name(dots.tavdot_path, path);
      log().debug("Sending {}", name);
      // A file that cannot be read, being too large, not regular or not UTF-8, is logged and
      // skipped; the other paths of the same report still go out.
      auto text = read_text_file(path, dots.args.max_dot_size);
      if (!text) {
        log().error("Could not read file {}: {}", path.string(), text.error().display());
        continue;
      }
      send_to_clients(dots, encode_new_dot(name, text.value(), creation_time_ms(path)),
                      ClientType::Viewer);
    }
  } else if (report.kind == ChangeKind::Removal) {
    log().debug("File removed: {}", debug_paths(report.paths));
    for (const auto& path : report.paths) {
      log().debug("File removed: {}", path.string());
      if (!is_dot_file(path)) continue;
      // The removal text is built once per path and shared by pointer with every viewer client,
      // while the client list is held locked during the sends.
      std::lock_guard lock(dots.viewer_clients.mutex);
      auto text = std::make_shared<const std::string>(
          encode_dot_removed(dot_name(dots.tavdot_path, path), creation_time_ms(path)));
      for (const auto& client : dots.viewer_clients.handles) {
        log().debug("Sending {} to client: {}", *text, client.debug());
        client.send(text);
      }
    }
  }
}

}  // namespace tav
