// test_level_write <game folder>: writes the generated test level and the files that run it.
#include "testLevelWriter.h"
#include <stdio.h>
#include <string>

int main(int argc, char **argv)
{
  if (argc != 2)
  {
    fprintf(stderr, "usage: test_level_write <game folder>\n");
    return 2;
  }
  TestLevelSpec spec;
  spec.withLensFlare = true;
  spec.withHumanoid = true;
  spec.withHeroine = true;
  spec.withLizardman = true;
  spec.withCrates = true;
  spec.withProps = true;
  if (!write_test_level(argv[1], spec))
  {
    fprintf(stderr, "test_level_write: cannot write the level into %s\n", argv[1]);
    return 1;
  }
  // The game folder shows the HDR effect in its full ("fake") mode.
  std::string settings = std::string(argv[1]) + "/settings.blk";
  FILE *f = fopen(settings.c_str(), "ab");
  if (!f || fputs("graphics{\n  useHdr:t=\"fake\"\n}\n", f) < 0 || fclose(f) != 0)
  {
    fprintf(stderr, "test_level_write: cannot write %s\n", settings.c_str());
    return 1;
  }
  return 0;
}
