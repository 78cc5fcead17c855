// URIs and file names: the URI helpers agree with each other, a location
// put into a URI comes back out unchanged, a file name makes a file URI that
// names the same file again, and the file elements' URI handlers take what
// they can read and give back the URI they were set to.
#include <cstring>

#include "../fuzz-check.h"
#include "../tavaro-setup.h"

namespace {

std::string str(const gchar* s) { return s != nullptr ? s : "(null)"; }

// The helpers on any text taken as a URI.
void check_uri_helpers(const std::string& uri) {
  gchar* protocol = tav_uri_get_protocol(uri.c_str());
  fuzz::require(tav_uri_is_valid(uri.c_str()) == (protocol != nullptr), "a valid URI has a protocol", uri);
  if (protocol == nullptr) {
    fuzz::require(tav_uri_get_location(uri.c_str()) == nullptr, "an invalid URI has no location", uri);
    return;
  }
  gchar* lower = g_ascii_strdown(protocol, -1);
  fuzz::require(g_strcmp0(lower, protocol) == 0, "the protocol is lower case", uri);
  fuzz::require(tav_uri_protocol_is_valid(protocol), "the protocol is a valid one", uri);
  fuzz::require(tav_uri_has_protocol(uri.c_str(), protocol), "the URI has its protocol", uri);
  fuzz::require(g_ascii_strncasecmp(uri.c_str(), protocol, strlen(protocol)) == 0 && uri[strlen(protocol)] == ':',
                "the protocol starts the URI", uri);
  g_free(tav_uri_get_location(uri.c_str()));

  // Whatever follows "protocol:" as a location, built into a URI and read back.
  std::string location = uri.substr(strlen(protocol) + 1);
  gchar* built = tav_uri_construct(protocol, location.c_str());
  fuzz::require(built != nullptr && tav_uri_has_protocol(built, protocol), "a built URI has its protocol", uri);
  gchar* back = tav_uri_get_location(built);
  fuzz::require(back != nullptr && location == back, "a built URI gives back its location", location + "\n" + str(back));
  g_free(back);
  g_free(built);
  g_free(lower);
  g_free(protocol);
}

// A URI a file element was set to is the URI it gives back, with the file
// name it reads.
void check_file_handler(const gchar* factory, const std::string& uri) {
  TavElement* element = tav_element_factory_make(factory, nullptr);
  g_object_ref_sink(element);
  GError* error = nullptr;
  gboolean taken = tav_uri_handler_set_uri(TAV_URI_HANDLER(element), uri.c_str(), &error);
  gchar* file = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  fuzz::require(taken == (file != nullptr && tav_uri_has_protocol(uri.c_str(), "file")),
                "a file element takes exactly the file URIs that name a file", uri);
  fuzz::require(taken || error != nullptr, "a refused URI comes with an error", uri);
  g_clear_error(&error);
  if (taken) {
    gchar* location = nullptr;
    g_object_get(element, "location", &location, nullptr);
    fuzz::require(g_strcmp0(location, file) == 0, "the element reads the file the URI names", uri);
    g_free(location);
  }
  g_free(file);
  g_object_unref(element);
}

// A file name becomes a file URI naming the same file, which a file source
// takes and gives back unchanged.
void check_file_name(const std::string& name) {
  GError* error = nullptr;
  gchar* uri = tav_filename_to_uri(name.c_str(), &error);
  fuzz::require(uri != nullptr || error != nullptr, "a file name that makes no URI comes with an error", name);
  g_clear_error(&error);
  if (uri == nullptr) return;
  fuzz::require(tav_uri_has_protocol(uri, "file"), "a file name makes a file URI", name);
  gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
  fuzz::require(path != nullptr && g_path_is_absolute(path), "the URI names an absolute file", name + "\n" + uri);
  gchar* again = tav_filename_to_uri(path, nullptr);
  fuzz::require(g_strcmp0(again, uri) == 0, "the file the URI names makes the same URI", str(uri) + "\n" + str(again));

  TavElement* src = tav_element_make_from_uri(TAV_URI_SRC, uri, nullptr, nullptr);
  fuzz::require(src != nullptr, "a file URI makes a source", uri);
  g_object_ref_sink(src);
  gchar* given = tav_uri_handler_get_uri(TAV_URI_HANDLER(src));
  fuzz::require(g_strcmp0(given, uri) == 0, "the source gives back its URI", str(uri) + "\n" + str(given));
  g_free(given);
  g_object_unref(src);
  g_free(again);
  g_free(path);
  g_free(uri);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_tavaro();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input = fuzz::text(data, size);
  check_uri_helpers(input);
  check_file_handler("filesrc", input);
  check_file_handler("filesink", input);
  if (!input.empty()) check_file_name(input);

  // Only file URIs have a handler among the core's elements; anything else
  // (data:, http:) is refused with an error.
  gchar* file = g_filename_from_uri(input.c_str(), nullptr, nullptr);
  bool names_a_file = file != nullptr && tav_uri_has_protocol(input.c_str(), "file");
  g_free(file);
  GError* error = nullptr;
  TavElement* made = tav_element_make_from_uri(TAV_URI_SINK, input.c_str(), nullptr, &error);
  fuzz::require((made != nullptr) == names_a_file, "a sink is made exactly for a file URI", input);
  fuzz::require(made != nullptr || error != nullptr, "no sink comes with an error", input);
  if (made != nullptr) {
    g_object_ref_sink(made);
    g_object_unref(made);
  }
  g_clear_error(&error);
  return 0;
}
