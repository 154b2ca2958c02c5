// Script files (dofile, loadfile and the level load's sqstd_dofile) read through the engine's file
// layer: the mounted packed image first, then the search paths, then the name as given.
#include "sqTestUtil.h"
#include <ioSys/ost_vromfs.h>
#include <sqstdio.h>
#include <vromfsPack.h>
#include <fstream>

namespace
{
void write_text(const std::string &path, const std::string &text)
{
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Runs the file and answers the root slot `from` it sets (-1 when the file does not load).
int run_file(const char *name)
{
  HSQUIRRELVM vm = SquirrelVM::getVMPtr();
  sq_pushroottable(vm);
  bool ok = SQ_SUCCEEDED(sqstd_dofile(vm, name, SQFalse, SQFalse));
  sq_pop(vm, 1);
  if (!ok)
    return -1;
  SquirrelRef v = SquirrelVM::getRootTable().getValue("from");
  return v.isNull() ? -1 : int(v.toInt());
}
} // namespace

TEST_F(SqTest, ScriptFilesComeFromThePackThenTheSearchPaths)
{
  // loose files in a search path other than the working folder
  std::string loose = dir + "/loose/";
  write_text(loose + "scripts/both.nut", "::from <- 1");
  write_text(loose + "scripts/loose_only.nut", "::from <- 2");
  write_text(dir + "/cwd_only.nut", "::from <- 4");
  static std::string kept; // the search path list keeps the pointer
  kept = loose;
  add_base_path(kept.c_str());

  std::vector<VromfsPackEntry> entries = {{"scripts/both.nut", {}}, {"scripts/packed_only.nut", {}}};
  std::string packed_both = "::from <- 3", packed_only = "::from <- 5";
  entries[0].data.assign(packed_both.begin(), packed_both.end());
  entries[1].data.assign(packed_only.begin(), packed_only.end());
  std::vector<uint8_t> image;
  ASSERT_TRUE(vromfs_build_image(entries, true, image));
  VromfsImage *img = load_vromfs_from_mem(image.data(), int(image.size()));
  ASSERT_NE(img, nullptr);
  VromfsImage *prev = mount_vromfs(img);

  struct Case
  {
    const char *name;
    int from;
  } cases[] = {
    {"scripts/both.nut", 3},        // the pack wins over the loose copy
    {"scripts/Packed_Only.nut", 5}, // names in the pack ignore case
    {"scripts/loose_only.nut", 2},  // a search path
    {"cwd_only.nut", 4},            // the working folder
    {"scripts/none.nut", -1},
  };
  for (const Case &c : cases)
  {
    run("::from <- -1");
    EXPECT_EQ(run_file(c.name), c.from) << c.name;
  }
  // a script's own dofile goes the same way
  EXPECT_EQ(run("::dofile(\"scripts/packed_only.nut\"); return ::from").toInt(), 5);

  mount_vromfs(prev);
  free_vromfs_image(img);
}
