// tav-dots-viewer: serves a directory of pipeline dot dumps as a live
// gallery in the browser.
//
// The wiring: the shared state (dot directory, instance lock) → the watcher
// that feeds open pages → either a hand-off of the dot file to the instance
// that holds the lock, or the server with its workers, plus the delayed
// browser launch when a file or --open was given.

#include <sys/resource.h>

#include <csignal>
#include <iostream>

#include "args.hpp"
#include "browser.hpp"
#include "dot_watch.hpp"
#include "instance_lock.hpp"
#include "log.hpp"
#include "server.hpp"
#include "state.hpp"

namespace {

/// Every connection and dot file needs a descriptor: take all the system
/// allows this process.
void raise_descriptor_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

tav::Status serve(const std::shared_ptr<tav::TavDots>& dots) {
  const tav::Args& args = dots->args;
  auto handed = tav::hand_off_to_running_instance(dots->instance, args, dots->http_address);
  if (!handed) return handed.error();
  if (handed.value()) return tav::success();

  std::string bind_text = args.address + ":" + std::to_string(args.port);
  tav::log().info("Starting server on http://{}", bind_text);
  if (args.dot_file || args.open) tav::schedule_browser_launch(dots);

  tav::Server server(dots);
  auto bound = server.bind(args.address, args.port);
  if (!bound) return bound.error().context("Couldn't bind adresss");
  auto ran = server.run();
  if (!ran) return ran.error().context("Couldn't run server");
  return tav::success();
}

tav::Status start(tav::Args args) {
  auto dots = tav::TavDots::create(std::move(args));
  if (!dots) return dots.error();
  // Also in a process that only hands its file over.
  auto watching = tav::watch_dots(dots.value());
  if (!watching) return watching.error();
  return serve(dots.value());
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = tav::parse_args(argc, argv);
  if (!parsed.args) return parsed.exit_status;
  std::signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();
  tav::install_log(parsed.args->verbose);

  int status = 0;
  if (auto ran = start(std::move(*parsed.args)); !ran) {
    std::cerr << ran.error().report() << std::endl;
    status = 1;
  }
  // Sessions, the watcher and the launch thread may still run; the process
  // ends here without waiting for them.
  tav::flush_log();
  std::_Exit(status);
}
