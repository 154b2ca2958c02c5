// The platform-service functions of game scripts: the answers, the constants, the argument
// checks, and the common save block on "common_save.blk" with its safe replacement.
#include <platformStubs.h>
#include "ostrelPaths.h"
#include <ioSys/ost_playerFiles.h>
#include <testMain/fileSaveTestUtil.h>
#include <bindSquirrel/sqTestUtil.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>

namespace
{
class PlatformStubs : public SqTest
{
protected:
  void SetUp() override
  {
    SqTest::SetUp();
    clear_base_paths(); // the test's folder alone: saves never reach the fixtures
    add_base_path("");
    set_player_data_folder(dir.c_str());
    get_global_save_block().reset();
    load_global_save(); // no file here: clears what an earlier test left
    register_platform_service_stubs();
  }
  // A new level: a fresh machine with the registration run again.
  void changeLevel()
  {
    shutdown_script_system();
    startScripts();
    register_platform_service_stubs();
  }
  std::string fileText(const std::string &name)
  {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return in ? ss.str() : "<missing>";
  }
  bool present(const std::string &name)
  {
    struct stat st;
    return stat((dir + "/" + name).c_str(), &st) == 0;
  }
};
} // namespace

TEST_F(PlatformStubs, QueriesAnswerYesWithoutSignInOrDevice)
{
  const char *const yes[] = {"x_is_user_signed_in()", "x_is_device_selected()", "x_enough_free_space()",
    "x_have_content_on_device()", "x_award_achievment(ACHIEVEMENT_EASYWALK)", "x_award_achievment(3.5)"};
  for (const char *call : yes)
  {
    EXPECT_EQ(s("typeof " + std::string(call)), "bool") << call;
    EXPECT_TRUE(b(call)) << call;
  }
  EXPECT_EQ(i("x_get_default_mode()"), 2);
  EXPECT_EQ(s("typeof x_get_content_list()"), "null");
  const char *const silent[] = {"x_set_user(1)", "x_set_user(0.5)", "x_enable_aa()", "x_start_signin()",
    "x_select_device(true)", "x_select_device(0)", "x_select_device(1.5)", "x_select_device(null)",
    "x_update_presence(4)", "x_scan_content()"};
  for (const char *call : silent)
    EXPECT_EQ(err(call), "") << call;
}

TEST_F(PlatformStubs, WrongArgumentKindsAreRefused)
{
  const char *const calls[] = {"x_set_user(\"u\")", "x_set_user(null)", "x_select_device(\"yes\")",
    "x_select_device([])", "x_award_achievment(null)", "x_award_achievment(\"6\")", "x_update_presence({})"};
  for (const char *call : calls)
    EXPECT_EQ(err(call), "Incorrect function argument") << call;
}

TEST_F(PlatformStubs, ConstantsRunFromSixAndContentTypesFromZero)
{
  EXPECT_EQ(i("ACHIEVEMENT_EASYWALK"), 6);
  EXPECT_EQ(i("ACHIEVEMENT_LIGHTSIDE"), 24);
  EXPECT_EQ(i("ACHIEVEMENT_LOCKANDLOAD"), 25);
  EXPECT_EQ(i("ACHIEVEMENT_UNBELIEVABLEMETABOLISM"), 34);
  EXPECT_EQ(i("ACHIEVEMENT_THEBESTSOULCOLLECTOR"), 42);
  const char *const content[] = {"XDLC_TYPE_INVALID", "XDLC_TYPE_NO_ACCESS", "XDLC_TYPE_MISSION", "XDLC_TYPE_SKILL",
    "XDLC_TYPE_SKIN"};
  for (int n = 0; n < 5; n++)
    EXPECT_EQ(i(content[n]), n) << content[n];
  // 37 achievements without gaps: every value from 6 to 42 names one constant.
  // Bound constants live in hidden "_v" slots of the root table.
  run("::t_seen <- {}\nforeach (k, v in ::getroottable()) if (typeof k == \"string\" && k.len() > 14 && "
      "k.slice(0, 14) == \"_vACHIEVEMENT_\") ::t_seen[::getroottable()[k.slice(2)]] <- k;");
  EXPECT_EQ(i("::t_seen.len()"), 37);
  for (int v = 6; v <= 42; v++)
    EXPECT_TRUE(b("" + std::to_string(v) + " in ::t_seen")) << v;
}

// The game build's binding ends the program when a script assigns a bound constant.
TEST_F(PlatformStubs, WritingAConstantIsTheBindingsReport)
{
  EXPECT_SQ_FATAL(run("ACHIEVEMENT_EASYWALK = 7"), "sqplus/SqPlus.cpp", 81, "exception: SquirrelError(msg.s)");
  EXPECT_EQ(i("ACHIEVEMENT_EASYWALK"), 6);
}

TEST_F(PlatformStubs, TheSaveBlockIsEmptyUntilLoadedAndOutlivesALevelChange)
{
  writeFile("common_save.blk", "money:i=5\n");
  EXPECT_EQ(i("x_get_global_save().paramCount()"), 0) << "nothing is read before x_load";
  EXPECT_EQ(i("x_load()"), 0);
  EXPECT_EQ(i("x_get_global_save().getInt(\"money\", 0)"), 5);
  run("x_get_global_save().setStr(\"hero\", \"Mira\"); x_get_global_save().addBlock(\"stats\").setInt(\"kills\", 3)");
  DataBlock *before = &get_global_save_block();
  changeLevel();
  EXPECT_EQ(&get_global_save_block(), before);
  EXPECT_EQ(s("x_get_global_save().getStr(\"hero\", \"\")"), "Mira");
  EXPECT_EQ(i("x_get_global_save().getBlockByNameEx(\"stats\").getInt(\"kills\", 0)"), 3);
  EXPECT_EQ(i("x_get_global_save().getInt(\"money\", 0)"), 5);
}

TEST_F(PlatformStubs, SaveThenLoadRestoresParametersAndSubBlocks)
{
  run("local b = x_get_global_save(); b.setInt(\"level\", 4); b.setReal(\"time\", 12.5); b.setBool(\"hard\", true); "
      "local s = b.addBlock(\"slot\"); s.setStr(\"name\", \"first\"); s.addBlock(\"items\").setInt(\"keys\", 2)");
  EXPECT_EQ(i("x_save()"), 0);
  EXPECT_TRUE(write_temps_in(dir).empty()) << "the temporary file is renamed away";
  run("x_get_global_save().setInt(\"level\", 9); x_get_global_save().removeBlock(\"slot\")");
  EXPECT_EQ(i("x_load()"), 0);
  EXPECT_EQ(i("x_get_global_save().getInt(\"level\", 0)"), 4);
  EXPECT_FLOAT_EQ(f("x_get_global_save().getReal(\"time\", 0)"), 12.5f);
  EXPECT_TRUE(b("x_get_global_save().getBool(\"hard\", false)"));
  EXPECT_EQ(s("x_get_global_save().getBlockByNameEx(\"slot\").getStr(\"name\", \"\")"), "first");
  EXPECT_EQ(i("x_get_global_save().getBlockByNameEx(\"slot\").getBlockByNameEx(\"items\").getInt(\"keys\", 0)"), 2);
}

TEST_F(PlatformStubs, LoadingWithoutAFileEmptiesTheBlockAndSucceeds)
{
  run("x_get_global_save().setInt(\"level\", 4)");
  EXPECT_EQ(i("x_load()"), 0);
  EXPECT_EQ(i("x_get_global_save().paramCount()"), 0);
}

// A save that does not load is reported and kept aside before the next save replaces it: a wrapped
// save cut short, and a text with a syntax error (which in any other settings file ends the game).
TEST_F(PlatformStubs, ABrokenSaveFailsToLoadAndIsKeptAsBad)
{
  const std::string text = "level:i=4\nslot{\n  name:t=\"first\"\n}\n";
  std::string cut("\0\0SB", 4);
  const int32_t stored = int32_t(text.size()) + 100;
  cut.append((const char *)&stored, 4);
  cut.append("\0blk", 4);
  cut += text;
  for (const std::string &broken : {cut, std::string("level:i=4\nslot{\n  name:q=\"first\"\n}\n")})
  {
    SCOPED_TRACE(broken.size() == cut.size() ? "cut short" : "syntax error");
    remove("common_save.blk.bad");
    writeFile("common_save.blk", broken);
    run("x_get_global_save().setInt(\"level\", 7)");
    EXPECT_EQ(i("x_load()"), -1);
    EXPECT_EQ(i("x_get_global_save().paramCount() + x_get_global_save().blockCount()"), 0);
    run("x_get_global_save().setInt(\"level\", 1)");
    EXPECT_EQ(i("x_save()"), 0);
    EXPECT_EQ(fileText("common_save.blk.bad"), broken);
    EXPECT_EQ(i("x_load()"), 0);
    EXPECT_EQ(i("x_get_global_save().getInt(\"level\", 0)"), 1);
    // a good save is simply replaced, the kept file stays as it was
    EXPECT_EQ(i("x_save()"), 0);
    EXPECT_EQ(fileText("common_save.blk.bad"), broken);
  }
}

// Each broken save is kept under a name of its own: the second never replaces the first one's bytes.
TEST_F(PlatformStubs, BrokenSavesInARowAreAllKept)
{
  const std::string broken[] = {"level:i=4\nslot{\n  name:q=\"first\"\n}\n", "\x01\x02 second\n"};
  for (const std::string &text : broken)
  {
    writeFile("common_save.blk", text);
    EXPECT_EQ(i("x_load()"), -1);
    EXPECT_EQ(i("x_save()"), 0);
  }
  EXPECT_EQ(fileText("common_save.blk.bad"), broken[0]);
  EXPECT_EQ(fileText("common_save.blk.bad.1"), broken[1]);
}

// A save that cannot be written whole (a full disk), or a save name taken by a folder: the save
// fails, the old save stays whole and no temporary file is left.
TEST_F(PlatformStubs, ASaveThatCannotBeWrittenFailsAndKeepsTheOldFile)
{
  writeFile("common_save.blk", "level:i=4\n");
  run("x_get_global_save().setInt(\"level\", 9)");
  {
    ShortWritesOnly full;
    EXPECT_EQ(i("x_save()"), -1);
  }
  EXPECT_EQ(fileText("common_save.blk"), "level:i=4\n");
  EXPECT_TRUE(write_temps_in(dir).empty());

  ASSERT_EQ(remove((dir + "/common_save.blk").c_str()), 0);
  writeFile("common_save.blk/keep", "x");
  EXPECT_EQ(i("x_save()"), -1);
  EXPECT_EQ(fileText("common_save.blk/keep"), "x");
  EXPECT_TRUE(write_temps_in(dir).empty());
}

// Only the player's data folder gets the file, whatever the search paths hold; without that
// folder (one that cannot be made) the save fails, reported, and no other folder takes it.
TEST_F(PlatformStubs, TheSaveGoesOnlyToThePlayersDataFolder)
{
  std::string save = dir + "/save/";
  ASSERT_EQ(mkdir(save.c_str(), 0755), 0);
  clear_base_paths();
  add_base_path("/nonexistent-folder-of-ostrel/");
  add_base_path("");
  add_base_path(save.c_str());
  set_player_data_folder(save.c_str());
  run("x_get_global_save().setInt(\"level\", 2)");
  EXPECT_EQ(i("x_save()"), 0);
  EXPECT_TRUE(present("save/common_save.blk"));
  EXPECT_FALSE(present("common_save.blk"));

  writeFile("file", "x");
  for (const char *missing : {"/nonexistent-folder-of-ostrel/", "file/Varnok/", ""})
  {
    SCOPED_TRACE(missing);
    set_player_data_folder(*missing == '/' || !*missing ? missing : (dir + "/" + missing).c_str());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(i("x_save()"), -1);
    std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("common_save.blk\" not saved: "), std::string::npos) << said;
    EXPECT_FALSE(present("common_save.blk"));
    EXPECT_FALSE(present("file/Varnok"));
  }
  set_player_data_folder(dir.c_str());
  clear_base_paths();
  add_base_path("");
}

// A save folder that holds a save but refuses the new one (as a full disk does; permission bits
// do not stop root): the save fails and nothing goes to the game folder, so the next load still
// reads the old save.
TEST_F(PlatformStubs, ASaveFolderThatRefusesTheSaveFailsIt)
{
  std::string save = dir + "/save/";
  ASSERT_EQ(mkdir(save.c_str(), 0755), 0);
  clear_base_paths();
  add_base_path(save.c_str());
  add_base_path("");
  set_player_data_folder(save.c_str());
  writeFile("save/common_save.blk", "level:i=4\n");
  run("x_get_global_save().setInt(\"level\", 9)");
  {
    ShortWritesOnly full;
    EXPECT_EQ(i("x_save()"), -1);
  }
  EXPECT_EQ(fileText("save/common_save.blk"), "level:i=4\n");
  EXPECT_FALSE(present("common_save.blk")) << "nothing in the game folder";
  EXPECT_TRUE(write_temps_in(dir).empty());
  EXPECT_TRUE(write_temps_in(save).empty());
  EXPECT_EQ(i("x_load()"), 0);
  EXPECT_EQ(i("x_get_global_save().getInt(\"level\", 0)"), 4);
  run("x_get_global_save().setInt(\"level\", 9)");
  EXPECT_EQ(i("x_save()"), 0) << "the folder takes it again";
  EXPECT_NE(fileText("save/common_save.blk").find("level:i=9"), std::string::npos);
  EXPECT_FALSE(present("common_save.blk"));
  clear_base_paths();
  add_base_path("");
}

namespace
{
// The name as a Squirrel string literal.
std::string sq_literal(const std::string &text)
{
  std::string out = "\"";
  for (char c : text)
    switch (c)
    {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  return out + "\"";
}
} // namespace

// Whatever names a script gives its blocks and values, the save loads back with them, and the
// next save replaces it without keeping anything aside.
TEST_F(PlatformStubs, SavesWithAnyNameLoadBackWithTheirNames)
{
  const char *const names[] = {"", "two words", "tab\there", "\"dq\"", "it's", "{", "}", "a:b", "a=b", "~",
    "na\xC3\xAFve", "line\nend"};
  for (const char *name : names)
  {
    SCOPED_TRACE(::testing::PrintToString(std::string(name)));
    std::string n = sq_literal(name);
    get_global_save_block().reset();
    run("local b = x_get_global_save(); local s = b.addBlock(" + n + "); s.setStr(" + n + ", \"v\"); b.setInt(" + n +
        ", 7); b.addBlock(\"quicksave\").setStr(\"level\", \"demo\")");
    EXPECT_EQ(i("x_save()"), 0);
    get_global_save_block().reset();
    EXPECT_EQ(i("x_load()"), 0) << fileText("common_save.blk");
    const DataBlock &save = get_global_save_block();
    ASSERT_EQ(save.paramCount(), 1);
    EXPECT_STREQ(save.getParamName(0), name);
    EXPECT_EQ(save.getInt(0), 7);
    ASSERT_EQ(save.blockCount(), 2);
    EXPECT_STREQ(save.getBlock(0)->getBlockName(), name);
    EXPECT_STREQ(save.getBlock(0)->getStr(name, nullptr), "v");
    EXPECT_EQ(s("x_get_global_save().getBlockByNameEx(\"quicksave\").getStr(\"level\", \"\")"), "demo");
    EXPECT_EQ(i("x_save()"), 0);
    EXPECT_FALSE(present("common_save.blk.bad"));
  }
}

// A block and a value with empty names beside the quick save: saved, loaded and saved again.
TEST_F(PlatformStubs, ASaveWithEmptyNamesLoadsBack)
{
  std::ifstream in(std::string(SCRIPT_API_DATA_DIR) + "/empty_name_save.nut");
  std::stringstream script;
  script << in.rdbuf();
  ASSERT_TRUE(in);
  ::testing::internal::CaptureStdout();
  run(script.str());
  std::string said = ::testing::internal::GetCapturedStdout();
  for (const char *line : {"save rc 0\n", "load rc 0\n", "save rc again 0\n"})
    EXPECT_NE(said.find(line), std::string::npos) << said;
  EXPECT_FALSE(present("common_save.blk.bad"));
  EXPECT_STREQ(get_global_save_block().getBlockByNameEx("")->getStr("", nullptr), "v");
}
