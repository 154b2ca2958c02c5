// Stands in for the launcher in the start-up tests: appends how it was started to the file named
// by $OSTREL_LAUNCH_RECORD.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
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
  return 0;
}
