// Fuzz target: a request URI as a client sends it, mapped to the mount and
// stream it names. The path is a plain absolute path that maps to itself;
// a stream number is exactly what follows the mount's "/stream=".
#include "rtsp-headers.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require (bool holds, const char *what, const std::string &uri, const std::string &path)
{
  if (holds)
    return;
  fprintf (stderr, "request URI: %s\n%s\n%s\n", what, uri.c_str (), path.c_str ());
  abort ();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string uri ((const char *) data, size);
  std::string path = tav_rtsp::url_path (uri);
  require (!path.empty () && path[0] == '/', "the path is absolute", uri, path);
  require (path.find_first_of ("?#") == std::string::npos, "the path holds no query or fragment", uri, path);
  require (path == "/" || path.back () != '/', "the path has no trailing slash", uri, path);
  require (tav_rtsp::url_path (path) == path, "a path maps to itself", uri, path);

  std::string mount;
  int stream = -1;
  tav_rtsp::split_control (path, mount, stream);
  if (stream < 0) {
    require (mount == path, "without a stream the path is the mount", uri, path);
    return 0;
  }
  require (stream <= 9999, "a stream number has at most four digits", uri, path);
  std::string prefix = (mount == "/" ? std::string () : mount) + "/stream=";
  require (path.compare (0, prefix.size (), prefix) == 0, "the mount and \"/stream=\" start the path", uri, path);
  std::string digits = path.substr (prefix.size ());
  require (!digits.empty () && digits.find_first_not_of ("0123456789") == std::string::npos &&
          std::stoi (digits) == stream, "the stream is the number after the mount", uri, path);
  return 0;
}
