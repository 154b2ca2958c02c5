/*
 * Tests the launcher's bridge to the Tessary client. The areas covered are detection through the
 * named client mutex, the install folder read from the registry, starting the client, named shared
 * memories, and the request messages sent to the client window. TessaryClientTest gives each test
 * its own XDG_RUNTIME_DIR and deletes both SOFTWARE\Tessary keys afterwards. TessaryBridgeTest
 * registers a client folder under the user key and starts a separate fake client program by fork
 * and exec. That fake client appends each request it gets to dir/requests and creates dir/ready
 * once its window is up.
 */
#include "ostrelPaths.h"
#include <launcherScript/scriptTestUtil.h>
#include <registry/ost_registry.h>
#include <sdlwin/ost_sdlwin.h>
#include <launcherScript.h>
#include <tessaryClient.h>
#include <win32/ost_win32_mapping.h>
#include <win32/ost_win32_mutex.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <thread>

namespace
{
void tc_set_folder(HKEY root, DWORD type, const std::string &value)
{
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(root, "SOFTWARE\\Tessary", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
  if (type == REG_DWORD)
  {
    // For REG_DWORD the number 7 is written instead of the text, giving the folder value a
    // non-text type.
    DWORD v = 7;
    RegSetValueExA(k, "folder", 0, REG_DWORD, (const BYTE *)&v, 4);
  }
  else
    RegSetValueExA(k, "folder", 0, type, (const BYTE *)value.c_str(), (DWORD)value.size() + 1);
  RegCloseKey(k);
}
} // namespace

class TessaryClientTest : public LauncherScriptTest
{
protected:
  void SetUp() override
  {
    LauncherScriptTest::SetUp();
    // The runtime folder is set before any mutex, memory or window is created in the test.
    setenv("XDG_RUNTIME_DIR", (dir.path + "/run").c_str(), 1);
    mkdir((dir.path + "/run").c_str(), 0700);
  }
  void TearDown() override
  {
    SHDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Tessary");
    SHDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessary");
    unsetenv("OSTREL_RECORD_FILE");
    LauncherScriptTest::TearDown();
  }
};

TEST_F(TessaryClientTest, AMutexExistsWhileAHandleIsOpen)
{
  EXPECT_FALSE(mutexExists("Tessary_client_mutex__"));
  HANDLE h = CreateMutexA(nullptr, FALSE, "Tessary_client_mutex__");
  ASSERT_TRUE(h);
  EXPECT_TRUE(mutexExists("Tessary_client_mutex__"));
  // The "Global\" prefix names the same mutex: both names see it, and creating it again reports
  // ERROR_ALREADY_EXISTS.
  EXPECT_TRUE(mutexExists("Global\\Tessary_client_mutex__"));
  EXPECT_TRUE(isTessaryRun());
  HANDLE again = CreateMutexA(nullptr, FALSE, "Global\\Tessary_client_mutex__");
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  CloseHandle(again);
  EXPECT_FALSE(mutexExists("Other_mutex"));
  // Empty names and names containing '/', "..", or a second backslash are all refused.
  for (const char *bad : {"", "a/b", "..", "Global\\x\\y"})
    EXPECT_FALSE(mutexExists(bad)) << bad;
  CloseHandle(h);
  // Closing the last handle ends the mutex.
  EXPECT_FALSE(mutexExists("Tessary_client_mutex__"));
}

TEST_F(TessaryClientTest, AMutexOfAnotherProcessIsSeenUntilItEnds)
{
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0)
  {
    // The child holds the mutex until the parent writes to to_child; its exit then releases the
    // mutex.
    HANDLE h = CreateMutexA(nullptr, FALSE, "Global\\Tessary_client_mutex__");
    char c = h ? 'y' : 'n';
    (void)!write(from_child[1], &c, 1);
    (void)!read(to_child[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(from_child[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_TRUE(isTessaryRun());
  (void)!write(to_child[1], &c, 1);
  int status = 0;
  waitpid(pid, &status, 0);
  // After waitpid the child is gone, so its mutex no longer counts.
  EXPECT_FALSE(isTessaryRun());
  for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
    close(fd);
}

TEST_F(TessaryClientTest, TheClientFolderComesFromTheUserKeyThenTheMachineKey)
{
  // The user value wins only when it is a non-empty REG_SZ. A REG_DWORD, REG_EXPAND_SZ or empty
  // user value falls back to the machine key, and with neither key set the path is empty.
  struct Case
  {
    DWORD user_type;
    const char *user;
    const char *machine;
    const char *expect;
  } cases[] = {{REG_NONE, nullptr, "/opt/m", "/opt/m/Tessary.exe"}, {REG_SZ, "/opt/u", "/opt/m", "/opt/u/Tessary.exe"},
    {REG_DWORD, "", "/opt/m", "/opt/m/Tessary.exe"}, {REG_EXPAND_SZ, "/opt/u", "/opt/m", "/opt/m/Tessary.exe"},
    {REG_SZ, "", "/opt/m", "/opt/m/Tessary.exe"}, {REG_NONE, nullptr, nullptr, ""}};
  for (const Case &c : cases)
  {
    SHDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Tessary");
    SHDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessary");
    if (c.user)
      tc_set_folder(HKEY_CURRENT_USER, c.user_type, c.user);
    if (c.machine)
      tc_set_folder(HKEY_LOCAL_MACHINE, REG_SZ, c.machine);
    EXPECT_STREQ(client_program_path().str(), c.expect) << c.expect;
    // No Tessary.exe exists at any of these paths, so the client never counts as installed.
    EXPECT_FALSE(isTessaryInstalled());
  }
}

TEST_F(TessaryClientTest, RunStartsTheClientSilentlyUnlessItRuns)
{
  std::string folder = dir.path + "/Tessary client";
  mkdir(folder.c_str(), 0755);
  // The client is a symlink to the recording program, so a start leaves a record in
  // OSTREL_RECORD_FILE.
  ASSERT_EQ(symlink(LAUNCHER_RECORD_PROGRAM, (folder + "/Tessary.exe").c_str()), 0);
  tc_set_folder(HKEY_LOCAL_MACHINE, REG_SZ, folder);
  EXPECT_TRUE(isTessaryInstalled());
  std::string record = dir.path + "/record.txt";
  setenv("OSTREL_RECORD_FILE", record.c_str(), 1);

  // While the client runs nothing starts.
  HANDLE h = CreateMutexA(nullptr, FALSE, "Tessary_client_mutex__");
  ASSERT_TRUE(h);
  runTessary();
  // The 300 ms wait gives a program that was started anyway time to write its record.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(launcher_read_file(record), "<missing>");
  CloseHandle(h);

  runTessary();
  std::string text = launcher_wait_for_file(record);
  // Working folder, program, then its one argument.
  size_t first = text.find('\n');
  ASSERT_NE(first, std::string::npos) << text;
  // The first line, the working folder, is skipped. What remains must be exactly the program path
  // and "-silent".
  EXPECT_EQ(text.substr(first + 1), folder + "/Tessary.exe\n-silent\n");
}

TEST_F(TessaryClientTest, SharedMemoriesAreSeenByNameAndGoWithTheLastHandle)
{
  HANDLE a = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 74,
    "Tessary_client_crossprocess_mapping_guid__");
  ASSERT_TRUE(a);
  // GetLastError gives ERROR_SUCCESS for a new memory and ERROR_ALREADY_EXISTS when the name, with
  // or without "Global\", is taken.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  HANDLE b = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 74,
    "Global\\Tessary_client_crossprocess_mapping_guid__");
  ASSERT_TRUE(b);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  char *wa = (char *)MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 74);
  const char *rb = (const char *)MapViewOfFile(b, FILE_MAP_READ, 0, 0, 74);
  ASSERT_TRUE(wa && rb);
  // A view larger than the 74 bytes the memory was created with fails.
  EXPECT_FALSE(MapViewOfFile(b, FILE_MAP_READ, 0, 0, 75));
  strcpy(wa, "shared");
  EXPECT_STREQ(rb, "shared");
  EXPECT_TRUE(UnmapViewOfFile(wa));
  EXPECT_TRUE(UnmapViewOfFile(rb));
  // Unmapping the same view a second time fails.
  EXPECT_FALSE(UnmapViewOfFile(rb));
  CloseHandle(a);
  CloseHandle(b);
  // A new memory after the last handle is zeroed.
  HANDLE c = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 74,
    "Tessary_client_crossprocess_mapping_guid__");
  ASSERT_TRUE(c);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  // A size of zero maps the whole memory.
  const char *rc = (const char *)MapViewOfFile(c, FILE_MAP_READ, 0, 0, 0);
  ASSERT_TRUE(rc);
  EXPECT_EQ(rc[0], 0);
  UnmapViewOfFile(rc);
  CloseHandle(c);
  // Creating fails without INVALID_HANDLE_VALUE as the file, and with a '/' in the name.
  EXPECT_FALSE(CreateFileMappingA(nullptr, nullptr, PAGE_READWRITE, 0, 74, "x"));
  EXPECT_FALSE(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 74, "a/b"));
}

TEST_F(TessaryClientTest, ClientTextsAreCutAtTheMemoryEnd)
{
  // bytes is the memory size, and half of it is the number of units that fit. A 40-unit text in 74
  // bytes fills all 37 units with no terminator. A 36-unit text leaves room for one zero, and
  // every unit after the text is zero.
  struct Case
  {
    std::string text;
    size_t bytes;
    size_t units; // units written
    bool terminated;
  } cases[] = {{std::string(40, 'p'), 74, 37, false}, {std::string(36, 'p'), 74, 36, true}, {"1.0.2", 64, 5, true},
    {std::string(32, 'v'), 64, 32, false}, {"", 74, 0, true}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.text.size());
    // Four '#' units past the memory end show that the fill never writes beyond bytes/2 units.
    std::vector<char16_t> mem(c.bytes / 2 + 4, u'#');
    fill_client_text(mem.data(), c.bytes, c.text.c_str());
    for (size_t i = 0; i < c.units; i++)
      EXPECT_EQ(mem[i], (char16_t)c.text[i]);
    if (c.terminated)
    {
      EXPECT_EQ(mem[c.units], 0);
    }
    for (size_t i = c.units; i < c.bytes / 2; i++)
      EXPECT_EQ(mem[i], 0);
    EXPECT_EQ(mem[c.bytes / 2], u'#');
  }
}

namespace
{
// Starts the fake client with the folder of the test and the arguments; waits for its window.
pid_t tc_start_client(const std::string &folder, std::vector<std::string> args)
{
  // The old ready file is removed so that the wait below sees this client's file.
  unlink((folder + "/ready").c_str());
  pid_t pid = fork();
  if (pid == 0)
  {
    std::vector<char *> argv = {(char *)FAKE_CLIENT_PROGRAM, (char *)folder.c_str()};
    for (std::string &a : args)
      argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    execv(FAKE_CLIENT_PROGRAM, argv.data());
    // Exit code 127 marks a failed exec, and the parent's wait for ready then fails.
    _exit(127);
  }
  EXPECT_NE(launcher_wait_for_file(folder + "/ready"), "<missing>");
  return pid;
}

void tc_stop_client(pid_t pid)
{
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Waits until the request record holds the text.
std::string tc_wait_for_requests(const std::string &path, const std::string &want)
{
  std::string text;
  // Up to 500 polls at 10 ms each give about five seconds. The last text read is returned, so a
  // failed check shows it.
  for (int i = 0; i < 500; i++)
  {
    text = launcher_read_file(path);
    if (text == want)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text;
}
} // namespace

class TessaryBridgeTest : public TessaryClientTest
{
protected:
  void SetUp() override
  {
    TessaryClientTest::SetUp();
    // The message is registered under the same name the fake client uses.
    clientMessageId = RegisterWindowMessageA("Tessary_client_crossprocess_msg__");
    std::string folder = dir.path + "/client";
    mkdir(folder.c_str(), 0755);
    // An empty Tessary.exe in the registered folder is enough for the client to count as
    // installed.
    if (FILE *f = fopen((folder + "/Tessary.exe").c_str(), "wb"))
      fclose(f);
    tc_set_folder(HKEY_CURRENT_USER, REG_SZ, folder);
    requests = dir.path + "/requests";
  }
  std::string requests;
};

TEST_F(TessaryBridgeTest, RequestsReachTheClientWindowAndItsAnswersComeBack)
{
  EXPECT_EQ(getTessaryStatus(), 1); // installed, not running
  // With no client running, these calls record no request; the request log stays empty until the
  // client starts. After it starts, each call below sends one code in order: status 3,
  // isTessaryLoggedIn 3, the nick 4, login 1, forced login 2.
  loginTessary();
  EXPECT_STREQ(getTessaryLoggedNick(), "");

  pid_t pid = tc_start_client(dir.path, {"logged", "nick", "Hero"});
  EXPECT_TRUE(find_client_window());
  EXPECT_EQ(getTessaryStatus(), 3);
  EXPECT_TRUE(isTessaryLoggedIn());
  EXPECT_STREQ(getTessaryLoggedNick(), "Hero");
  loginTessary();
  forceLoginTessary();
  EXPECT_EQ(tc_wait_for_requests(requests, "3\n3\n4\n1\n2\n"), "3\n3\n4\n1\n2\n");

  // The id is cut at 37 units without a terminator; the version keeps its zero.
  tessaryCheckUpdates(std::string(40, 'p').c_str(), "1.0.2");
  EXPECT_EQ(launcher_read_file(requests), "3\n3\n4\n1\n2\n5 " + std::string(37, 'p') + " 1.0.2\n");

  // Messages below WM_USER do not cross processes.
  DWORD_PTR answer = 7;
  // WM_CLOSE is below WM_USER, so the fake client answers 0 and keeps running.
  EXPECT_TRUE(SendMessageTimeoutW(find_client_window(), WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer));
  EXPECT_EQ(answer, 0u);
  EXPECT_TRUE(isTessaryLoggedIn());
  tc_stop_client(pid);
  // Once the client is killed, the status falls back to installed only.
  EXPECT_EQ(getTessaryStatus(), 1);
}

TEST_F(TessaryBridgeTest, RunningWithoutALoginGivesRunningAndNoNick)
{
  pid_t pid = tc_start_client(dir.path, {});
  EXPECT_EQ(getTessaryStatus(), 2);
  EXPECT_STREQ(getTessaryLoggedNick(), "");
  tc_stop_client(pid);
}

TEST_F(TessaryBridgeTest, AClientThatNeverAnswersCountsAsLoggedOutAfterTwoSeconds)
{
  pid_t pid = tc_start_client(dir.path, {"logged", "hang"});
  auto start = std::chrono::steady_clock::now();
  // The hanging client never reads messages, so the request runs into its two-second timeout and
  // counts as not logged in.
  EXPECT_FALSE(isTessaryLoggedIn());
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 1.9);
  EXPECT_LT(waited, 30.0); // bounded, whatever the machine's load
  // A window that never answers still counts as running.
  EXPECT_EQ(getTessaryStatus(), 2);
  tc_stop_client(pid);
}

// A window published under this user's folder whose socket is held by a process of another
// user: the bridge connects, sees the peer's user and sends nothing.
TEST_F(TessaryBridgeTest, ASocketOfAnotherUserIsNotSpokenTo)
{
  // Only root can move the child to another user with setresuid.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to listen as another user";
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Tessary_client_mutex__");
  ASSERT_TRUE(mutex);
  std::string windows = std::string(sdlwin_window_directory());
  ASSERT_FALSE(windows.empty());
  int report[2], go[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0)
  {
    // The child writes a window entry with the client's class and title, binds a socket beside it,
    // and then switches to another user id before listening.
    char name[64];
    snprintf(name, sizeof(name), "%d.%llx", (int)getpid(), 0x7000010010ull);
    std::string entry = windows + "/" + name;
    FILE *f = fopen(entry.c_str(), "wb");
    fwrite("Tessary_main_window_class__\0Tessary", 1, 35, f);
    fclose(f);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof(a.sun_path), "%s.sock", entry.c_str());
    char got = 'n';
    // The child reports 'e' if setup failed and 'n' once it is listening. After that it reports
    // 'y' only if a connection delivered a byte within three seconds.
    if (bind(fd, (sockaddr *)&a, sizeof(a)) != 0 || setresuid(65534, 65534, 65534) != 0 || listen(fd, 4) != 0)
      got = 'e';
    (void)!write(report[1], &got, 1);
    pollfd pf = {fd, POLLIN, 0};
    if (got == 'n' && poll(&pf, 1, 10000) == 1)
    {
      int c = accept(fd, nullptr, nullptr);
      char byte;
      pollfd cf = {c, POLLIN, 0};
      if (poll(&cf, 1, 3000) == 1 && recv(c, &byte, 1, 0) == 1)
        got = 'y';
    }
    (void)!write(report[1], &got, 1);
    (void)!read(go[0], &got, 1);
    unlink(entry.c_str());
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(report[0], &c, 1), 1);
  ASSERT_EQ(c, 'n');
  EXPECT_TRUE(find_client_window());
  EXPECT_FALSE(isTessaryLoggedIn());
  // The child sends this second report only after its waits end, so 'n' means no connection
  // arrived within ten seconds, or one did but carried no byte.
  ASSERT_EQ(read(report[0], &c, 1), 1);
  EXPECT_EQ(c, 'n') << "the other user's process received request bytes";
  (void)!write(go[1], &c, 1);
  int status = 0;
  waitpid(pid, &status, 0);
  for (int fd : {report[0], report[1], go[0], go[1]})
    close(fd);
  CloseHandle(mutex);
}
