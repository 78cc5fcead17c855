#pragma once
// Changes of the dot directory turned into messages for the viewers.

#include <memory>

#include "error.hpp"
#include "watcher.hpp"

namespace tav {

struct TavDots;

/// Starts the watcher on the dot directory and stores it in the state.
Status watch_dots(const std::shared_ptr<TavDots>& dots);

/// Turns one watcher delivery into NewDot or DotRemoved messages.
void handle_watch_event(TavDots& dots, const WatchEvent& event);

}  // namespace tav
