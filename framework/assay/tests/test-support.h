// Shared set-up of the library tests: one initialisation of the core, the
// assay library and the faulty test elements, and a small pipeline runner.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

extern "C" {
#include <tav/assay/assay.h>
#include "assay-test-elements.h"
}

void assay_test_init ();

// Names of the issues in the runner's reports.
std::set<std::string> report_names (TavAssayRunner *runner);

struct RunOptions {
  TavAssayMediaDescriptor *descriptor = nullptr;
  int timeout_ms = 3000;
  int min_ms = 0;         // keep the main loop turning at least this long
  bool stop_on_done = true;        // the faulty source's "done" ends the run
  bool until_request_state = false; // only a scenario's request for NULL ends the run
  std::vector<std::string> *messages = nullptr; // filled with "issue: message" of each report
};

// Runs a pipeline description under a monitor to its end (end of stream, an
// error, a scenario's request for NULL, or the faulty source's "done"), then
// stops it. Returns the issue names found.
std::set<std::string> run_monitored (const char *description, const RunOptions &options = {});

// A temporary directory removed at the end of the test.
class TempDir {
 public:
  TempDir ();
  ~TempDir ();
  std::string path () const { return path_; }
  std::string write (const std::string &name, const std::string &contents) const;

 private:
  std::string path_;
};
