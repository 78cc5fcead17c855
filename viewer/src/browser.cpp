/*
 * Opens the served page in a browser. encode_uri_component percent-encodes a file name for the
 * query string. open_browser spawns $BROWSER or xdg-open and waits up to three seconds.
 * open_dot_file copies a given dot file into the dot directory and builds the URL.
 * schedule_browser_launch runs that on a detached thread after one second and only logs errors;
 * the other functions return failures as ErrorReport values.
 */
#include "browser.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "dirs.hpp"
#include "dots.hpp"
#include "log.hpp"
#include "state.hpp"

extern char** environ;

namespace tav {

// Keeps letters, digits and -_.!~*'() and turns every other byte, including each byte of a
// multibyte UTF-8 character, into %XX in upper-case hex; for example "a b.dot" becomes
// "a%20b.dot".
std::string encode_uri_component(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.!~*'()").find(ch) != std::string_view::npos;
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

Status open_browser(const std::string& url) {
  const char* env = std::getenv("BROWSER");
  // An unset or empty BROWSER falls back to xdg-open; posix_spawnp looks the program up on PATH.
  std::string program = env && *env ? env : "xdg-open";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The browser must not inherit the listening sockets or the instance lock.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string arg0 = program;
  std::string arg1 = url;
  // posix_spawnp takes non-const char*, hence the local copies.
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid;
  int err = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    return ErrorReport(os_reason(err)).context("Could not start the browser `" + program + "`");
  }

  // A launcher such as xdg-open returns at once; a browser started directly
  // may keep running, which counts as success.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int status = 0;
  while (true) {
    // The child is polled without blocking, every 10 ms, until it exits or the deadline passes.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // A child still running at the deadline, or a waitpid error, counts as success; the detached
    // thread reaps the child later so it does not linger as a zombie.
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
      std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
      return success();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return success();
  std::string how = WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                      : "was killed by signal " + std::to_string(WTERMSIG(status));
  return ErrorReport("The browser `" + program + "` " + how);
}

Result<bool> open_dot_file(const Args& args, const std::string& http_address) {
  // False means there was nothing to open: no file was given and --open was not set.
  if (!args.dot_file && !args.open) return false;
  std::filesystem::path dir = args.dotdir ? std::filesystem::path(*args.dotdir) : default_dot_dir();

  std::string url = http_address;
  if (args.dot_file) {
    std::filesystem::path source(*args.dot_file);
    auto name = source.filename();
    // A path such as "dir/" or ".." gives no usable file name.
    if (name.empty() || name == "." || name == "..") {
      return ErrorReport("The .dot file path `" + *args.dot_file + "` has no file name");
    }
    if (!is_valid_utf8(name.native())) {
      return ErrorReport("The .dot file name of `" + *args.dot_file + "` is not valid Unicode");
    }
    auto destination = dir / name;
    log().info("Copying {} to {}", *args.dot_file, destination.string());
    std::error_code ec;
    // Opening a file that already lies in the dot directory needs no copy.
    bool same = std::filesystem::equivalent(source, destination, ec);
    if (!same) {
      ec.clear();
      std::filesystem::copy_file(source, destination,
                                 std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) return ErrorReport(os_reason(ec)).context("Failed to copy .dot file");
    }
    // The query carries the file's name only, since the copy now lies in the dot directory.
    url += "?pipeline=" + encode_uri_component(name.native());
  }
  log().info("Openning {}", url);
  auto opened = open_browser(url);
  if (!opened) return opened.error();
  return true;
}

Result<bool> open_dot_file(const TavDots& dots) {
  return open_dot_file(dots.args, dots.http_address);
}

void schedule_browser_launch(std::shared_ptr<TavDots> dots) {
  // Moving the shared pointer into the thread keeps the state alive until the thread finishes,
  // whatever the caller does.
  std::thread([dots = std::move(dots)] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto opened = open_dot_file(*dots);
    if (!opened) log().error("Error opening dot file: {}", opened.error().display());
  }).detach();
}

}  // namespace tav
