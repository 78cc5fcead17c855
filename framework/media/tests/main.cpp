/*
 * Test entry point: parses gtest flags, then runs all tests inside tav_init.
 */
#include <gtest/gtest.h>
#include <tav/tav.h>

int main (int argc, char **argv)
{
  ::testing::InitGoogleTest (&argc, argv);
  tav_init (&argc, &argv);
  int ret = RUN_ALL_TESTS ();
  tav_deinit ();
  return ret;
}
