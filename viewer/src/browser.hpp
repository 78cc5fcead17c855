#pragma once
// Opening the gallery in the user's browser, with a dot file copied into
// the dot directory first.

#include <memory>
#include <string>
#include <string_view>

#include "args.hpp"
#include "error.hpp"

namespace tav {

struct TavDots;

/// Percent-encodes everything but letters, digits and - _ . ! ~ * ' ( ).
std::string encode_uri_component(std::string_view text);

/// Opens `url` with $BROWSER when set, else xdg-open; the program gets the
/// URL as its only argument and no shell is involved.
Status open_browser(const std::string& url);

/// Copies the dot file (if any) into the dot directory of `args` and opens
/// its page: false when there is nothing to open.
Result<bool> open_dot_file(const Args& args, const std::string& http_address);
Result<bool> open_dot_file(const TavDots& dots);

/// Runs open_dot_file one second from now on a background thread.
void schedule_browser_launch(std::shared_ptr<TavDots> dots);

}  // namespace tav
