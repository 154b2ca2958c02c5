// Stands in for the launcher in the start-up tests: appends how it was started to the file named
// by $OSTREL_LAUNCH_RECORD, and the processors it may run on ("Cpus_allowed_list:" of its status)
// to the one $OSTREL_LAUNCH_RECORD_PROCESSORS names.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
  const char *record = getenv("OSTREL_LAUNCH_RECORD");
  if (!record)
    return 1;
  FILE *f = fopen(record, "ab");
  if (!f)
    return 1;
  char cwd[PATH_MAX];
  fprintf(f, "launched %s argc=%d cwd=%s\n", argv[0], argc, getcwd(cwd, sizeof(cwd)) ? cwd : "?");
  fclose(f);
  if (const char *processors = getenv("OSTREL_LAUNCH_RECORD_PROCESSORS"))
  {
    FILE *status = fopen("/proc/self/status", "rb");
    FILE *out = fopen(processors, "ab");
    char line[512];
    while (status && out && fgets(line, sizeof(line), status))
      if (!strncmp(line, "Cpus_allowed_list:", 18))
        fputs(line, out);
    if (status)
      fclose(status);
    if (out)
      fclose(out);
  }
  return 0;
}
