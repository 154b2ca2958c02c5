/*
 * Tests FtpClient against the Python FTP test server run over a temporary folder. SetUp builds the
 * served tree, and each test starts a server, sometimes with switches that drop, stall, misreport
 * or flood, then connects a client through connected. Progress reaches ftp_progress_seen through a
 * plain function callback, and the fixture's FtpLogCapture collects log text so tests can check
 * messages and that passwords never appear. cancel_downloads sets a process-wide flag, which SetUp
 * and TearDown clear.
 */
#include "ftpTestServer.h"
#include <ftpClient.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

// A served tree: a few files with patterned bytes, one empty, one in a sub-folder.
static std::string ftp_pattern(size_t n, int seed)
{
  // Each byte mixes the index, the seed and index/512, so every file differs and a block written
  // at the wrong offset changes the data; with seed 1, byte 0 is 7 and byte 1 is 131+7 = 138.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++)
    s[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return s;
}

// The callback is a plain function, so the values it sees go to this shared vector, which SetUp
// clears.
static std::vector<int> ftp_progress_seen;
static void ftp_record_progress(int p) { ftp_progress_seen.push_back(p); }

class FtpClientServed : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ftp_progress_seen.clear();
    // The flag can be left set by an earlier test; see
    // CancelFromAnotherThreadEndsAStalledTransfer.
    clear_download_cancel();
    mkdir((served / "updates").c_str(), 0755);
    launcher_write_file(served / "a.blk", ftp_pattern(300, 1));
    launcher_write_file(served / "B.blk", ftp_pattern(40, 2));
    launcher_write_file(served / "empty.txt", "");
    launcher_write_file(served / "big.zip", ftp_pattern(bigSize, 3));
    // The contents, CRLFs included, are compared byte for byte after download.
    launcher_write_file(served / "updates/1.0.0.5.txt", "setup.exe\r\n\r\nNew levels");
  }
  void TearDown() override { clear_download_cancel(); }

  FtpClient *connected(FtpTestServer &server, FtpProgressCallback cb = nullptr)
  {
    client = std::make_unique<FtpClient>(cb);
    client->setTimeouts(2000, 1);
    EXPECT_NE(server.port, 0);
    // Connects with an empty user and password.
    EXPECT_TRUE(client->connect(server.address().c_str(), "", ""));
    return client.get();
  }
  static std::vector<std::string> names(const DynTab<FtpClient::FileInfo> &list)
  {
    std::vector<std::string> v;
    for (int i = 0; i < list.size(); i++)
      v.push_back(list[i].name.str());
    return v;
  }

  // 3 << 20 is 3145728 bytes, the total the give-up log message quotes.
  static constexpr size_t bigSize = 3u << 20;
  LauncherTempDir served, local;
  std::unique_ptr<FtpClient> client;
  FtpLogCapture log;
};

TEST_F(FtpClientServed, ListsFilesWithSizesAndMasks)
{
  FtpTestServer server(served.path);
  FtpClient *c = connected(server);
  DynTab<FtpClient::FileInfo> all;
  ASSERT_TRUE(c->listFiles(all, nullptr));
  std::vector<std::string> got = names(all);
  std::sort(got.begin(), got.end());
  // Only plain files are listed; the "updates" folder is left out.
  EXPECT_EQ(got, (std::vector<std::string>{"B.blk", "a.blk", "big.zip", "empty.txt"})); // no folder
  DynTab<FtpClient::FileInfo> blk;
  blk.push_back(FtpClient::FileInfo{SimpleString("kept"), 1});
  // The list is appended to: "kept" stays at index 0, and the upper-case mask matches both a.blk
  // and B.blk.
  ASSERT_TRUE(c->listFiles(blk, "*.BLK"));
  ASSERT_EQ(blk.size(), 3); // appended, never cleared
  for (int i = 1; i < 3; i++)
    EXPECT_EQ(blk[i].size, strcmp(blk[i].name.str(), "a.blk") == 0 ? 300u : 40u);
}

TEST_F(FtpClientServed, KeepsTheCurrentFolderAndRefusesMissingOnes)
{
  FtpTestServer server(served.path);
  FtpClient *c = connected(server);
  // A failed change leaves the folder as it was; "" stands for the root.
  EXPECT_FALSE(c->changeFolder("nothing"));
  EXPECT_STREQ(c->currentFolder(), "");
  ASSERT_TRUE(c->changeFolder("updates"));
  EXPECT_STREQ(c->currentFolder(), "updates");
  DynTab<FtpClient::FileInfo> list;
  ASSERT_TRUE(c->listFiles(list, nullptr));
  EXPECT_EQ(names(list), std::vector<std::string>{"1.0.0.5.txt"});
  ASSERT_TRUE(c->download("1.0.0.5.txt", (local / "d.txt").c_str(), true));
  EXPECT_EQ(launcher_read_file(local / "d.txt"), "setup.exe\r\n\r\nNew levels");
  // Going above the root is refused, while ".." from "updates" returns to it. Leading and trailing
  // slashes are accepted for absolute paths.
  EXPECT_FALSE(c->changeFolder("../.."));
  ASSERT_TRUE(c->changeFolder(".."));
  EXPECT_STREQ(c->currentFolder(), "");
  ASSERT_TRUE(c->changeFolder("/updates/"));
  EXPECT_STREQ(c->currentFolder(), "updates");
  ASSERT_TRUE(c->changeFolder("/"));
  EXPECT_STREQ(c->currentFolder(), "");
}

TEST_F(FtpClientServed, DownloadsWholeFilesWithClampedProgress)
{
  FtpTestServer server(served.path);
  FtpClient *c = connected(server, ftp_record_progress);
  ASSERT_TRUE(c->download("big.zip", (local / "big.zip").c_str(), true));
  EXPECT_EQ(launcher_read_file(local / "big.zip"), ftp_pattern(bigSize, 3));
  ASSERT_FALSE(ftp_progress_seen.empty());
  EXPECT_EQ(ftp_progress_seen.front(), 0);
  EXPECT_EQ(ftp_progress_seen.back(), 100);
  // Progress starts at 0, ends at 100 and never goes down.
  EXPECT_TRUE(std::is_sorted(ftp_progress_seen.begin(), ftp_progress_seen.end()));

  ASSERT_TRUE(c->download("empty.txt", (local / "empty.txt").c_str(), true));
  EXPECT_EQ(launcher_read_file(local / "empty.txt"), "");
  ftp_progress_seen.clear();
  launcher_write_file(local / "keep.blk", "old");
  // With false as the last argument and the target already present, the download fails before any
  // transfer: no progress is reported and the old text stays.
  EXPECT_FALSE(c->download("a.blk", (local / "keep.blk").c_str(), false));
  EXPECT_EQ(launcher_read_file(local / "keep.blk"), "old");
  EXPECT_TRUE(ftp_progress_seen.empty());
}

TEST_F(FtpClientServed, RefusesUnlistedAndUnsafeNames)
{
  FtpTestServer server(served.path);
  FtpClient *c = connected(server);
  // Names that are not listed here, or that hold a folder part, a parent step or a backslash, are
  // refused before any local file is created.
  for (const char *name : {"missing.zip", "../a.blk", "/etc/passwd", "updates/1.0.0.5.txt", "..", "a\\b"})
  {
    EXPECT_FALSE(c->download(name, (local / "x").c_str(), true)) << name;
    EXPECT_EQ(access((local / "x").c_str(), F_OK), -1) << name;
  }
}

TEST_F(FtpClientServed, ResumesATransferDroppedOnce)
{
  // The server drops the data connection once, after 1000000 bytes. The client resumes, logs
  // "resuming" and still produces the whole file.
  FtpTestServer server(served.path, {"--drop-after", "1000000"});
  FtpClient *c = connected(server, ftp_record_progress);
  ASSERT_TRUE(c->download("big.zip", (local / "big.zip").c_str(), true));
  EXPECT_EQ(launcher_read_file(local / "big.zip"), ftp_pattern(bigSize, 3));
  EXPECT_NE(FtpLogCapture::text().find("resuming"), std::string::npos);
  EXPECT_EQ(ftp_progress_seen.back(), 100);
}

TEST_F(FtpClientServed, GivesUpAfterThreeResumesWithoutAPartialFile)
{
  // Every attempt is dropped after 200000 bytes. The first try and three resumes give 4 × 200000 =
  // 800000 bytes before the client gives up and removes the partial file.
  FtpTestServer server(served.path, {"--drop-after", "200000", "--drop-always"});
  FtpClient *c = connected(server);
  EXPECT_FALSE(c->download("big.zip", (local / "big.zip").c_str(), true));
  EXPECT_EQ(access((local / "big.zip").c_str(), F_OK), -1);
  std::string text = FtpLogCapture::text();
  EXPECT_NE(text.find("couldn't read file big.zip. 800000 of 3145728 bytes"), std::string::npos) << text;
}

TEST_F(FtpClientServed, AFileLongerThanListedFails)
{
  // The listing claims 200 bytes for a 300-byte file, so the transfer runs past the listed size
  // and fails.
  FtpTestServer server(served.path, {"--list-size", "a.blk=200"});
  FtpClient *c = connected(server);
  EXPECT_FALSE(c->download("a.blk", (local / "a.blk").c_str(), true));
  EXPECT_EQ(access((local / "a.blk").c_str(), F_OK), -1);
  EXPECT_NE(FtpLogCapture::text().find("longer than the listed 200 bytes"), std::string::npos);
}

TEST_F(FtpClientServed, AStallFailsAtTheLowSpeedTimeOut)
{
  // The server stops sending mid-transfer; the timeouts end the download well within ten seconds.
  FtpTestServer server(served.path, {"--stall"});
  FtpClient *c = connected(server);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c->download("a.blk", (local / "a.blk").c_str(), true));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(access((local / "a.blk").c_str(), F_OK), -1);
}

// Asks for cancellation once progress reaches 10; the transfer ends at its next callback, so the
// last value stays below 100.
static void ftp_cancel_at_ten_percent(int p)
{
  ftp_progress_seen.push_back(p);
  if (p >= 10)
    cancel_downloads();
}

TEST_F(FtpClientServed, CancelMidTransferEndsItAtTheNextCallback)
{
  FtpTestServer server(served.path);
  FtpClient *c = connected(server, ftp_cancel_at_ten_percent);
  EXPECT_FALSE(c->download("big.zip", (local / "big.zip").c_str(), true));
  EXPECT_EQ(access((local / "big.zip").c_str(), F_OK), -1);
  EXPECT_LT(ftp_progress_seen.back(), 100);
  EXPECT_NE(FtpLogCapture::text().find("download of big.zip cancelled"), std::string::npos);
  // A cancelled transfer is not retried as a dropped one.
  EXPECT_EQ(FtpLogCapture::text().find("resuming"), std::string::npos);
}

TEST_F(FtpClientServed, CancelFromAnotherThreadEndsAStalledTransfer)
{
  FtpTestServer server(served.path, {"--drop-after", "0", "--stall"});
  FtpClient *c = connected(server);
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel_downloads();
  });
  // The second value is raised here so that the cancellation, not the timeouts, ends the stall;
  // the five-second bound checks that it ended soon after.
  c->setTimeouts(2000, 20);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c->download("a.blk", (local / "a.blk").c_str(), true));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(access((local / "a.blk").c_str(), F_OK), -1);
  EXPECT_NE(FtpLogCapture::text().find("download of a.blk cancelled"), std::string::npos);
  EXPECT_TRUE(download_cancel_requested()); // cleared by the next job, not by the client
}

TEST_F(FtpClientServed, HostileListingsAreCutAndBadNamesIgnored)
{
  {
    // Bad names are skipped, leaving the four served files.
    FtpTestServer server(served.path, {"--hostile-names"});
    FtpClient *c = connected(server);
    DynTab<FtpClient::FileInfo> list;
    ASSERT_TRUE(c->listFiles(list, nullptr));
    EXPECT_EQ(list.size(), 4);
  }
  {
    FtpTestServer server(served.path, {"--extra-entries", "10100"});
    FtpClient *c = connected(server);
    DynTab<FtpClient::FileInfo> list;
    ASSERT_TRUE(c->listFiles(list, nullptr));
    // Of 10104 entries, only 10000 are kept, and the cut is logged.
    EXPECT_EQ(list.size(), 10000);
    EXPECT_NE(FtpLogCapture::text().find("cut at 10000 entries"), std::string::npos);
  }
  {
    FtpTestServer server(served.path, {"--extra-entries", "9000", "--extra-name-len", "600"});
    FtpClient *c = connected(server);
    DynTab<FtpClient::FileInfo> list;
    ASSERT_TRUE(c->listFiles(list, nullptr));
    // Names longer than a find record holds (259 characters) are left out: the served files remain.
    EXPECT_EQ(list.size(), 4);
    // 9000 names of 600 characters exceed the 4194304-byte listing limit, so the reply is cut; the
    // long names are skipped as well.
    EXPECT_NE(FtpLogCapture::text().find("cut at 4194304 bytes"), std::string::npos);
  }
  {
    FtpTestServer server(served.path, {"--extra-entries", "20", "--extra-name-len", "259"});
    FtpClient *c = connected(server);
    DynTab<FtpClient::FileInfo> list;
    ASSERT_TRUE(c->listFiles(list, nullptr));
    // Names of exactly 259 characters are kept: 20 extra entries plus the 4 files.
    EXPECT_EQ(list.size(), 24);
  }
}

TEST_F(FtpClientServed, LoginFailureLogsNoPassword)
{
  FtpTestServer server(served.path);
  FtpClient c(nullptr);
  c.setTimeouts(2000, 1);
  // The login fails, the password never reaches the log, and the client is left unconnected.
  EXPECT_FALSE(c.connect(server.address().c_str(), "admin", "hunter2-secret"));
  EXPECT_EQ(FtpLogCapture::text().find("hunter2-secret"), std::string::npos);
  EXPECT_FALSE(c.isConnected());
  // Addresses refused before connecting include: empty, port 0 or above 65535, user or path parts,
  // extra colons, unbalanced brackets, text after the port or the bracket, and spaces.
  for (const char *bad : {"", "host:0", "host:70000", "user@host", "host/x", "a:b:c", "host:21x", "a[b", "[::1", "[::1]x", "h st"})
    EXPECT_FALSE(c.connect(bad, "", "")) << bad;
}

TEST_F(FtpClientServed, OfferedTlsIsUsedAndAnUntrustedCertificateRefused)
{
  // The server offers TLS with a certificate no authority signed: the client takes the offer
  // and refuses the server rather than logging in in the clear.
  FtpTestServer server(served.path, {"--tls", local / "cert.pem"});
  FtpClient c(nullptr);
  c.setTimeouts(2000, 2);
  EXPECT_FALSE(c.connect(server.address().c_str(), "user", "tls-secret"));
  std::string text = FtpLogCapture::text();
  EXPECT_NE(text.find("certificate"), std::string::npos) << text;
  EXPECT_EQ(text.find("tls-secret"), std::string::npos);
}

TEST_F(FtpClientServed, ConnectsOnlyWhenTheServerAnswers)
{
  FtpClient c(nullptr);
  c.setTimeouts(1000, 1);
  int free_port;
  {
    FtpTestServer server(served.path);
    // The server ends with this scope, so its port no longer answers and connect must fail.
    free_port = server.port;
  }
  EXPECT_FALSE(c.connect(("127.0.0.1:" + std::to_string(free_port)).c_str(), "", ""));
}
