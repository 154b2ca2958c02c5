/*
 * Holds two helpers for the FTP tests. FtpTestServer runs the Python server script in a child
 * process and learns its port from the first line the script prints. FtpLogCapture sends the
 * launcher's debug output into one static buffer while the object lives. Only one capture should
 * be alive at a time, since the sink is process-wide and the destructor clears it.
 */
#pragma once
#include "ostrelPaths.h"
#include <launcher/launcherTestUtil.h>
#include <win32/ost_win32_process.h>
#include <signal.h>
#include <sys/wait.h>
#include <initializer_list>
#include <mutex>
#include <vector>

// The loopback FTP server script over a folder, with its hostile switches; ended with the test.
class FtpTestServer
{
public:
  FtpTestServer(const std::string &root, std::initializer_list<std::string> switches = {})
  {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0)
      return;
    std::vector<std::string> args = {OSTREL_SYSTEM_PYTHON, FTP_TEST_SERVER, root};
    args.insert(args.end(), switches.begin(), switches.end());
    // If fork fails, pid stays -1 and, with the read end at end of file, port stays 0; connected
    // checks for that.
    pid = fork();
    if (pid == 0)
    {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      std::vector<char *> argv;
      for (std::string &a : args)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      // If execv fails, the child exits with 127 and prints nothing, so port stays 0.
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    stdinFd = to_child[1];
    FILE *out = fdopen(from_child[0], "r");
    char line[64] = "";
    // Blocks until the server prints "PORT n" or closes its output.
    if (out && fgets(line, sizeof(line), out))
      sscanf(line, "PORT %d", &port);
    if (out)
      fclose(out);
  }
  ~FtpTestServer()
  {
    // Closes the server's input first, then ends the process with SIGTERM and reaps it.
    if (stdinFd >= 0)
      close(stdinFd);
    if (pid > 0)
    {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }

  int port = 0;

private:
  pid_t pid = -1;
  int stdinFd = -1;
};

// Collects the launcher's debugger-output lines while it lives.
class FtpLogCapture
{
public:
  FtpLogCapture()
  {
    // Cleared on construction, so text holds only the lines sent while this object lives.
    buffer().clear();
    win32_set_debug_output_sink(sink);
  }
  ~FtpLogCapture() { win32_set_debug_output_sink(nullptr); }
  static std::string text()
  {
    std::lock_guard<std::mutex> lock(mutex());
    return buffer();
  }

private:
  static void sink(const char *line)
  {
    std::lock_guard<std::mutex> lock(mutex());
    // The lock keeps appends from overlapping with the copies text returns.
    buffer() += line;
  }
  static std::string &buffer()
  {
    static std::string b;
    return b;
  }
  static std::mutex &mutex()
  {
    static std::mutex m;
    return m;
  }
};
