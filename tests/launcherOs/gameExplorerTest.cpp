/*
 * Calls the game-library functions directly and checks their effects in the registry, in files
 * under the common folder and in the captured script log. The functions covered are install,
 * uninstall, GUID lookup and parsing, the parental-controls check, the saves record and saves
 * removal. The GameLibraryTest fixture fixes the GDF path and command line before each test, and
 * present() toggles whether the library is seen through OSTREL_GAME_EXPLORER. RemoveSavesTest adds
 * a loaded settings pack, a scripted message-box answer, and two users' saves with their records.
 * Tests drain ScriptTestLog::take() so that later checks see only their own log text.
 */
#include <launcherScript/scriptTestUtil.h>
#include <gameExplorer.h>
#include <registry/ost_registry.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
const char *const GE_LIB = "gl_games";

bool ge_exists(const std::string &p)
{
  struct stat st;
  // lstat does not follow a symlink, so a dangling link still counts as existing.
  return lstat(p.c_str(), &st) == 0;
}

void ge_make_folder(const std::string &p)
{
  // Each prefix that ends before a '/' is created, then the whole path. For a/b/c this calls mkdir
  // on a, a/b and a/b/c. Levels that already exist make mkdir fail, and that failure is ignored.
  // Starting at 1 skips the empty prefix before a leading slash.
  for (size_t i = 1; i <= p.size(); i++)
    if (i == p.size() || p[i] == '/')
      mkdir(p.substr(0, i).c_str(), 0755);
}

void ge_write(const std::string &p, const std::string &text)
{
  FILE *f = fopen(p.c_str(), "wb");
  // ASSERT_TRUE inside a void helper returns only from this helper, not from the calling test.
  ASSERT_TRUE(f) << p;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// A REG_SZ value (UTF-16) as UTF-8, "<missing>" without it.
std::string ge_reg_value(HKEY root, const std::string &key, const char *name)
{
  HKEY k;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
    return "<missing>";
  // Data longer than this 1024-byte buffer makes the query fail, which then reads as "<missing>".
  char data[1024];
  DWORD size = sizeof(data), type = 0;
  LONG r = RegQueryValueExA(k, name, nullptr, &type, (LPBYTE)data, &size);
  RegCloseKey(k);
  return r == ERROR_SUCCESS ? std::string(data) : "<missing>";
}

// XP_ALL is read under HKEY_LOCAL_MACHINE and XP_USER under HKEY_CURRENT_USER. A registered game
// is a subkey named by its GUID text.
const char XP_ALL[] = "Software\\Microsoft\\Windows\\CurrentVersion\\GameUX\\GamesToFindOnWindowsUpgrade";
const char XP_USER[] =
  "Software\\Classes\\Software\\Microsoft\\Windows\\CurrentVersion\\GameUX\\GamesToFindOnWindowsUpgrade";

int ge_answer = IDNO;
int ge_asked = 0;
int ge_answering_box(HWND, LPCSTR, LPCSTR, UINT type)
{
  ge_asked++;
  // The low four bits of the box type select the button set, which must be Yes/No.
  EXPECT_EQ(type & 0xF, MB_YESNO);
  return ge_answer;
}
} // namespace

class GameLibraryTest : public LauncherScriptTest
{
protected:
  void SetUp() override
  {
    LauncherScriptTest::SetUp();
    common = dir.path + "/common";
    // Every test starts from a GDF under dir/game, passed as argv[0] with -ge_install as the
    // second argument.
    setGdf(dir.path + "/game/launcher.exe");
  }
  void TearDown() override
  {
    unsetenv("OSTREL_GAME_EXPLORER");
    win32_set_message_box_handler(nullptr);
    LauncherScriptTest::TearDown();
  }
  void setGdf(const std::string &path)
  {
    gdf = path;
    const char *args[] = {gdf.c_str(), "-ge_install"};
    win32_set_command_line(2, args);
  }
  void present(bool on)
  {
    if (on)
      setenv("OSTREL_GAME_EXPLORER", "1", 1);
    else
      unsetenv("OSTREL_GAME_EXPLORER");
  }
  GUID lookup()
  {
    // If the lookup fails, a zero GUID is returned and the EXPECT reports the failure.
    GUID g = {};
    EXPECT_EQ(RetrieveGUIDForApplicationW(gdf.c_str(), &g), S_OK);
    return g;
  }
  std::string taskLink(const GUID &g)
  {
    // This is the play task's shortcut file for a registered game, under the common folder and
    // named by the GUID text.
    return common + "/Microsoft/Windows/GameExplorer/" + gameux_guid_string(g) + "/PlayTasks/0/Play.lnk";
  }
  std::string common, gdf;
};

TEST_F(GameLibraryTest, InstallingTwiceKeepsOneGuidWithAndWithoutTheLibrary)
{
  // The same checks run with the library absent, then present. Each pass uninstalls at its end so
  // that the next pass starts with nothing registered.
  for (bool lib : {false, true})
  {
    SCOPED_TRACE(lib ? "library present" : "library absent");
    present(lib);
    ge_install();
    GUID first = lookup();
    // A second install must reuse the GUID the lookup already finds rather than register a new
    // one.
    ge_install();
    GUID second = lookup();
    EXPECT_TRUE(IsEqualGUID(first, second));
    EXPECT_FALSE(IsEqualGUID(first, GUID{}));
    std::string log = ScriptTestLog::take();
    EXPECT_NE(log.find("GDF path = " + gdf), std::string::npos);
    EXPECT_NE(log.find("Install path = " + dir.path + "/game/"), std::string::npos);
    std::string link = launcher_read_file(taskLink(first));
    EXPECT_NE(link.find("Exec=\"" + gdf + "\""), std::string::npos) << link;
    EXPECT_NE(link.find("Path="), std::string::npos) << link;
    if (lib)
    {
      EXPECT_NE(log.find("Vista detected"), std::string::npos);
      std::string games = launcher_read_file(common + "/ostrel/gameux/games.blk");
      size_t n = 0;
      // This counts the "game{" blocks in games.blk; two installs must leave exactly one.
      for (size_t at = games.find("game{"); at != std::string::npos; at = games.find("game{", at + 1))
        n++;
      EXPECT_EQ(n, 1u) << games;
      ge_uninstall();
    }
    else
    {
      EXPECT_NE(log.find("WinXP detected"), std::string::npos);
      std::string key = std::string(XP_ALL) + "\\" + gameux_guid_string(first);
      EXPECT_EQ(ge_reg_value(HKEY_LOCAL_MACHINE, key, "GDFBinaryPath"), gdf);
      EXPECT_EQ(ge_reg_value(HKEY_LOCAL_MACHINE, key, "GameInstallPath"), dir.path + "/game/");
      ge_uninstall();
    }
    GUID none = {};
    // After uninstall the lookup fails with E_FAIL and the play task link is gone.
    EXPECT_EQ(RetrieveGUIDForApplicationW(gdf.c_str(), &none), E_FAIL);
    EXPECT_FALSE(ge_exists(taskLink(first)));
    ScriptTestLog::take();
  }
}

TEST_F(GameLibraryTest, UninstallWithoutTheLibraryDeletesUnderBothKeys)
{
  ge_install();
  GUID g = lookup();
  std::string sub = "\\" + gameux_guid_string(g);
  HKEY k;
  // The same GUID is added under the per-user XP key, so the uninstall is seen to clear both
  // roots.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (XP_USER + sub).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
    ERROR_SUCCESS);
  RegSetValueExA(k, "GDFBinaryPath", 0, REG_SZ, (const BYTE *)gdf.c_str(), (DWORD)gdf.size() + 1);
  RegCloseKey(k);
  ScriptTestLog::take();
  ge_uninstall();
  std::string log = ScriptTestLog::take();
  EXPECT_NE(log.find("uninstall called for ALL user"), std::string::npos);
  EXPECT_NE(log.find("XP detected"), std::string::npos);
  EXPECT_NE(log.find("registry keys deleted"), std::string::npos);
  EXPECT_EQ(ge_reg_value(HKEY_CURRENT_USER, XP_USER + sub, "GDFBinaryPath"), "<missing>");
  EXPECT_EQ(ge_reg_value(HKEY_LOCAL_MACHINE, XP_ALL + sub, "GDFBinaryPath"), "<missing>");
}

TEST_F(GameLibraryTest, UninstallWithNothingRegisteredOnlyLogs)
{
  for (bool lib : {false, true})
  {
    present(lib);
    ge_uninstall();
    std::string log = ScriptTestLog::take();
    EXPECT_NE(log.find("GUID not found, probably already uninstalled"), std::string::npos) << log;
    EXPECT_EQ(log.find("registry keys deleted"), std::string::npos);
    EXPECT_EQ(log.find("RemoveGame called"), std::string::npos);
  }
}

TEST_F(GameLibraryTest, APathWithoutSeparatorIsItsOwnInstallFolder)
{
  // A GDF with no '/' has no folder part, so the install path is the whole name.
  setGdf("launcher.exe");
  ge_install();
  GUID g = lookup();
  EXPECT_NE(ScriptTestLog::take().find("Install path = launcher.exe\n"), std::string::npos);
  EXPECT_EQ(ge_reg_value(HKEY_LOCAL_MACHINE, std::string(XP_ALL) + "\\" + gameux_guid_string(g), "GameInstallPath"),
    "launcher.exe");
}

TEST_F(GameLibraryTest, TheLookupMatchesThePathExactlyAndTakesTheSystemList)
{
  present(false);
  const char games[] = "Software\\Microsoft\\Windows\\CurrentVersion\\GameUX\\Games";
  const char id[] = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(games) + "\\" + id).c_str(), 0, nullptr, 0, KEY_WRITE,
              nullptr, &k, nullptr),
    ERROR_SUCCESS);
  RegSetValueExA(k, "ConfigGDFBinaryPath", 0, REG_SZ, (const BYTE *)gdf.c_str(), (DWORD)gdf.size() + 1);
  RegCloseKey(k);
  GUID g = lookup();
  EXPECT_EQ(gameux_guid_string(g), id);
  // Changing the case of a single character must make the lookup fail, so the path comparison is
  // case-sensitive.
  std::string upper = gdf;
  upper[1] = (char)toupper(upper[1]);
  GUID none = {};
  EXPECT_EQ(RetrieveGUIDForApplicationW(upper.c_str(), &none), E_FAIL);
  std::string log = ScriptTestLog::take();
  // The log names the Games key that was searched and the GUID that was found.
  EXPECT_NE(log.find("4. Look in Software\\Microsoft\\Windows\\CurrentVersion\\GameUX\\Games"), std::string::npos);
  EXPECT_NE(log.find(std::string("GUID: ") + id), std::string::npos);
}

TEST_F(GameLibraryTest, GuidTextNeedsAllElevenFields)
{
  GUID g;
  EXPECT_TRUE(gameux_parse_guid("{01234567-89AB-CDEF-0123-456789ABCDEF}", &g));
  EXPECT_EQ(gameux_guid_string(g), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  // The last group here holds four bytes instead of six, so parsing fails and leaves the output
  // GUID zeroed.
  EXPECT_FALSE(gameux_parse_guid("{01234567-89AB-CDEF-0123-456789AB}", &g));
  EXPECT_TRUE(IsEqualGUID(g, GUID{}));
  GUID a, b;
  // Two generated GUIDs must differ.
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(CoCreateGuid(&b), S_OK);
  EXPECT_FALSE(IsEqualGUID(a, b));
}

TEST_F(GameLibraryTest, ParentalControlsFollowTheLibraryAndItsPolicy)
{
  // Each case sets whether the library is present and whether the account is listed in
  // denied_users. Without the library, even a listed account is allowed.
  struct Case
  {
    bool lib;
    bool deny;
    bool allowed;
    const char *log;
  } cases[] = {{false, true, true, "WinXP detected, parental controls disabled"},
    {true, false, true, "Windows Vista detected, parental controls check OK"},
    {true, true, false, "Windows Vista detected, parental controls check FAILED"}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.log);
    present(c.lib);
    ge_make_folder(common + "/ostrel/gameux");
    // denied_users holds one name per line. "someone" is always there, so only whether the
    // account's own line follows changes.
    ge_write(common + "/ostrel/gameux/denied_users", c.deny ? "someone\n" + gameux_account_name() + "\n" : "someone\n");
    EXPECT_EQ(check_parental_controls(), c.allowed);
    std::string log = ScriptTestLog::take();
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    // The logged GDF is dir/launcher.exe, not the fixture's gdf under dir/game.
    EXPECT_NE(log.find("GDF: " + dir.path + "/launcher.exe"), std::string::npos) << log;
  }
}

TEST_F(GameLibraryTest, TheSavesRecordIsNamedAfterTheAccount)
{
  // This creates dir/user/Varnok and writes its path, plus one zero byte, to a file named after
  // the account under common/Varnok.
  store_saves_path();
  std::string saves = dir.path + "/user/Varnok";
  EXPECT_TRUE(ge_exists(saves));
  std::string record = launcher_read_file(common + "/Varnok/" + gameux_account_name());
  EXPECT_EQ(record, saves + std::string(1, '\0'));
  EXPECT_NE(ScriptTestLog::take().find("Stored path " + saves + " to " + common + "/Varnok/"), std::string::npos);
}

class RemoveSavesTest : public GameLibraryTest
{
protected:
  void SetUp() override
  {
    GameLibraryTest::SetUp();
    // remove_saves_question supplies the text of the Yes/No question. Loading must succeed before
    // that question can be shown.
    ASSERT_TRUE(load_launcher_settings(openPack({{"script.nut", "x <- 1;"}, {"settings.blk", "caption:t=\"saves\"\n"},
                                                   {"localization.blk", "default_lang:t=\"English\"\n"},
                                                   {"main.csv", "key;<English>\nremove_saves_question;Remove the saves?\n"}}),
      launcher_settings));
    win32_set_message_box_handler(ge_answering_box);
    ge_asked = 0;
    // Two users' saves and their records.
    alice = dir.path + "/home/alice/.local/share/Varnok";
    bob = dir.path + "/user/Varnok";
    for (const std::string &p : {alice, bob})
    {
      ge_make_folder(p + "/slot");
      ge_write(p + "/slot/save.blk", "x");
    }
    ge_make_folder(common + "/Varnok");
    ge_write(common + "/Varnok/alice", alice + std::string(1, '\0'));
    // bob's record has bytes after the zero. Only the text up to the zero is the path, as bob's
    // folder being deleted in the Yes test shows.
    ge_write(common + "/Varnok/bob", bob + std::string(1, '\0') + "junk");
  }
  std::string alice, bob;
};

TEST_F(RemoveSavesTest, YesRemovesBothUsersSavesAndTheRecords)
{
  ge_answer = IDYES;
  ge_remove_saves();
  EXPECT_EQ(ge_asked, 1);
  EXPECT_FALSE(ge_exists(alice));
  EXPECT_FALSE(ge_exists(bob));
  // Only the Varnok folder goes; its parent share folder stays.
  EXPECT_TRUE(ge_exists(dir.path + "/home/alice/.local/share"));
  // The records folder itself is removed once every record has been handled.
  EXPECT_FALSE(ge_exists(common + "/Varnok"));
  std::string log = ScriptTestLog::take();
  EXPECT_NE(log.find("ge_remove_saves called"), std::string::npos);
  EXPECT_NE(log.find("Found file: " + common + "/Varnok/alice"), std::string::npos);
  EXPECT_NE(log.find("remove_folder called: " + alice), std::string::npos);
  EXPECT_NE(log.find("Delete file: " + bob + "/slot/save.blk"), std::string::npos);
  EXPECT_NE(log.find("Remove dir: " + common + "/Varnok"), std::string::npos);
}

TEST_F(RemoveSavesTest, NoDeletesNothing)
{
  ge_answer = IDNO;
  ge_remove_saves();
  EXPECT_EQ(ge_asked, 1);
  EXPECT_TRUE(ge_exists(alice + "/slot/save.blk"));
  EXPECT_TRUE(ge_exists(bob + "/slot/save.blk"));
  EXPECT_TRUE(ge_exists(common + "/Varnok/alice"));
}

TEST_F(RemoveSavesTest, AnUnreadableRecordIsPassedOver)
{
  ge_answer = IDYES;
  // A dangling symlink makes this record unopenable. Removal logs it and carries on with the other
  // records.
  ASSERT_EQ(symlink((dir.path + "/nowhere").c_str(), (common + "/Varnok/broken").c_str()), 0);
  ge_remove_saves();
  std::string log = ScriptTestLog::take();
  EXPECT_NE(log.find("can't open " + common + "/Varnok/broken"), std::string::npos) << log;
  EXPECT_FALSE(ge_exists(alice));
  EXPECT_FALSE(ge_exists(common + "/Varnok"));
}

TEST_F(RemoveSavesTest, RecordsNamingOtherFoldersAreKept)
{
  ge_answer = IDYES;
  std::string docs = dir.path + "/home/x/Documents";
  // Each path here is refused: docs is no Varnok folder, dotdot has a ".." part, linked is a
  // symlink to a folder elsewhere, and deep is at least 260 characters long.
  std::string dotdot = dir.path + "/home/alice/.local/share/../share/Varnok";
  std::string linked = dir.path + "/home/link/.local/share/Varnok";
  std::string target = dir.path + "/elsewhere/Varnok";
  std::string deep = dir.path + "/d";
  // "/d" is appended until the full path, with its tail, reaches at least 260 characters.
  while (deep.size() + std::string("/.local/share/Varnok").size() < 260)
    deep += "/d";
  deep += "/.local/share/Varnok";
  ASSERT_GE(deep.size(), 260u);
  for (const std::string &p : {docs, target, deep})
  {
    ge_make_folder(p);
    ge_write(p + "/keep", "x");
  }
  ge_make_folder(dir.path + "/home/link/.local/share");
  ASSERT_EQ(symlink(target.c_str(), linked.c_str()), 0);
  // Records of the refused folders replace the good ones.
  unlink((common + "/Varnok/alice").c_str());
  unlink((common + "/Varnok/bob").c_str());
  int i = 0;
  for (const std::string &p : {docs, dotdot, linked, deep})
    ge_write(common + "/Varnok/r" + std::to_string(i++), p + std::string(1, '\0'));
  ge_remove_saves();
  std::string log = ScriptTestLog::take();
  for (const std::string &p : {docs, dotdot, linked, deep})
    EXPECT_NE(log.find("saves folder " + (p.size() < 259 ? p + " kept" : p.substr(0, 259))), std::string::npos) << p;
  EXPECT_TRUE(ge_exists(docs + "/keep"));
  EXPECT_TRUE(ge_exists(alice + "/slot/save.blk"));
  EXPECT_TRUE(ge_exists(target + "/keep"));
  EXPECT_TRUE(ge_exists(deep + "/keep"));
  // The records are removed even though their folders are kept.
  EXPECT_FALSE(ge_exists(common + "/Varnok"));
}

TEST(SavesFolderCheck, OnlyAUsersVarnokFolderQualifies)
{
  LauncherTempDir d;
  // XDG_DATA_HOME points at d/data, so d/data/Varnok qualifies just as a .local/share/Varnok
  // folder does.
  setenv("XDG_DATA_HOME", (d.path + "/data").c_str(), 1);
  ge_make_folder(d.path + "/data/Varnok");
  ge_make_folder(d.path + "/u/.local/share/Varnok");
  ge_make_folder(d.path + "/u/.local/share/Other");
  ge_make_folder(d.path + "/u/Varnok");
  EXPECT_TRUE(saves_folder_deletable((d.path + "/data/Varnok").c_str()));
  EXPECT_TRUE(saves_folder_deletable((d.path + "/u/.local/share/Varnok").c_str()));
  EXPECT_FALSE(saves_folder_deletable((d.path + "/u/.local/share/Other").c_str()));
  EXPECT_FALSE(saves_folder_deletable((d.path + "/u/Varnok").c_str()));
  // A path with a "." part, a relative path, an empty path and a missing folder are all refused.
  EXPECT_FALSE(saves_folder_deletable((d.path + "/u/.local/share/./Varnok").c_str()));
  EXPECT_FALSE(saves_folder_deletable("u/.local/share/Varnok"));
  EXPECT_FALSE(saves_folder_deletable(""));
  EXPECT_FALSE(saves_folder_deletable((d.path + "/missing/.local/share/Varnok").c_str()));
}
