// The length of a benchmark program's run: a short form by default, sized to finish within a
// minute on a loaded machine, and the long form (more frames, rounds or repetitions) with
// --long on the command line or OSTREL_BENCH_LONG=1 in the environment.
#pragma once
#include <stdlib.h>
#include <string.h>

// Whether the long form was asked for; --long is taken out of argv.
inline bool bench_long_form(int &argc, char **argv)
{
  bool asked = false;
  int kept = 1;
  for (int i = 1; i < argc; i++)
  {
    if (strcmp(argv[i], "--long") == 0)
      asked = true;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  const char *env = getenv("OSTREL_BENCH_LONG");
  return asked || (env && *env && strcmp(env, "0") != 0);
}
