// demo_write <game folder> [<script sources>]: writes the demo's levels and data into the game
// folder, after the test level (whose resource pack the demo's levels use).
#include "demoWriter.h"
#include <stdio.h>

int main(int argc, char **argv)
{
  if (argc != 2 && argc != 3)
  {
    fprintf(stderr, "usage: demo_write <game folder> [<script sources>]\n");
    return 2;
  }
  return write_demo(argv[1], argc == 3 ? argv[2] : "") ? 0 : 1;
}
