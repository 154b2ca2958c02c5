// Plain driver for the fuzz targets: `fuzz_replay <target> <folders or files>` runs every file
// of the folders (or files) given once, in name order, through the target. Used by the test
// suite to replay corpora and reproducers.
// In folders, files named by a 40-digit hash are left out: those are what fuzzing adds
// locally (kept out of git); committed inputs carry names of their own.
#include <stddef.h>
#include <stdint.h>
#include "replayMain.h"
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

static bool named_by_hash(const std::string &name)
{
  return name.size() == 40 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

int main(int argc, char **argv)
{
  namespace fs = std::filesystem;
  const FuzzReplayTarget *target = fuzz_replay_targets;
  while (target->name && (argc < 2 || strcmp(target->name, argv[1]) != 0))
    target++;
  if (!target->name)
  {
    fprintf(stderr, "usage: %s <target> <folders or files>; targets:", argv[0]);
    for (const FuzzReplayTarget *t = fuzz_replay_targets; t->name; t++)
      fprintf(stderr, " %s", t->name);
    fprintf(stderr, "\n");
    return 2;
  }
  // The target sees the program's arguments as a libFuzzer program would: the target's name is
  // not one of them.
  argv[1] = argv[0];
  argc--;
  argv++;
  if (target->initialize)
    target->initialize(&argc, &argv);
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++)
  {
    std::error_code ec;
    if (fs::is_directory(argv[i], ec))
    {
      for (const fs::directory_entry &e : fs::directory_iterator(argv[i]))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.' && !named_by_hash(e.path().filename().string()))
          files.push_back(e.path().string());
    }
    else if (fs::is_regular_file(argv[i], ec))
      files.push_back(argv[i]);
  }
  std::sort(files.begin(), files.end());
  if (files.empty())
  {
    fprintf(stderr, "no inputs\n");
    return 1;
  }
  for (const std::string &name : files)
  {
    std::ifstream in(name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fprintf(stderr, "%s (%zu bytes)\n", name.c_str(), bytes.size());
    // A copy of exactly the input's size, so that reads past its end are caught.
    uint8_t *copy = new uint8_t[bytes.size() ? bytes.size() : 1];
    std::copy(bytes.begin(), bytes.end(), copy);
    target->test_one_input(copy, bytes.size());
    delete[] copy;
  }
  printf("%zu inputs replayed\n", files.size());
  return 0;
}
