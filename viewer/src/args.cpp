/*
 * Parses the tav-dots-viewer command line with CLI11 into an Args record that starts from its
 * defaults. Help and version end the parse with status 0, and parse errors end it with status 2
 * after the message and help go to stderr. The optional directory and file are set only when
 * given. The dot-size limit is read in MiB and stored in bytes. debug_string renders the first six
 * fields in a fixed textual form.
 */
#include "args.hpp"

#include <CLI/CLI.hpp>
#include <iostream>

#include "log.hpp"

namespace tav {

namespace {

constexpr const char* kDescription =
    "Simple web server that watches a directory for Tavaro `*.dot` files in a "
    "local path and serves them as a web page allowing you to browse them "
    "easily";

std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

std::string optional_debug(const std::optional<std::string>& v) {
  // Gives Some("x") for a value and None for an empty optional, the form args_test expects.
  return v ? "Some(" + in_quotes(*v) + ")" : "None";
}

}  // namespace

ParsedArgs parse_args(int argc, const char* const* argv) {
  Args args;
  std::string dotdir;
  std::string dot_file;

  CLI::App app{kDescription, "tav-dots-viewer"};
  app.set_version_flag("-V,--version",
                       std::string("tav-dots-viewer ") + TAV_DOTS_VIEWER_VERSION);
  app.footer(log_help());
  // On a parse error the full help is printed after the message.
  app.failure_message(CLI::FailureMessage::help);
  app.get_formatter()->column_width(30);

  app.add_option("-a,--address", args.address, "Server address")
      ->type_name("ADDRESS")
      ->capture_default_str();
  app.add_option("-p,--port", args.port, "Server port")
      ->type_name("PORT")
      ->capture_default_str();
  // The value is parsed into a plain string; the option's count later decides whether args.dotdir
  // is set, so an explicit empty value still sets it.
  auto* dotdir_opt =
      app.add_option("-d,--dotdir", dotdir, "Folder to monitor for new .dot files")
          ->type_name("DOTDIR");
  auto* dot_file_opt =
      app.add_option("DOT_FILE", dot_file,
                        "local .dot file to open, can be used to view  a specific `.dot` file")
          ->type_name("DOT_FILE");
  app.add_flag("-o,--open", args.open, "Opens the served page in the default web browser");
  app.add_flag("-v,--verbose", args.verbose, "");

  // The byte default is shown in MiB: 64 << 20 >> 20 = 64; the top of the range, 2^20 MiB, becomes
  // 2^40 bytes after the shift below, which fits in 64 bits.
  std::uint64_t max_dot_mib = args.max_dot_size >> 20;
  app.add_option("--max-dot-size", max_dot_mib,
                 "Larger .dot files are logged and skipped, in MiB")
      ->type_name("MIB")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 20))
      ->capture_default_str();
  app.add_option("--allow-host", args.allowed_hosts,
                 "Also accept pages served under this host name (repeatable)")
      ->type_name("NAME")
      ->take_all()
      ->allow_extra_args(false);
  app.add_option("--header-timeout", args.header_timeout,
                 "Seconds allowed for a request's headers and for an idle connection")
      ->type_name("SECONDS")
      ->check(CLI::Range(1u, 3600u))
      ->capture_default_str();
  app.add_option("--max-http-connections", args.max_http_connections,
                 "HTTP connections kept before the longest-waiting one is closed")
      ->type_name("N")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20))
      ->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // --help and --version: printed to standard output.
    app.exit(e);
    // No args with status 0 means the caller should exit without serving.
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& e) {
    // Both the error and the usage go to stderr.
    app.exit(e, std::cerr, std::cerr);
    return {std::nullopt, 2};
  }
  if (dotdir_opt->count() > 0) args.dotdir = dotdir;
  if (dot_file_opt->count() > 0) args.dot_file = dot_file;
  args.max_dot_size = max_dot_mib << 20;
  return {args, 0};
}

// Only the first six fields appear; the later settings are left out.
std::string debug_string(const Args& a) {
  return "Args { address: " + in_quotes(a.address) + ", port: " + std::to_string(a.port) +
         ", dotdir: " + optional_debug(a.dotdir) + ", dot_file: " + optional_debug(a.dot_file) +
         ", open: " + (a.open ? "true" : "false") + ", verbose: " + (a.verbose ? "true" : "false") +
         " }";
}

}  // namespace tav
