#pragma once
// The updater job tests' page, served tree and signing key.
#include "ftpTestServer.h"
#include <launcherAddons/addonsTestUtil.h>
#include <launcherSettings.h>
#include <pageEvents.h>
#include <updateSigner.h>
#include <updater.h>
#include <unzip/ost_unzip.h>
#include <zipWriter.h>
#include <dirent.h>
#include <sys/stat.h>
#include <atomic>
#include <map>

// Every file below a folder, by relative path, with its bytes; links as "-> target".
inline void jobs_tree(const std::string &root, const std::string &rel, std::map<std::string, std::string> &out)
{
  DIR *d = opendir((root + rel).c_str());
  if (!d)
    return;
  while (dirent *e = readdir(d))
  {
    std::string n = e->d_name;
    if (n == "." || n == "..")
      continue;
    std::string path = root + rel + "/" + n;
    struct stat st;
    lstat(path.c_str(), &st);
    if (S_ISDIR(st.st_mode))
      jobs_tree(root, rel + "/" + n, out);
    else
      out[rel + "/" + n] = S_ISLNK(st.st_mode) ? "-> link" : launcher_read_file(path);
  }
  closedir(d);
}

inline std::string jobs_bytes(size_t n, int seed)
{
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++)
    s[i] = char((i * 197 + seed * 13 + (i >> 7)) & 0xFF);
  return s;
}

// A launcher page whose script records its callbacks, a served tree with a signed update folder
// and signed archive folders, and the publisher's key in the settings.
class UpdaterJobs : public LauncherAddonPage
{
protected:
  void SetUp() override
  {
    LauncherAddonPage::SetUp();
    shutdown_script(); // reopened by start() with the test's server
    for (const char *f : {"updates", "fallback", "addons_blk", "addons_zip", "mods_blk", "mods_zip"})
      mkdir((served / f).c_str(), 0755);
    uint8_t seed[32] = {7, 7, 7};
    key = update_key_from_seed(seed);
    set_settings_text(launcher_settings.updatePublicKey, update_hex(key.publicKey, 32).c_str());
    updater_connect_ms = 2000;
    updater_stall_sec = 1;
    last_reported_progress = 0;
    clear_download_cancel();
  }
  void TearDown() override
  {
    wait_for_updater_workers();
    clear_download_cancel();
    server.reset();
    LauncherAddonPage::TearDown();
  }

  // Starts the server with the switches and opens the page with the script, after `page_script`
  // when one is given (the callbacks registered here replace its own).
  void start(std::initializer_list<std::string> switches = {}, const char *version_file = VERSION_NOTE_LIB,
    const std::string &page_script = "", const std::string &page = addon_test_page())
  {
    server = std::make_unique<FtpTestServer>(served.path, switches);
    ASSERT_NE(server->port, 0);
    if (app_window_handle)
      DestroyWindow(app_window_handle);
    pump();
    window.reset();
    shutdown_script();
    clear_callback_caches();
    std::string script = page_script + std::string("\ncalls <- [];\n"
                                     "function v(x) { return function() : (x) { return x; } }\n"
                                     "function rec(t) { return function() : (t) { calls.append(t); } }\n"
                                     "function recp() { return function(p) { calls.append(\"p\" + p); } }\n"
                                     "function joined() { local s = \"\"; foreach (c in calls) s += (s == \"\" ? \"\" : \" \") + c; return s; }\n"
                                     "registerCallbacks(null, v(\"") +
                         version_file + "\"), v(\"addons\"), v(\"mods\"), v(\"CTRL1\"), v(\"CTRL2\"), v(\"CTRL3\"));\n"
                                        "registerContentCallbacks(v(\"Load\"), v(\"Reload\"), v(\"Delete\"), v(\"Stop\"));\n"
                                        "registerFtpCallbacks(v(\"" +
                         server->address() +
                         "\"), v(\"\"), v(\"\"));\n"
                         "registerFtpCallbacks2(v(\"updates\"), v(\"fallback\"), v(\"addons_blk\"), v(\"mods_blk\"), "
                         "v(\"updates\"), v(\"addons_zip\"), v(\"mods_zip\"));\n";
    ASSERT_TRUE(openPage(script, page, 640, 480));
    setSettings();
    pump();
    ScriptTestLog::take();
  }
  // Pumps until no job is recorded (at most 20 seconds), then joins it.
  void waitJobs()
  {
    for (int i = 0; i < 10000 && !no_worker_running(); i++)
    {
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(no_worker_running());
    wait_for_updater_workers();
    pump();
  }
  // A check and the update's download, each waited for; their callbacks are recorded as "found"
  // ("notFound") and "downloaded".
  void checkAndFetchUpdate()
  {
    set_post_exit_command(nullptr);
    ASSERT_EQ(run("checkUpdates(rec(\"found\"), rec(\"notFound\"), recp());"), "");
    waitJobs();
    ASSERT_EQ(run("runUpdate(recp(), rec(\"downloaded\"));"), "");
    waitJobs();
  }
  std::string calls() { return evalString("joined()"); }
  // The script's calls without the progress reports.
  std::string doneCalls()
  {
    std::string all = calls(), out;
    size_t pos = 0;
    while (pos < all.size())
    {
      size_t end = all.find(' ', pos);
      if (end == std::string::npos)
        end = all.size();
      std::string word = all.substr(pos, end - pos);
      if (word[0] != 'p')
        out += (out.empty() ? "" : " ") + word;
      pos = end + 1;
    }
    return out;
  }
  void sign(const char *folder) { ASSERT_TRUE(sign_update_folder(served / folder, key)); }
  // The add-on b on the server: its description and a signed archive of two files.
  void serveAddonB(const std::string &level)
  {
    launcher_write_file(served / "addons_blk/b.blk", "title:t=\"Bee\"\ncaption:t=\"B cap\"\n");
    ZipWriter zip;
    zip.addData("data/level.bin", level.data(), level.size(), 0);
    zip.add("readme.txt", "new readme");
    ASSERT_TRUE(zip.write((served / "addons_zip/b.zip").c_str()));
    sign("addons_zip");
  }
  // A previous installation of b.
  void installOldB()
  {
    mkdir((dir / "addons").c_str(), 0755);
    mkdir((dir / "addons/b").c_str(), 0755);
    launcher_write_file(dir / "addons/b.blk", "title:t=\"Old bee\"\n");
    launcher_write_file(dir / "addons/b/readme.txt", "old readme");
    launcher_write_file(dir / "addons/b/old.txt", "kept");
  }
  std::map<std::string, std::string> addons()
  {
    std::map<std::string, std::string> t;
    jobs_tree(dir / "addons", "", t);
    return t;
  }
  void clickLoad(const char *name)
  {
    lastEventElementId = std::string("addon_load_") + name;
    lastEventIsMod = false;
  }
  void clickStop(const char *name)
  {
    lastEventElementId = std::string("stop_addon_load_") + name;
    lastEventIsMod = false;
  }

  LauncherTempDir served;
  UpdateSigningKey key;
  std::unique_ptr<FtpTestServer> server;
};
