/*
 * Reads the command line: -stored and -newest may appear anywhere, the first two other arguments
 * are the source folder and output file, and any later ones are subfolders. It packs through
 * vromfs_pack_subfolders and exits 2 on bad usage or 1 on failure.
 */
#include "vromfsPack.h"
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
  bool packed = true, newest = false;
  const char *args[2] = {};
  std::vector<std::string> subfolders;
  int n = 0;
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "-stored") == 0)
      packed = false;
    else if (strcmp(argv[i], "-newest") == 0)
      newest = true;
    else if (n < 2)
      args[n++] = argv[i];
    else
      subfolders.push_back(argv[i]);
  if (n != 2)
  {
    fprintf(stderr, "usage: vromfs_packer [-stored] [-newest] <folder> <out file, usually ob.vromfs.bin> [<subfolder>...]\n");
    return 2;
  }
  std::string err;
  if (!vromfs_pack_subfolders(args[0], subfolders, args[1], packed, &err, newest))
  {
    fprintf(stderr, "vromfs_packer: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
