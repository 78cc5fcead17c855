// For targets whose parser reads a file: one file in a temporary directory,
// rewritten with each input and removed when the process ends.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdint>
#include <cstdlib>

#include "fuzz-check.h"

namespace fuzz {

class InputFile {
 public:
  // The file's path; made on first use, named `name` (its suffix may matter).
  static const gchar* path(const gchar* name) {
    gchar*& file = holder();
    if (file == nullptr) {
      gchar* dir = g_dir_make_tmp("tav-fuzz-XXXXXX", nullptr);
      file = g_build_filename(dir, name, nullptr);
      g_free(dir);
      std::atexit(remove);
    }
    return file;
  }

  static void write(const gchar* path, const std::uint8_t* data, std::size_t size) {
    if (!g_file_set_contents(path, reinterpret_cast<const gchar*>(data), static_cast<gssize>(size), nullptr))
      fail("writing the input file", path);
  }

 private:
  static gchar*& holder() {
    static gchar* file = nullptr;
    return file;
  }
  static void remove() {
    g_unlink(holder());
    gchar* dir = g_path_get_dirname(holder());
    g_rmdir(dir);
    g_free(dir);
  }
};

}  // namespace fuzz
