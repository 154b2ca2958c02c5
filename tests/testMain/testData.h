#pragma once
#include <stdlib.h>
#include <unistd.h>
#include <string>

// Fixtures beside the tests, in "data": OSTREL_TEST_DATA names the test's source folder, else
// the working folder (ctest runs the tests in their source folder).
inline std::string test_data_dir()
{
  const char *d = getenv("OSTREL_TEST_DATA");
  char cwd[4096];
  if (!d || !*d)
    d = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
  return std::string(d) + "/data";
}
