// shdump_asm: assembles shader-dump sources into one compiled dump per shader model.
#include "shDumpAsm.h"
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// Command-line errors return 2, while assembly and damage failures return 1.
static int usage()
{
  fprintf(stderr, "usage: shdump_asm [-v4] [-broken:size|version|truncate] -o <out base> -m <model>... <source>...\n"
                  "models: ps11 ps13 ps14 ps20 ps2b ps2a ps30; writes <out base>.<model>.shdump.bin\n");
  return 2;
}

// Damages a written dump for loader tests.
static bool break_dump(const std::string &file, const std::string &how)
{
  // The dump is opened for update, so it must already exist.
  FILE *f = fopen(file.c_str(), "r+b");
  if (!f)
    return false;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  bool ok = true;
  if (how == "size")
  {
    // This writes size - 12 at offset 12: a 100-byte file gets 88.
    uint32_t s = uint32_t(size - 16 + 4);
    fseek(f, 12, SEEK_SET);
    ok = fwrite(&s, 4, 1, f) == 1;
  }
  else if (how == "version")
  {
    // Overwrites the byte at offset 11 with the character '9'.
    fseek(f, 11, SEEK_SET);
    ok = fputc('9', f) != EOF;
  }
  else if (how == "truncate")
    ok = ftruncate(fileno(f), size / 2) == 0;
  else
    ok = false;
  fclose(f);
  return ok;
}

int main(int argc, char **argv)
{
  std::vector<std::string> sources, models;
  std::string out, broken;
  // The version is passed to the writer as a character, '5' unless -v4 is given.
  char version = '5';
  for (int i = 1; i < argc; i++)
  {
    // Options and sources may come in any order. An -o or -m with nothing after it falls through
    // to the dash branch and prints the usage.
    if (!strcmp(argv[i], "-v4"))
      version = '4';
    else if (!strncmp(argv[i], "-broken:", 8))
      broken = argv[i] + 8;
    else if (!strcmp(argv[i], "-o") && i + 1 < argc)
      out = argv[++i];
    else if (!strcmp(argv[i], "-m") && i + 1 < argc)
      models.push_back(argv[++i]);
    else if (argv[i][0] == '-')
      return usage();
    else
      sources.push_back(argv[i]);
  }
  if (out.empty() || models.empty() || sources.empty())
    return usage();
  std::string err;
  if (!assemble_shader_dumps(sources, out, models, version, err))
  {
    fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  // The damage is applied only after every model's dump was written, and to each of them.
  if (!broken.empty())
    for (auto &m : models)
      if (!break_dump(out + "." + m + ".shdump.bin", broken))
      {
        fprintf(stderr, "cannot break the dump as '%s'\n", broken.c_str());
        return 1;
      }
  return 0;
}
