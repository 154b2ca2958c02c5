#include "vromfsPack.h"
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
  bool packed = true;
  const char *args[2] = {};
  int n = 0;
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "-stored") == 0)
      packed = false;
    else if (n < 2)
      args[n++] = argv[i];
    else
      n = 3;
  if (n != 2)
  {
    fprintf(stderr, "usage: vromfs_packer [-stored] <folder> <out file, usually ob.vromfs.bin>\n");
    return 2;
  }
  std::string err;
  if (!vromfs_pack_folder(args[0], args[1], packed, &err))
  {
    fprintf(stderr, "vromfs_packer: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
