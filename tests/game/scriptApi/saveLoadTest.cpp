// The save folder of game scripts: saveload.getSaveLoadPath under the XDG data home, the folder
// kept for the run, "Saves" without a data home, and the names that are refused.
#include <saveLoad.h>
#include <bindSquirrel/sqTestUtil.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace
{
class SaveFolder : public SqTest
{
protected:
  std::string oldDataHome;
  bool hadDataHome = false;

  void SetUp() override
  {
    SqTest::SetUp();
    const char *home = getenv("XDG_DATA_HOME");
    hadDataHome = home != nullptr;
    oldDataHome = home ? home : "";
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    forget_save_load_path();
    bind_saveload();
  }
  void TearDown() override
  {
    forget_save_load_path();
    if (hadDataHome)
      setenv("XDG_DATA_HOME", oldDataHome.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    SqTest::TearDown();
  }
  bool isFolder(const std::string &path)
  {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
};
} // namespace

TEST_F(SaveFolder, MakesTheFolderInTheDataHomeAndKeepsItForTheRun)
{
  EXPECT_EQ(s("saveload.getSaveLoadPath(\"demo\")"), dir + "/data/demo");
  EXPECT_TRUE(isFolder(dir + "/data/demo"));
  EXPECT_EQ(s("saveload.getSaveLoadPath(\"other\")"), dir + "/data/demo");
  EXPECT_FALSE(isFolder(dir + "/data/other"));
}

TEST_F(SaveFolder, AnExistingFolderIsNoError)
{
  ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/data/demo").c_str(), 0755), 0);
  EXPECT_EQ(s("saveload.getSaveLoadPath(\"demo\")"), dir + "/data/demo");
}

// A data home that cannot be made: "Saves" in the current folder, without the name.
TEST_F(SaveFolder, WithoutADataHomeTheFolderIsSaves)
{
  setenv("XDG_DATA_HOME", "/dev/null/data", 1);
  EXPECT_EQ(s("saveload.getSaveLoadPath(\"demo\")"), "Saves");
  EXPECT_TRUE(isFolder(dir + "/Saves"));
  EXPECT_FALSE(isFolder(dir + "/Saves/demo"));
}

// Names that would leave the data home, or name it itself, are refused and decide nothing.
TEST_F(SaveFolder, NamesOutsideTheDataHomeAreRefused)
{
  const char *const names[] = {"\"\"", "\"/\"", "\"\\\\\"", "\"..\"", "\".\"", "\"../up\"", "\"a/../..\"",
    "\"..\\\\up\"", "\"a/b\"", "\"/tmp/x\"", "null", "3", "[]"};
  for (const char *name : names)
    EXPECT_EQ(err(std::string("saveload.getSaveLoadPath(") + name + ")"), "Incorrect function argument") << name;
  EXPECT_EQ(s("saveload.getSaveLoadPath(\"demo..v2\")"), dir + "/data/demo..v2") << "nothing was cached before";
}
