// tav-dots-viewer: serves a directory of pipeline dot dumps as a live
// gallery in the browser.

#include <csignal>
#include <iostream>

#include "args.hpp"
#include "log.hpp"
#include "state.hpp"

int main(int argc, char** argv) {
  auto parsed = tav::parse_args(argc, argv);
  if (!parsed.args) return parsed.exit_status;
  std::signal(SIGPIPE, SIG_IGN);

  tav::install_log(parsed.args->verbose);

  int status = 0;
  auto dots = tav::TavDots::create(std::move(*parsed.args));
  if (!dots) {
    std::cerr << dots.error().report() << std::endl;
    status = 1;
  } else if (auto ran = dots.value()->run(); !ran) {
    std::cerr << ran.error().report() << std::endl;
    status = 1;
  }
  // Sessions, the watcher and the launch thread may still run; the process
  // ends here without waiting for them.
  tav::flush_log();
  std::_Exit(status);
}
