#pragma once
// A child program started with its standard output piped back, in a folder and with additions
// to the environment; killed when the object goes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <string>
#include <vector>

extern char **environ;

struct StartupChild
{
  pid_t pid = -1;
  int out = -1; // the child's standard output

  StartupChild(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
    const std::vector<std::string> &env_add)
  {
    std::vector<std::string> env = env_add;
    for (char **e = environ; *e; e++)
    {
      std::string kv = *e;
      bool replaced = false;
      for (const std::string &a : env_add)
        if (kv.compare(0, a.find('=') + 1, a, 0, a.find('=') + 1) == 0)
          replaced = true;
      if (!replaced)
        env.push_back(kv);
    }
    std::vector<char *> envp, argv;
    for (std::string &e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = args;
    all.insert(all.begin(), program);
    for (std::string &a : all)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0)
      pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    out = p[0];
  }
  ~StartupChild()
  {
    if (pid > 0)
    {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0)
      close(out);
  }
  // Reads output until the text appears, the output ends or the seconds pass.
  std::string readUntil(const std::string &text, int seconds)
  {
    std::string got;
    time_t end = time(nullptr) + seconds;
    while (got.find(text) == std::string::npos && time(nullptr) < end)
    {
      pollfd pfd = {out, POLLIN, 0};
      if (poll(&pfd, 1, 200) <= 0)
        continue;
      char buf[1024];
      ssize_t n = read(out, buf, sizeof(buf));
      if (n <= 0)
        break;
      got.append(buf, size_t(n));
    }
    return got;
  }
  // Waits for the exit (kills after the seconds); the exit code, or -signal.
  int wait(int seconds)
  {
    int status = 0;
    for (int i = 0; i < seconds * 20; i++)
    {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid)
      {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      usleep(50000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
    return -1000;
  }
  int killHard()
  {
    kill(pid, SIGKILL);
    return wait(10);
  }
};
