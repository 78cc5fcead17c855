// What tav-dots-viewer sends a producer on its /snapshot/ channel: one
// request, "dump your pipelines", always the text {"type":"Snapshot"}.
#pragma once

#include <glib.h>

#include <string_view>

namespace tav {

// Whether the text of one frame from the viewer asks for dumps. The viewer
// writes the request compact and alone; white space around it is allowed,
// anything else is not that request.
inline bool viewer_asks_for_dumps (const gchar *text, gsize size)
{
  std::string_view frame (text, size);
  const std::string_view blanks = " \t\r\n";
  size_t start = frame.find_first_not_of (blanks);
  if (start == std::string_view::npos)
    return false;
  size_t end = frame.find_last_not_of (blanks);
  return frame.substr (start, end - start + 1) == R"({"type":"Snapshot"})";
}

} // namespace tav
