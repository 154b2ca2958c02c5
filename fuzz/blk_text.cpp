// Settings text, includes resolved inside a temporary folder that holds a few include files; the
// writer's text of what loads must load back into the same tree.
#include "blkWalk.h"
#include "fuzzCommon.h"
#include <string>
#include <sys/stat.h>

static std::string main_name;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  std::string dir = fuzz_temp_folder();
  auto put = [&](const char *name, const char *text) { fuzz_write_file((dir + "/" + name).c_str(), text, strlen(text)); };
  put("a.blk", "x:i=1\ninner{ include \"b.blk\" }\n");
  put("b.blk", "y:r=2.5; s:t=\"b\"\n");
  put("self.blk", "include \"self.blk\"\n");
  put("open.blk", "unclosed{ z:b=yes\n");
  mkdir((dir + "/sub").c_str(), 0755);
  put("sub/c.blk", "include \"../a.blk\"\nc:p3=1,2,3\n");
  main_name = dir + "/main.blk";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  // Odd sizes take the reporting path that goes on after an error.
  blk_bad_file_is_fatal = blk_type_conflict_is_fatal = !(size & 1);
  fuzz_guard([&] {
    DataBlock blk;
    if (blk.loadFromText((const char *)data, (int)size, main_name.c_str()))
    {
      fuzz_walk_block(blk);
      fuzz_text_round_trip(blk);
    }
  });
  return 0;
}
