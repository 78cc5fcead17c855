// Pipeline descriptions as a word list (the form a tool's command line
// gives): the input's NUL bytes separate the words. Any words give a
// pipeline, an error or both, built without hanging and released without
// leaks; each word is one token, whatever characters it holds.
#include <vector>

#include "../fuzz-check.h"
#include "../tavaro-setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_tavaro();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    words.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const gchar*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);

  GError* error = nullptr;
  TavElement* element = tav_parse_launchv(argv.data(), &error);
  fuzz::require(element != nullptr || error != nullptr, "no element comes with an error", input);
  if (element != nullptr) {
    g_object_ref_sink(element);
    g_object_unref(element);
  }
  g_clear_error(&error);

  // The first word, given as a name, is the element's name byte for byte
  // (unless it is quoted text, which is read as such).
  const std::string& word = words.front();
  bool quoted = word.size() >= 2 && word.front() == '"' && word.back() == '"';
  if (word.empty() || quoted) return 0;
  std::string name = "name=" + word;
  const gchar* named_argv[] = {"identity", name.c_str(), nullptr};
  element = tav_parse_launchv(named_argv, &error);
  fuzz::require(element != nullptr && error == nullptr, "an element takes any word as its name", word);
  g_object_ref_sink(element);
  gchar* got = tav_object_get_name(TAV_OBJECT(element));
  fuzz::require(word == got, "a word stays one token", word + "\n" + got);
  g_free(got);
  g_object_unref(element);
  return 0;
}
