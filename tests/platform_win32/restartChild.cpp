// Child program of the restart tests. Arguments: output file, mode, anything else.
// Each run appends one line: its arguments after the mode, then whether the extra
// descriptor of the first run is open. Mode "restart": the first run opens a
// descriptor that is not close-on-exec and starts itself again with its own command
// line; mode "once" never restarts.
#include <win32/ost_win32.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

static int count_lines(const char *path)
{
  FILE *f = fopen(path, "r");
  if (!f)
    return 0;
  int n = 0, c;
  while ((c = fgetc(f)) != EOF)
    n += c == '\n';
  fclose(f);
  return n;
}

int main(int argc, char **argv)
{
  if (argc < 3)
    return 2;
  const char *out = argv[1];
  const bool restart = strcmp(argv[2], "restart") == 0;
  const int earlier = count_lines(out);
  const int probe = 42;

  std::string line;
  for (int i = 3; i < argc; i++)
    line += std::string(i > 3 ? "|" : "") + argv[i];
  line += fcntl(probe, F_GETFD) == -1 ? " probe:closed" : " probe:open";

  if (restart && earlier == 0 && dup2(2, probe) != probe)
    return 3;
  FILE *f = fopen(out, "a");
  if (!f)
    return 4;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);

  if (restart && earlier == 0)
  {
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, GetCommandLineA(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return 5;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  fflush(stdout);
  fflush(stderr);
  ExitProcess(0);
}
