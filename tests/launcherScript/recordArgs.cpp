// Test program: writes its working folder and its arguments, one a line, to the file named
// by $OSTREL_RECORD_FILE (whole, through a rename).
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
  const char *out = getenv("OSTREL_RECORD_FILE");
  if (!out)
    return 1;
  char cwd[4096];
  std::string text = getcwd(cwd, sizeof(cwd)) ? cwd : "?";
  text += "\n";
  for (int i = 0; i < argc; i++)
    text += std::string(argv[i]) + "\n";
  std::string tmp = std::string(out) + ".tmp";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (!f)
    return 1;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return rename(tmp.c_str(), out) == 0 ? 0 : 1;
}
