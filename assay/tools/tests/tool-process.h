// Running a tool as a child process for black-box tests: its exit status
// and output, with a temporary directory for the files it reads and writes.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/wait.h>

#include <string>
#include <vector>

struct ToolResult {
  int status = -1000; // exit status as the shell sees it (0-255), or -signal
  std::string out;
  std::string err;
};

class ToolTempDir {
 public:
  ToolTempDir ()
  {
    gchar *dir = g_dir_make_tmp ("tav-tool-test-XXXXXX", nullptr);
    path = dir;
    g_free (dir);
  }
  ~ToolTempDir ()
  {
    for (const std::string &f : files ())
      g_unlink ((path + "/" + f).c_str ());
    g_rmdir (path.c_str ());
  }
  std::string write (const std::string &name, const std::string &contents) const
  {
    std::string file = path + "/" + name;
    g_file_set_contents (file.c_str (), contents.data (), (gssize) contents.size (), nullptr);
    return file;
  }
  std::vector<std::string> files () const
  {
    std::vector<std::string> names;
    GDir *dir = g_dir_open (path.c_str (), 0, nullptr);
    const gchar *name;
    while (dir != nullptr && (name = g_dir_read_name (dir)) != nullptr)
      names.push_back (name);
    if (dir != nullptr)
      g_dir_close (dir);
    return names;
  }
  std::string path;
};

// Runs `command` (searched in PATH) with this process's environment changed
// by `env` ("NAME=value" sets, a bare "NAME" unsets), killed after
// `timeout_s` seconds.
inline ToolResult
run_tool (const std::vector<std::string> &command, const std::vector<std::string> &env = {},
          int timeout_s = 60)
{
  std::vector<std::string> argv_s = { "timeout", "-s", "KILL", std::to_string (timeout_s) };
  argv_s.insert (argv_s.end (), command.begin (), command.end ());
  std::vector<gchar *> argv;
  for (std::string &a : argv_s)
    argv.push_back (a.data ());
  argv.push_back (nullptr);

  gchar **envp = g_get_environ ();
  for (const std::string &e : env) {
    size_t eq = e.find ('=');
    if (eq == std::string::npos)
      envp = g_environ_unsetenv (envp, e.c_str ());
    else
      envp = g_environ_setenv (envp, e.substr (0, eq).c_str (), e.substr (eq + 1).c_str (), TRUE);
  }
  ToolResult r;
  gchar *out = nullptr, *err = nullptr;
  gint wait_status = 0;
  GError *error = nullptr;
  if (!g_spawn_sync (nullptr, argv.data (), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                     &wait_status, &error)) {
    r.err = error->message;
    g_error_free (error);
  } else {
    r.status = WIFEXITED (wait_status) ? WEXITSTATUS (wait_status) : -WTERMSIG (wait_status);
  }
  g_strfreev (envp);
  r.out = out ? out : "";
  r.err += err ? err : "";
  g_free (out);
  g_free (err);
  return r;
}

inline bool
text_has (const std::string &text, const std::string &part)
{
  return text.find (part) != std::string::npos;
}
