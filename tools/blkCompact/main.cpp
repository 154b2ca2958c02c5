/*
 * Converts a settings file between forms: an optional leading option picks the output form, and
 * the input is loaded through DataBlock. Binary and text output go through DataBlock's own savers,
 * compact and wrapped output through the blkCompact writers. Exit code 2 means bad usage or an
 * unknown mode, 1 a load or write failure.
 */
#include "blkCompactWrite.h"
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_fileIo.h>
#include <stdio.h>
#include <string.h>

// blk_compact [--compact | --binary | --wrapped | --text] <input> <output>
// Reads a settings file in any form and writes it in the chosen one (compact dump by default).
int main(int argc, char **argv)
{
  const char *mode = "--compact";
  int arg = 1;
  // Any argument starting with -- is taken as the mode; an unknown one is reported only after the
  // input has loaded.
  if (argc > 1 && strncmp(argv[1], "--", 2) == 0)
    mode = argv[arg++];
  if (argc - arg != 2)
  {
    fprintf(stderr, "usage: blk_compact [--compact | --binary | --wrapped | --text] <input> <output>\n");
    return 2;
  }
  DataBlock blk;
  if (!blk.load(argv[arg]))
  {
    fprintf(stderr, "cannot load '%s'\n", argv[arg]);
    return 1;
  }
  const char *out = argv[arg + 1];
  bool ok = false;
  std::string why;
  if (strcmp(mode, "--binary") == 0)
    ok = blk.saveToBinaryFile(out);
  else if (strcmp(mode, "--text") == 0)
    ok = blk.saveToTextFile(out);
  else if (strcmp(mode, "--compact") == 0 || strcmp(mode, "--wrapped") == 0)
  {
    FileSaveCB cb(out);
    // If the file does not open, ok stays false and the error line carries no reason.
    if (cb.fileHandle)
    {
      if (mode[2] == 'c')
        ok = write_compact_block_dump(cb, blk, &why);
      else
      {
        write_wrapped_block_text(cb, blk);
        ok = true;
      }
    }
  }
  else
  {
    fprintf(stderr, "unknown mode '%s'\n", mode);
    return 2;
  }
  if (!ok)
  {
    fprintf(stderr, "cannot write '%s'%s%s\n", out, why.empty() ? "" : ": ", why.c_str());
    return 1;
  }
  return 0;
}
