#include "ostrelPaths.h"
#include "updaterJobs.h"
#include <launcherStart.h>
#include <fcntl.h>
#include <sys/file.h>

TEST(UpdaterNames, DescriptionNamesComeFromTheNoteElseGetVersion)
{
  EXPECT_EQ(make_description_name(VERSION_NOTE_LIB), "1.2.3.4.txt");
  EXPECT_EQ(make_description_name(VERSION_GET_LIB), "1.0.0.5.txt");
  EXPECT_EQ(make_description_name(VERSION_NONE_LIB), "[none]");
  EXPECT_EQ(make_description_name("/nonexistent/program"), "[none]");
  EXPECT_EQ(make_description_name(""), "[none]");
}

TEST_F(UpdaterJobs, TheCheckReadsTheDescriptionOfTheInstalledVersion)
{
  struct Case
  {
    const char *text;
    const char *calls;
    const char *info;
  } cases[] = {
    {"setup.exe\r\n\r\nNew levels", "found", "New levels"},
    {"setup.exe\n", "found", ""},
    {"setup.exe", "notFound", ""},
  };
  start();
  for (const Case &c : cases)
  {
    launcher_write_file(served / "updates/1.2.3.4.txt", c.text);
    ASSERT_EQ(run("calls.clear(); checkUpdates(rec(\"found\"), rec(\"notFound\"), recp());"), "");
    waitJobs();
    EXPECT_EQ(doneCalls(), c.calls) << c.text;
    if (!strcmp(c.calls, "found"))
    {
      EXPECT_EQ(evalString("getUpdatesInfo()"), c.info) << c.text;
      EXPECT_EQ(current_update_file_name(), "setup.exe");
    }
    std::string log = ScriptTestLog::take();
    EXPECT_EQ(log.find("update description"), std::string::npos) << log;
  }
}

TEST_F(UpdaterJobs, WithoutAVersionTheFallbackDescriptionIsRead)
{
  launcher_write_file(served / "fallback/1.0.0.5.txt", "patch.exe\nFallback text");
  launcher_write_file(served / "updates/1.0.0.5.txt", "wrong.exe\nfrom the version folder");
  for (const char *lib : {VERSION_NONE_LIB, VERSION_GET_LIB})
  {
    start({}, lib);
    ASSERT_EQ(run("checkUpdates(rec(\"found\"), rec(\"notFound\"), recp());"), "");
    waitJobs();
    EXPECT_EQ(doneCalls(), "found");
    // getVersion names 1.0.0.5.txt in the version folder; neither falls back to the other folder.
    EXPECT_EQ(evalString("getUpdatesInfo()"), !strcmp(lib, VERSION_NONE_LIB) ? "Fallback text" : "from the version folder");
    server.reset();
  }
}

TEST_F(UpdaterJobs, OneJobAtATimeAndNothingWithoutACheck)
{
  launcher_write_file(served / "updates/1.2.3.4.txt", "setup.exe\nText");
  start();
  // Before any check: nothing starts, nothing is called.
  ASSERT_EQ(run("runUpdate(recp(), rec(\"downloaded\"));"), "");
  EXPECT_TRUE(no_worker_running());
  // Twice at once, and an add-on download during the check: one check runs.
  clickLoad("b");
  ASSERT_EQ(run("checkUpdates(rec(\"found\"), rec(\"notFound\"), recp());"
                "checkUpdates(rec(\"found2\"), rec(\"notFound2\"), recp());"
                "runAddonDownload(recp(), rec(\"addonDone\"));"),
    "");
  waitJobs();
  EXPECT_EQ(doneCalls(), "found");
  lastEventElementId.clear();
}

TEST_F(UpdaterJobs, ProgressReachesTheScriptInStepsOfTen)
{
  start();
  run("function onProgress(p) { calls.append(\"p\" + p); }");
  set_progress_callback(SquirrelVM::getRootTable().getValue("onProgress"));
  last_reported_progress = 0;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int p : {5, 9, 12, 30, 35, 100})
      report_progress(p);
    done = true;
  });
  while (!done)
    pump();
  worker.join();
  EXPECT_EQ(calls(), "p12 p30 p100");
}

TEST_F(UpdaterJobs, ASignedUpdateIsStoredAsThePostExitProgram)
{
  std::string program = "#!/bin/sh\necho updated\n";
  launcher_write_file(served / "updates/1.2.3.4.txt", "setup.sh\nNew");
  launcher_write_file(served / "updates/setup.sh", program);
  sign("updates");
  start();
  checkAndFetchUpdate();
  EXPECT_EQ(doneCalls(), "found downloaded");
  ASSERT_NE(post_exit_command, nullptr);
  EXPECT_EQ(std::string(post_exit_command), std::string(updater_temp_folder()) + "/setup.sh");
  EXPECT_EQ(launcher_read_file(post_exit_command), program);
  struct stat st;
  ASSERT_EQ(stat(post_exit_command, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  unlink(post_exit_command);
  set_post_exit_command(nullptr);
}

// Each broken signature: nothing stored to run, the callback not called, a log line naming the cause.
TEST_F(UpdaterJobs, AnUnverifiedUpdateIsNeverStored)
{
  struct Case
  {
    const char *what;
    std::function<void(const std::string &)> change;
    const char *cause;
  } cases[] = {
    {"changed after signing", [](const std::string &d) { launcher_write_file(d + "/setup.sh", "#!/bin/sh\nevil\n"); },
      "the SHA-256 of setup.sh differs from SHA256SUMS"},
    {"changed sums",
      [](const std::string &d) {
        std::string s = launcher_read_file(d + "/SHA256SUMS");
        s[3] = s[3] == 'a' ? 'b' : 'a';
        launcher_write_file(d + "/SHA256SUMS", s);
      },
      "the signature of SHA256SUMS does not verify"},
    {"another key",
      [](const std::string &d) {
        uint8_t s[32] = {9};
        launcher_write_file(d + "/SHA256SUMS.sig", update_signature(update_key_from_seed(s), launcher_read_file(d + "/SHA256SUMS")));
      },
      "the signature of SHA256SUMS does not verify"},
    {"no signature", [](const std::string &d) { unlink((d + "/SHA256SUMS.sig").c_str()); }, "no SHA256SUMS.sig"},
    {"not listed", [this](const std::string &d) { sign_update_folder(d, key, {"1.2.3.4.txt"}); },
      "setup.sh is not named in SHA256SUMS"},
  };
  launcher_write_file(served / "updates/1.2.3.4.txt", "setup.sh\nNew");
  start();
  ASSERT_EQ(run("checkUpdates(rec(\"found\"), rec(\"notFound\"), recp());"), "");
  waitJobs();
  for (const Case &c : cases)
  {
    launcher_write_file(served / "updates/setup.sh", "#!/bin/sh\necho updated\n");
    sign("updates");
    c.change(served / "updates");
    set_post_exit_command(nullptr);
    ScriptTestLog::take();
    ASSERT_EQ(run("calls.clear(); runUpdate(recp(), rec(\"downloaded\"));"), "");
    waitJobs();
    EXPECT_EQ(doneCalls(), "") << c.what;
    EXPECT_EQ(post_exit_command, nullptr) << c.what;
    std::string log = ScriptTestLog::take();
    EXPECT_NE(log.find(std::string("not installing setup.sh from updates: ") + c.cause), std::string::npos)
      << c.what << "\n" << log;
    EXPECT_EQ(launcher_read_file(std::string(updater_temp_folder()) + "/setup.sh"), "<missing>") << c.what;
  }
}

TEST_F(UpdaterJobs, TheListOffersOnlyAddOnsNotInstalled)
{
  launcher_write_file(served / "addons_blk/a.blk", "title:t=\"Aye\"\n");
  launcher_write_file(served / "addons_blk/b.blk", "title:t=\"Bee\"\n");
  launcher_write_file(served / "addons_blk/readme.txt", "not a description");
  launcher_write_file(served / "mods_blk/m.blk", "title:t=\"Em\"\n");
  mkdir((dir / "addons").c_str(), 0755);
  launcher_write_file(dir / "addons/A.BLK", "title:t=\"Local A\"\n");
  start({"--hostile-names"});
  ASSERT_EQ(run("checkAddons(\"\", recp(), rec(\"listed\"));"), "");
  waitJobs();
  EXPECT_EQ(doneCalls(), "listed");
  EXPECT_EQ(listing("AVAILABLE_ADDONS"), "addon_opt_b:Bee");
  EXPECT_EQ(listing("AVAILABLE_MODS"), "addon_opt_m:Em");
  EXPECT_TRUE(path_exists((dir / "mods").c_str())); // made for the list
}

TEST_F(UpdaterJobs, ADownloadDroppedOnceResumesAndInstallsOverTheOldOne)
{
  std::string level = jobs_bytes(400000, 1);
  serveAddonB(level);
  installOldB();
  start({"--drop-after", "100000", "--drop-only", "b.zip"});
  clickLoad("b");
  ASSERT_EQ(run("runAddonDownload(recp(), rec(\"done\"));"), "");
  waitJobs();
  EXPECT_EQ(doneCalls(), "done");
  std::map<std::string, std::string> t = addons();
  EXPECT_EQ(t["/b/data/level.bin"], level); // the signed SHA-256 was checked on it
  EXPECT_EQ(t["/b/readme.txt"], "new readme");
  EXPECT_EQ(t["/b/old.txt"], "kept"); // files the archive lacks stay
  EXPECT_EQ(t["/b.blk"], launcher_read_file(served / "addons_blk/b.blk"));
  EXPECT_EQ(t["/b/.signed_serial"], std::to_string(update_sums_serial(launcher_read_file(served / "addons_zip/SHA256SUMS"))) + "\n");
  EXPECT_EQ(t.size(), 5u) << "no staging left";
  EXPECT_NE(ScriptTestLog::take().find("resuming"), std::string::npos);
  EXPECT_NE(html(el("addon_b")).find("B cap"), std::string::npos); // shown as present, from the new description
  EXPECT_EQ(listing("DOWNLOADED_ADDONS"), "addon_opt_b:Old bee");
}

// Every failure keeps the previous installation byte for byte, leaves no staging, names its cause.
TEST_F(UpdaterJobs, AFailedInstallKeepsThePreviousOne)
{
  struct Case
  {
    const char *what;
    std::function<void()> change;
    const char *cause;
  } cases[] = {
    {"changed after signing", [this]() { launcher_write_file(served / "addons_zip/b.zip", "PK junk"); },
      "the SHA-256 of b.zip differs from SHA256SUMS"},
    {"no signature", [this]() { unlink((served / "addons_zip/SHA256SUMS.sig").c_str()); }, "no SHA256SUMS.sig"},
    {"another key",
      [this]() {
        uint8_t s[32] = {3};
        launcher_write_file(served / "addons_zip/SHA256SUMS.sig",
          update_signature(update_key_from_seed(s), launcher_read_file(served / "addons_zip/SHA256SUMS")));
      },
      "the signature of SHA256SUMS does not verify"},
    {"climbing entry",
      [this]() {
        ZipWriter zip;
        zip.add("readme.txt", "new");
        zip.add("../escape.txt", "out");
        zip.write((served / "addons_zip/b.zip").c_str());
        sign("addons_zip");
      },
      "couldn't unzip file"},
    {"link entry",
      [this]() {
        ZipWriter zip;
        zip.add("readme.txt", "new");
        zip.addSymlink("link", "/etc/passwd");
        zip.write((served / "addons_zip/b.zip").c_str());
        sign("addons_zip");
      },
      "couldn't unzip file"},
  };
  installOldB();
  std::map<std::string, std::string> before = addons();
  start();
  for (const Case &c : cases)
  {
    serveAddonB(jobs_bytes(5000, 2));
    c.change();
    ScriptTestLog::take();
    clickLoad("b");
    ASSERT_EQ(run("calls.clear(); runAddonDownload(recp(), rec(\"done\"));"), "");
    waitJobs();
    EXPECT_EQ(doneCalls(), "done") << c.what;
    EXPECT_EQ(addons(), before) << c.what;
    EXPECT_FALSE(path_exists((dir / "escape.txt").c_str())) << c.what;
    std::string log = ScriptTestLog::take();
    EXPECT_NE(log.find(c.cause), std::string::npos) << c.what << "\n" << log;
  }
}

TEST_F(UpdaterJobs, ADownloadDroppedAlwaysKeepsThePreviousOne)
{
  serveAddonB(jobs_bytes(400000, 3));
  installOldB();
  std::map<std::string, std::string> before = addons();
  start({"--drop-after", "50000", "--drop-always", "--drop-only", "b.zip"});
  clickLoad("b");
  ASSERT_EQ(run("runAddonDownload(recp(), rec(\"done\"));"), "");
  waitJobs();
  EXPECT_EQ(doneCalls(), "done");
  EXPECT_EQ(addons(), before);
  EXPECT_NE(ScriptTestLog::take().find("couldn't read file b.zip"), std::string::npos);
  EXPECT_EQ(listing("DOWNLOADED_ADDONS"), "addon_opt_b:Old bee");
}

TEST_F(UpdaterJobs, AStopCallsDoneOnceAndKeepsThePreviousInstallation)
{
  serveAddonB(jobs_bytes(5000, 4));
  installOldB();
  std::map<std::string, std::string> before = addons();
  start({"--stall"});
  updater_stall_sec = 30; // only the stop ends it
  clickLoad("b");
  ASSERT_EQ(run("runAddonDownload(recp(), rec(\"done\"));"), "");
  pump();
  EXPECT_FALSE(no_worker_running());
  clickStop("b");
  ASSERT_EQ(run("stopAddonDownload();"), "");
  waitJobs();
  EXPECT_EQ(doneCalls(), "done");
  EXPECT_EQ(addons(), before);
  // A stop with no job running cancels nothing later.
  ASSERT_EQ(run("stopAddonDownload();"), "");
  server.reset();
  server = std::make_unique<FtpTestServer>(served.path);
  run("registerFtpCallbacks(v(\"" + server->address() + "\"), v(\"\"), v(\"\"));");
  clear_callback_caches();
  clickLoad("b");
  ASSERT_EQ(run("calls.clear(); runAddonDownload(recp(), rec(\"done\"));"), "");
  waitJobs();
  EXPECT_EQ(doneCalls(), "done");
  EXPECT_EQ(addons()["/b/readme.txt"], "new readme");
  lastEventElementId.clear();
}

TEST_F(UpdaterJobs, DeletingWaitsForNothingAndRemovesTheInstallation)
{
  installOldB();
  start();
  EXPECT_EQ(listing("DOWNLOADED_ADDONS"), "addon_opt_b:Old bee");
  lastEventElementId = "addon_del_b";
  ASSERT_EQ(run("deleteAddon();"), "");
  pump();
  EXPECT_TRUE(addons().empty());
  EXPECT_EQ(el("addon_b"), nullptr);
  EXPECT_EQ(el("addon_opt_b"), nullptr);
  EXPECT_EQ(listing("DOWNLOADED_ADDONS"), "");
  ASSERT_EQ(run("createPath(\"x/y/z\");"), "");
  EXPECT_TRUE(path_exists((dir / "x/y/z").c_str()));
  lastEventElementId.clear();
}

// Two threads: a worker's callbacks reach the script in order, between the UI thread's own calls.
TEST_F(UpdaterJobs, WorkerCallbacksRunOnTheUiThreadInOrder)
{
  start();
  run("seq <- []; function onValue(p) { seq.append(p); } function onMain() { seq.append(-1); }");
  SquirrelRef holder = SquirrelVM::getRootTable().getValue("onValue");
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 300; i++)
      runCallbackFunc(holder, i);
    done = true;
  });
  int mains = 0;
  while (!done)
  {
    EXPECT_TRUE(invoke_script_function("onMain", nullptr, true));
    mains++;
    pump();
  }
  worker.join();
  SquirrelRef seq = SquirrelVM::getRootTable().getValue("seq");
  int next = 0, seen_main = 0;
  for (int i = 0; i < seq.len(); i++)
  {
    int v = seq.getValue(i).toInt();
    if (v < 0)
      seen_main++;
    else
      EXPECT_EQ(v, next++);
  }
  EXPECT_EQ(next, 300);
  EXPECT_EQ(seen_main, mains);
  holder.reset();
}

// A done callback may start the next job: the job that calls it no longer counts as running.
TEST_F(UpdaterJobs, ADoneCallbackStartsTheNextJob)
{
  start();
  run("registerFtpCallbacks(v(\"127.0.0.1:1\"), v(\"\"), v(\"\"));");
  clear_callback_caches();
  ASSERT_EQ(run("function again() { calls.append(\"first\"); checkUpdates(rec(\"found\"), rec(\"second\"), recp()); }\n"
                "checkUpdates(rec(\"found\"), again, recp());"),
    "");
  waitJobs();
  EXPECT_EQ(doneCalls(), "first second");
  ASSERT_EQ(run("calls.clear(); checkAddons(\"\", recp(), function() { calls.append(\"listed\"); "
                "checkAddons(\"\", recp(), rec(\"again\")); });"),
    "");
  waitJobs();
  EXPECT_EQ(doneCalls(), "listed again");
}

// Jobs that end at once, started back to back: a finished job never leaves its record set.
TEST_F(UpdaterJobs, JobsStartedBackToBackNeverStayRecorded)
{
  start();
  run("registerFtpCallbacks(v(\"127.0.0.1:1\"), v(\"\"), v(\"\"));");
  clear_callback_caches();
  for (int i = 0; i < 15; i++)
  {
    ASSERT_EQ(run("calls.clear(); checkUpdates(rec(\"found\"), rec(\"notFound\"), recp());"), "");
    waitJobs();
    ASSERT_EQ(doneCalls(), "notFound") << i;
  }
}

// An archive that unpacks to more than allowed (the setting, or the description's unpackedSizeMB
// when lower: the description is unsigned) is refused before anything is written; the previous installation stays.
TEST_F(UpdaterJobs, AnArchiveOverItsSizeCapIsRefused)
{
  struct Case
  {
    const char *what;
    const char *extra; // added to the description
    int settingMB;
    uint64_t entry;    // each of the two entries' size
    bool installs;
  } cases[] = {
    {"2 GiB under the default cap", "", LauncherSettings::DEFAULT_MAX_ADDON_SIZE_MB, 1u << 30, false},
    {"the description's size", "unpackedSizeMB:i=1\n", 1024, 1u << 20, false},
    {"the setting without a size", "", 1, 1u << 20, false},
    {"the description cannot raise the setting", "unpackedSizeMB:i=3\n", 1, 1u << 20, false},
    {"a description's 4 GiB cannot raise it", "unpackedSizeMB:i=4096\n", 1, 1u << 20, false},
    {"under both", "unpackedSizeMB:i=3\n", 4, 1u << 20, true},
  };
  installOldB();
  std::map<std::string, std::string> before = addons();
  start();
  for (const Case &c : cases)
  {
    launcher_write_file(served / "addons_blk/b.blk", std::string("title:t=\"Bee\"\n") + c.extra);
    ZipWriter zip;
    zip.addFill("one.bin", c.entry);
    zip.addFill("two.bin", c.entry);
    ASSERT_TRUE(zip.write((served / "addons_zip/b.zip").c_str()));
    sign("addons_zip");
    launcher_settings.maxAddonSizeMB = c.settingMB;
    ScriptTestLog::take();
    clickLoad("b");
    ASSERT_EQ(run("calls.clear(); runAddonDownload(recp(), rec(\"done\"));"), "");
    waitJobs();
    EXPECT_EQ(doneCalls(), "done") << c.what;
    std::string log = ScriptTestLog::take();
    if (c.installs)
      EXPECT_EQ(addons()["/b/two.bin"], std::string(c.entry, '\0')) << c.what << "\n" << log;
    else
    {
      EXPECT_EQ(addons(), before) << c.what;
      EXPECT_NE(log.find("unpacks to more than the size allowed"), std::string::npos) << c.what << "\n" << log;
    }
  }
  launcher_settings.maxAddonSizeMB = LauncherSettings::DEFAULT_MAX_ADDON_SIZE_MB;
}

// A stop while the archive unpacks returns at once and the page's timer goes on ticking, never
// held up for half a second, while the job ends at its next block (its partial file removed);
// the previous installation stays.
TEST_F(UpdaterJobs, AStopWhileUnpackingAnswersAtOnceAndKeepsThePreviousOne)
{
  launcher_write_file(served / "addons_blk/b.blk", "title:t=\"Bee\"\n");
  ZipWriter zip;
  zip.addFill("big.bin", 1000u << 20);
  zip.add("readme.txt", "new readme");
  ASSERT_TRUE(zip.write((served / "addons_zip/b.zip").c_str()));
  sign("addons_zip");
  installOldB();
  std::map<std::string, std::string> before = addons();
  start();
  ASSERT_EQ(run("ticks <- 0; function on3SecTick() { ticks++; }"), "");
  clickLoad("b");
  ASSERT_EQ(run("runAddonDownload(recp(), rec(\"done\"));"), "");
  std::string staged = dir / "addons/.staging-b/big.bin";
  for (int i = 0; i < 20000 && !file_exists(staged.c_str()); i++)
  {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(file_exists(staged.c_str()));

  using Clock = std::chrono::steady_clock;
  Clock::time_point stopped = Clock::now();
  clickStop("b");
  ASSERT_EQ(run("stopAddonDownload();"), "");
  Clock::time_point tick = Clock::now();
  EXPECT_LT(tick - stopped, std::chrono::milliseconds(500));
  Clock::duration longest{};
  while (!no_worker_running() && Clock::now() - stopped < std::chrono::seconds(5))
  {
    SendMessageA(app_window_handle, WM_TIMER, APP_TIMER_ID, 0);
    pump();
    longest = std::max(longest, Clock::now() - tick);
    tick = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(no_worker_running()) << "the job did not end within 5 s of the stop";
  EXPECT_LT(longest, std::chrono::milliseconds(500));
  EXPECT_GT(std::stoi(global("ticks")), 0);
  waitJobs();
  EXPECT_EQ(doneCalls(), "done");
  EXPECT_EQ(addons(), before);
  EXPECT_NE(ScriptTestLog::take().find("download of b stopped while unpacking"), std::string::npos);
  lastEventElementId.clear();
}

// A stop while the signed sums come names the stop as the cause, and no later connection is
// tried (whose aborted login named another).
TEST_F(UpdaterJobs, AStopBeforeTheSumsIsLoggedAsAStop)
{
  serveAddonB(jobs_bytes(5000, 5));
  installOldB();
  std::map<std::string, std::string> before = addons();
  start({"--stall-only", "SHA256SUMS"});
  updater_stall_sec = 30; // only the stop ends it
  clickLoad("b");
  ASSERT_EQ(run("runAddonDownload(recp(), rec(\"done\"));"), "");
  std::string sums = std::string(updater_temp_folder()) + "/SHA256SUMS";
  for (int i = 0; i < 5000 && !file_exists(sums.c_str()); i++)
  {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(file_exists(sums.c_str()));
  clickStop("b");
  ASSERT_EQ(run("stopAddonDownload();"), "");
  waitJobs();
  EXPECT_EQ(doneCalls(), "done");
  EXPECT_EQ(addons(), before);
  std::string log = ScriptTestLog::take();
  EXPECT_NE(log.find("not installing b.zip from addons_zip: stopped"), std::string::npos) << log;
  for (const char *wrong : {"no SHA256SUMS", "onnect", "login"})
    EXPECT_EQ(log.find(wrong), std::string::npos) << wrong << "\n" << log;
  lastEventElementId.clear();
}

// The private download folder goes at shutdown, but for a downloaded update program that is to
// run after exit.
TEST_F(UpdaterJobs, ShutdownRemovesTheDownloadFolderButTheProgramToRun)
{
  launcher_write_file(served / "updates/1.2.3.4.txt", "setup.sh\r\nNew levels");
  launcher_write_file(served / "updates/setup.sh", "#!/bin/sh\n");
  sign("updates");
  start();
  ASSERT_EQ(run("checkUpdates(rec(\"found\"), rec(\"notFound\"), recp());"), "");
  waitJobs();
  std::string temp = updater_temp_folder();
  ASSERT_TRUE(path_exists(temp.c_str()));
  launcher_write_file(temp + "/left.txt", "a partial download");
  shutdown_script();
  EXPECT_FALSE(path_exists(temp.c_str()));

  start();
  ASSERT_EQ(run("checkUpdates(rec(\"found\"), rec(\"notFound\"), recp());"), "");
  waitJobs();
  ASSERT_EQ(run("calls.clear(); runUpdate(recp(), rec(\"done\"));"), "");
  waitJobs();
  ASSERT_EQ(doneCalls(), "done");
  std::string program = post_exit_command;
  launcher_write_file(std::string(updater_temp_folder()) + "/left.txt", "a partial download");
  shutdown_script();
  EXPECT_EQ(launcher_read_file(program), "#!/bin/sh\n");
  EXPECT_FALSE(file_exists((program.substr(0, program.rfind('/')) + "/left.txt").c_str()));
  delete_folder_tree(program.substr(0, program.rfind('/')).c_str());
  set_post_exit_command(nullptr);
}

// Start-up removes the temporary folders whose launcher has ended (its lock is free: killed, or
// ended keeping the program to run after exit) and leaves a live launcher's and foreign ones.
TEST_F(UpdaterJobs, StartUpRemovesOnlyTheTemporaryFoldersOfEndedLaunchers)
{
  remove_updater_temp_folder();
  LauncherTempDir tmp;
  std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  setenv("TMPDIR", tmp.path.c_str(), 1);
  for (const char *f : {"ostrel-launcher-dead", "ostrel-launcher-live", "ostrel-launcher-making", "other"})
  {
    mkdir((tmp / f).c_str(), 0700);
    launcher_write_file(tmp / f + "/part.zip", "a partial download");
  }
  launcher_write_file(tmp / "ostrel-launcher-dead/.lock", "");
  launcher_write_file(tmp / "ostrel-launcher-live/.lock", "");
  int live = ::open((tmp / "ostrel-launcher-live/.lock").c_str(), O_RDWR);
  ASSERT_EQ(flock(live, LOCK_EX), 0); // as the live launcher holds it
  std::string own = updater_temp_folder();
  ASSERT_EQ(own.rfind(tmp.path, 0), 0u);

  remove_dead_temp_folders();
  EXPECT_FALSE(path_exists((tmp / "ostrel-launcher-dead").c_str()));
  EXPECT_TRUE(file_exists((tmp / "ostrel-launcher-live/part.zip").c_str()));
  EXPECT_TRUE(file_exists((tmp / "ostrel-launcher-making/part.zip").c_str()));
  EXPECT_TRUE(file_exists((tmp / "other/part.zip").c_str()));
  EXPECT_TRUE(path_exists(own.c_str())) << "this launcher's own folder";

  close(live);
  remove_updater_temp_folder();
  remove_dead_temp_folders();
  EXPECT_FALSE(path_exists((tmp / "ostrel-launcher-live").c_str()));
  EXPECT_FALSE(path_exists(own.c_str()));
  if (saved.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", saved.c_str(), 1);
}

// The add-on of a report, rebuilt: a name of 200 characters and a path of 80 folders, both far
// past 260 characters once under the add-on folder.
static const std::string LONG_NAME = std::string(200, 'L') + "/file.txt";
static std::string deep_entry()
{
  std::string deep;
  for (int i = 0; i < 80; i++)
    deep += (i < 10 ? "d0" : "d") + std::to_string(i) + "/";
  return deep + "deep.txt";
}
static bool write_long_path_addon(const std::string &path)
{
  ZipWriter zip;
  zip.add("readme.txt", "long paths inside");
  zip.add(LONG_NAME, "under a long name");
  zip.add(deep_entry(), "deep");
  return zip.write(path.c_str());
}

static bool folder_is_empty(const std::string &path)
{
  DIR *d = opendir(path.c_str());
  if (!d)
    return false;
  int entries = 0;
  while (dirent *e = readdir(d))
    entries += strcmp(e->d_name, ".") && strcmp(e->d_name, "..");
  closedir(d);
  return entries == 0;
}

// An add-on with long paths installs, is deleted whole, and the staging a killed install left of
// it goes at the next start: nothing stays under the add-on folder.
TEST_F(UpdaterJobs, ALongPathAddOnInstallsDeletesAndLeavesNoStaging)
{
  // The downloads go below a temporary folder whose path is long too.
  LauncherTempDir tmp;
  std::string deep_tmp = tmp.path;
  for (int i = 0; i < 8; i++)
    mkdir((deep_tmp += "/" + std::string(60, char('a' + i))).c_str(), 0700);
  std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  setenv("TMPDIR", deep_tmp.c_str(), 1);
  remove_updater_temp_folder();
  launcher_write_file(served / "addons_blk/b.blk", "title:t=\"Bee\"\n");
  ASSERT_TRUE(write_long_path_addon(served / "addons_zip/b.zip"));
  sign("addons_zip");
  start();
  clickLoad("b");
  ASSERT_EQ(run("runAddonDownload(recp(), rec(\"done\"));"), "");
  waitJobs();
  EXPECT_EQ(doneCalls(), "done");
  std::map<std::string, std::string> t = addons();
  EXPECT_EQ(t["/b/" + LONG_NAME], "under a long name") << ScriptTestLog::take();
  EXPECT_EQ(t["/b/" + deep_entry()], "deep");
  EXPECT_GT((dir / "addons/b/" + deep_entry()).size(), 330u);
  EXPECT_EQ(t.size(), 5u) << "no staging left (the add-on, its description and its signed serial)";

  lastEventElementId = "addon_del_b";
  ASSERT_EQ(run("deleteAddon();"), "");
  pump();
  lastEventElementId.clear();
  EXPECT_TRUE(folder_is_empty(dir / "addons")) << "Delete left files behind";

  // What a launcher killed while unpacking leaves, removed by the next start.
  UnzipLimits limits;
  ASSERT_EQ(unzip_archive_to_folder((served / "addons_zip/b.zip").c_str(), (dir / "addons/.staging-b").c_str(), limits), UNZ_OK);
  ASSERT_TRUE(file_exists((dir / "addons/.staging-b/readme.txt").c_str()));
  remove_stale_staging();
  EXPECT_TRUE(folder_is_empty(dir / "addons")) << "the staging stayed";
  remove_updater_temp_folder();
  if (saved.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", saved.c_str(), 1);
}

// Run by AKilledInstallIsCleanedAtTheNextStart in a process of its own: installs a large
// add-on, names its folder and waits to be killed.
TEST_F(UpdaterJobs, DISABLED_KilledInstallChild)
{
  const char *report = getenv("OSTREL_KILLED_INSTALL_REPORT");
  ASSERT_NE(report, nullptr);
  launcher_write_file(served / "addons_blk/b.blk", "title:t=\"Bee\"\n");
  ZipWriter zip;
  zip.addFill("big.bin", 1000u << 20);
  ASSERT_TRUE(zip.write((served / "addons_zip/b.zip").c_str()));
  sign("addons_zip");
  installOldB();
  start();
  clickLoad("b");
  ASSERT_EQ(run("runAddonDownload(recp(), rec(\"done\"));"), "");
  // Written whole and then renamed: the test polls for it and must never read it half-written.
  const std::string part = std::string(report) + ".part";
  launcher_write_file(part, dir.path);
  rename(part.c_str(), report);
  for (int i = 0; i < 60000; i++)
  {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A launcher killed while it unpacks leaves its staging folder and its temporary folder; the next
// start removes both and keeps the previous installation.
TEST_F(UpdaterJobs, AKilledInstallIsCleanedAtTheNextStart)
{
  LauncherTempDir work;
  mkdir((work / "tmp").c_str(), 0700);
  std::string report = work / "child.txt";
  std::vector<std::string> env_text = {"OSTREL_KILLED_INSTALL_REPORT=" + report, "TMPDIR=" + work / "tmp"};
  std::vector<char *> envp;
  for (std::string &e : env_text)
    envp.push_back(e.data());
  for (char **e = environ; *e; e++)
    if (strncmp(*e, "TMPDIR=", 7))
      envp.push_back(*e);
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=UpdaterJobs.DISABLED_KilledInstallChild",
              also = "--gtest_also_run_disabled_tests";
  char *argv[] = {self.data(), filter.data(), also.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (work / "child.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  std::string child_dir, staged;
  for (int i = 0; i < 60000 && (staged.empty() || !file_exists(staged.c_str())); i++)
  {
    if (staged.empty() && (child_dir = launcher_read_file(report)) != "<missing>")
      staged = child_dir + "/addons/.staging-b/big.bin";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(file_exists(staged.c_str())) << launcher_read_file(work / "child.log");

  // The next start: a launcher whose script names the child's add-on folder and ends at once.
  std::string addons_dir = child_dir + "/addons";
  ZipWriter pack;
  pack.add("settings.blk", "caption:t=\"Killed install\"\nsize:ip2=200,100\n");
  pack.add("localization.blk", "default_lang:t=\"English\"\n");
  pack.add("main.html", "<body>start</body>");
  pack.add("script.nut", "function v(x) { return function() : (x) { return x; } }\n"
                         "registerCallbacks(null, v(\"version.txt\"), v(\"" + addons_dir + "\"), v(\"" + child_dir +
                           "/mods\"), v(\"A\"), v(\"B\"), v(\"C\"));\n"
                           "function onInitComplete() { exit(); }\n");
  ASSERT_TRUE(pack.write((work / "launcher.dat").c_str()));
  auto temp_folders = [&] {
    std::string names;
    if (DIR *d = opendir((work / "tmp").c_str()))
    {
      while (dirent *e = readdir(d))
        if (!strncmp(e->d_name, "ostrel-launcher-", 16))
          names += e->d_name;
      closedir(d);
    }
    return names;
  };
  EXPECT_NE(temp_folders(), "") << "the killed run's downloads";
  std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  setenv("TMPDIR", (work / "tmp").c_str(), 1);
  std::string out;
  EXPECT_EQ(launcher_run_program(LAUNCHER_PROGRAM, work.path, {"-nocheck"}, &out), 0) << out;
  if (saved.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", saved.c_str(), 1);
  EXPECT_EQ(temp_folders(), "") << "the next start removes the killed run's temporary folder";
  EXPECT_FALSE(path_exists((addons_dir + "/.staging-b").c_str()));
  EXPECT_EQ(launcher_read_file(addons_dir + "/b/readme.txt"), "old readme");
  EXPECT_EQ(launcher_read_file(addons_dir + "/b.blk"), "title:t=\"Old bee\"\n");
  delete_folder_tree(child_dir.c_str());
}

// The demo launcher trusts the key the build made (its seed in the build folder only, never in
// the sources): the public half in the demo pack's settings is that seed's.
TEST(UpdaterDemoKey, TheDemoPackTrustsTheBuildsOwnKey)
{
  UpdateSigningKey key;
  ASSERT_TRUE(update_key_from_hex(launcher_read_file(DEMO_UPDATE_KEY).c_str(), key));
  struct stat st;
  ASSERT_EQ(stat(DEMO_UPDATE_KEY, &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the seed is readable by others";
  UnzipArchive pack;
  ASSERT_EQ(pack.open(LAUNCHER_DEMO_PACK), UNZ_OK);
  int i = pack.find("settings.blk");
  ASSERT_GE(i, 0);
  std::string text(pack.entry(i).size, '\0');
  ASSERT_EQ(pack.extract(i, text.data()), UNZ_OK);
  DataBlock blk;
  ASSERT_TRUE(blk.loadFromText(text.c_str(), (int)text.size()));
  const DataBlock *updater = blk.getBlockByName("updater");
  ASSERT_NE(updater, nullptr);
  EXPECT_STREQ(updater->getStr("publicKey", ""), update_hex(key.publicKey, 32).c_str());
}

// A download that fails without a previous installation puts the load button back: no "Stop"
// is left on the page.
TEST_F(UpdaterJobs, AFailedDownloadLeavesTheLoadButton)
{
  launcher_write_file(served / "addons_blk/b.blk", "title:t=\"Bee\"\ncaption:t=\"B cap\"\n");
  start();
  item("b", "title:t=\"Bee\"\ncaption:t=\"B cap\"\n", false, false);
  ASSERT_NE(el("addon_load_b"), nullptr);
  clickLoad("b");
  ASSERT_EQ(run("runAddonDownload(recp(), rec(\"done\"));"), "");
  waitJobs();
  EXPECT_EQ(doneCalls(), "done");
  EXPECT_EQ(el("stop_addon_load_b"), nullptr);
  EXPECT_EQ(text(el("addon_load_b")), "Load");
  EXPECT_EQ(listing("AVAILABLE_ADDONS"), "addon_opt_b:Bee");
  lastEventElementId.clear();
}

// The server serves an older release again, signed as it was: the add-on installed from a later
// signing stays byte for byte, and the log names the cause.
TEST_F(UpdaterJobs, AReplayedOlderSignedAddOnIsRefusedAndTheNewerStays)
{
  std::string v1 = jobs_bytes(5000, 21), v2 = jobs_bytes(5000, 22);
  serveAddonB(v1);
  std::map<std::string, std::string> signed_v1;
  for (const char *f : {"b.zip", "SHA256SUMS", "SHA256SUMS.sig"})
    signed_v1[f] = launcher_read_file(served / (std::string("addons_zip/") + f));
  serveAddonB(v2);
  start();
  clickLoad("b");
  ASSERT_EQ(run("runAddonDownload(recp(), rec(\"done\"));"), "");
  waitJobs();
  ASSERT_EQ(addons()["/b/data/level.bin"], v2) << ScriptTestLog::take();
  std::map<std::string, std::string> newer = addons();
  ScriptTestLog::take();

  for (const auto &f : signed_v1)
    launcher_write_file(served / ("addons_zip/" + f.first), f.second);
  ASSERT_EQ(run("calls.clear();"), "");
  clickLoad("b");
  ASSERT_EQ(run("runAddonDownload(recp(), rec(\"done\"));"), "");
  waitJobs();
  EXPECT_EQ(addons(), newer) << "the replayed v1 went over v2";
  std::string log = ScriptTestLog::take();
  EXPECT_NE(log.find("not installing b.zip from addons_zip: its signed serial"), std::string::npos) << log;
  EXPECT_NE(log.find("is not newer than the installed"), std::string::npos) << log;
}

// The same for the update program: once an update from a later signing has run, the older one
// served again is not stored to run.
TEST_F(UpdaterJobs, AReplayedOlderSignedUpdateIsRefusedAndTheNewerStays)
{
  const std::string v1 = "#!/bin/sh\n# v1\n", v2 = "#!/bin/sh\n# v2\n";
  launcher_write_file(served / "updates/1.2.3.4.txt", "setup.sh\nNew");
  launcher_write_file(served / "updates/setup.sh", v1);
  sign("updates");
  std::map<std::string, std::string> signed_v1;
  for (const char *f : {"setup.sh", "SHA256SUMS", "SHA256SUMS.sig"})
    signed_v1[f] = launcher_read_file(served / (std::string("updates/") + f));
  launcher_write_file(served / "updates/setup.sh", v2);
  sign("updates");
  uint64_t v2_serial = update_sums_serial(launcher_read_file(served / "updates/SHA256SUMS"));
  start();
  checkAndFetchUpdate();
  ASSERT_EQ(doneCalls(), "found downloaded");
  ASSERT_NE(post_exit_command, nullptr);
  EXPECT_EQ(launcher_read_file(post_exit_command), v2);
  run_program(); // as at the launcher's end: v2 is the installed update now
  set_post_exit_command(nullptr);
  ScriptTestLog::take();

  for (const auto &f : signed_v1)
    launcher_write_file(served / ("updates/" + f.first), f.second);
  ASSERT_EQ(run("calls.clear(); runUpdate(recp(), rec(\"downloaded\"));"), "");
  waitJobs();
  EXPECT_EQ(doneCalls(), "");
  EXPECT_EQ(post_exit_command, nullptr) << "the replayed v1 is stored to run";
  std::string log = ScriptTestLog::take();
  EXPECT_NE(log.find("not installing setup.sh from updates: its signed serial"), std::string::npos) << log;

  // A later signing installs again.
  launcher_write_file(served / "updates/setup.sh", v2 + "# v3\n");
  ASSERT_TRUE(sign_update_folder(served / "updates", key, {}, v2_serial + 1));
  ASSERT_EQ(run("calls.clear(); runUpdate(recp(), rec(\"downloaded\"));"), "");
  waitJobs();
  EXPECT_EQ(doneCalls(), "downloaded");
  ASSERT_NE(post_exit_command, nullptr);
  unlink(post_exit_command);
  set_post_exit_command(nullptr);
}

// One launcher session as a player has it, for the sanitizers' and the leak check's eyes: an
// update stored to run, an add-on installed, a second one stopped, the first deleted, and quit.
TEST_F(UpdaterJobs, ASessionUpdatesInstallsStopsDeletesAndQuits)
{
  launcher_write_file(served / "updates/1.2.3.4.txt", "setup.sh\nNew");
  launcher_write_file(served / "updates/setup.sh", "#!/bin/sh\n");
  sign("updates");
  launcher_write_file(served / "addons_blk/c.blk", "title:t=\"Sea\"\n");
  ZipWriter zip;
  zip.add("readme.txt", jobs_bytes(300000, 9));
  ASSERT_TRUE(zip.write((served / "addons_zip/c.zip").c_str()));
  serveAddonB(jobs_bytes(5000, 8)); // signs c.zip too
  start({"--stall-only", "c.zip"});
  updater_stall_sec = 30; // only the stop ends c's download

  checkAndFetchUpdate();
  ASSERT_NE(post_exit_command, nullptr);
  clickLoad("b");
  ASSERT_EQ(run("runAddonDownload(recp(), rec(\"installed\"));"), "");
  waitJobs();
  EXPECT_EQ(addons()["/b/readme.txt"], "new readme");
  clickLoad("c");
  ASSERT_EQ(run("runAddonDownload(recp(), rec(\"stopped\"));"), "");
  pump();
  clickStop("c");
  ASSERT_EQ(run("stopAddonDownload();"), "");
  waitJobs();
  EXPECT_EQ(doneCalls(), "found downloaded installed stopped");
  EXPECT_EQ(addons().count("/c/readme.txt"), 0u);
  lastEventElementId = "addon_del_b";
  ASSERT_EQ(run("deleteAddon();"), "");
  pump();
  EXPECT_TRUE(addons().empty());
  lastEventElementId.clear();
  ASSERT_EQ(run("exit();"), "");
  pump();
  EXPECT_TRUE(quitSeen);
  EXPECT_EQ(app_window_handle, nullptr);
  unlink(post_exit_command);
  set_post_exit_command(nullptr);
}

// A done function that takes an argument learns whether the download installed; one that takes
// none is called as before.
TEST_F(UpdaterJobs, TheDownloadsDoneFunctionLearnsWhetherItInstalled)
{
  installOldB();
  start();
  const std::string done = "function(installed) { calls.append(installed ? \"installed\" : \"not\"); }";
  struct Case
  {
    const char *what;
    std::function<void()> serve;
    const char *calls;
  } cases[] = {
    {"served and signed", [this] { serveAddonB(jobs_bytes(5000, 3)); }, "installed old"},
    {"unsigned", [this] { unlink((served / "addons_zip/SHA256SUMS.sig").c_str()); }, "not old"},
    {"no archive", [this] { unlink((served / "addons_zip/b.zip").c_str()); }, "not old"},
  };
  for (const Case &c : cases)
  {
    c.serve();
    clickLoad("b");
    ASSERT_EQ(run("calls.clear(); runAddonDownload(recp(), " + done + ");"), "");
    waitJobs();
    clickLoad("b");
    ASSERT_EQ(run("runAddonDownload(recp(), rec(\"old\"));"), "");
    waitJobs();
    EXPECT_EQ(doneCalls(), c.calls) << c.what;
  }
}

namespace
{
// The demo launcher's script as its pack holds it.
std::string demo_launcher_script()
{
  UnzipArchive pack;
  if (pack.open(LAUNCHER_DEMO_PACK) != UNZ_OK)
    return "";
  int i = pack.find("script.nut");
  if (i < 0)
    return "";
  std::string text(pack.entry(i).size, '\0');
  return pack.extract(i, text.data()) == UNZ_OK ? text : "";
}
} // namespace

// The demo page's Download and "Download again" end with what the job did: the installed message
// after an installation, over a previous one too, and the other one when nothing was installed.
TEST_F(UpdaterJobs, TheDemoPageSaysWhetherADownloadInstalled)
{
  const std::string demo = demo_launcher_script();
  ASSERT_NE(demo.find("function loadAddon"), std::string::npos);
  // The page's texts by their keys.
  const std::string script = demo + "\nfunction getLocText(key) { return key; }\n";
  std::string page = addon_test_page();
  page.insert(page.rfind("</body>"), "<span id='PROGRESS'></span>");
  struct Case
  {
    const char *what;
    bool installedBefore, signedArchive;
    const char *said;
  } cases[] = {
    {"Download again", true, true, "addon_done"},
    {"Download", false, true, "addon_done"},
    {"Download again of an unsigned archive", true, false, "addon_failed"},
    {"Download of an unsigned archive", false, false, "addon_failed"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    delete_folder_tree((dir / "addons").c_str());
    if (c.installedBefore)
      installOldB();
    serveAddonB(jobs_bytes(5000, 4));
    if (!c.signedArchive)
      unlink((served / "addons_zip/SHA256SUMS.sig").c_str());
    start({}, VERSION_NOTE_LIB, script, page);
    clickLoad("b");
    ASSERT_EQ(run("loadAddon();"), "");
    waitJobs();
    EXPECT_EQ(text(el("PROGRESS")), c.said);
    EXPECT_EQ(addons().count("/b/readme.txt") && addons()["/b/readme.txt"] == "new readme", c.signedArchive);
    server.reset();
  }
}
