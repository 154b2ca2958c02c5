// zip_pack <folder> <archive>: packs every file below the folder, deflated.
#include "zipWriter.h"
#include <stdio.h>

int main(int argc, char **argv)
{
  if (argc != 3)
  {
    fprintf(stderr, "usage: zip_pack <folder> <archive>\n");
    return 2;
  }
  if (!zip_pack_folder(argv[1], argv[2]))
  {
    fprintf(stderr, "zip_pack: cannot pack %s into %s\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
