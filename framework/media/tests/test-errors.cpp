// Damaged input: every run ends, with an error that says what is wrong or
// with what could be played and a warning; never a crash or a hang.
#include "media-test-support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

namespace {

std::string damaged_copy (const std::string &file, const std::string &how)
{
  std::ifstream in (mt::media_file (file), std::ios::binary);
  std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
  std::mt19937 random (7);
  if (how == "truncated") {
    bytes.resize (bytes.size () / 2);
  } else if (how == "garbage-middle") {
    // A tenth of the file, from its middle on, overwritten with noise.
    for (size_t i = bytes.size () / 2; i < bytes.size () / 2 + bytes.size () / 10; i++)
      bytes[i] = (char) random ();
  } else if (how == "all-garbage") {
    for (char &b : bytes)
      b = (char) random ();
  } else if (how == "empty") {
    bytes.clear ();
  }
  std::string path = mt::scratch_path (how + "." + file);
  std::ofstream (path, std::ios::binary) << bytes;
  return path;
}

struct Case {
  const char *file, *how;
  const char *error; // the error expected, or NULL when the run must end in end of stream
};

class Damaged : public ::testing::TestWithParam<Case> {};

TEST_P (Damaged, EndsWithAClearOutcome)
{
  const Case &c = GetParam ();
  std::string path = damaged_copy (c.file, c.how);
  mt::Run run = mt::play ("uridecodebin uri=" + mt::file_uri (path) + " ! fakesink name=out sync=false", 30);
  if (c.error) {
    ASSERT_FALSE (run.errors.empty ()) << "no error for " << c.how << " " << c.file;
    EXPECT_EQ (run.errors[0], c.error);
  } else {
    EXPECT_TRUE (run.errors.empty ()) << run.errors[0];
    EXPECT_TRUE (run.eos) << "the run must end";
    EXPECT_FALSE (run.streams["out"].pts.empty ()) << "what is intact still plays";
  }
}

const char *NOT_A_CONTAINER = "Could not determine the type of the stream.";

INSTANTIATE_TEST_SUITE_P (Files, Damaged,
    ::testing::Values (
        // MP4 keeps its index at the end: half a file cannot be read at all.
        Case { "mp4", "truncated", "Could not read the container: the stream is not valid." },
        Case { "mkv", "truncated", NULL }, Case { "ts", "truncated", NULL }, Case { "ogg", "truncated", NULL },
        Case { "webm", "truncated", NULL }, Case { "wav", "truncated", NULL },
        Case { "mp4", "garbage-middle", NULL }, Case { "mkv", "garbage-middle", NULL },
        Case { "ts", "garbage-middle", NULL }, Case { "ogg", "garbage-middle", NULL },
        Case { "wav", "all-garbage", NOT_A_CONTAINER }, Case { "wav", "empty", NOT_A_CONTAINER }),
    [] (const ::testing::TestParamInfo<Case> &info) {
      std::string name = std::string (info.param.how) + "_" + info.param.file;
      std::replace (name.begin (), name.end (), '-', '_');
      return name;
    });

} // namespace
