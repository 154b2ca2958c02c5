// clip_write: writes a Theora test clip.
//   clip_write out.ogv [w=64] [h=48] [x=0] [y=0] [fps=25/1] [frames=10] [pattern] [moving] [q=0..63] [other] [cut=N]
//     [hdrfps=N/D] [hdrsize=WxH]
// hdrfps and hdrsize patch the identification header after encoding (values the encoder refuses).
#include "clipWrite.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Applies each option over a default ClipSpec in order, so a later option of the same kind
// overrides an earlier one.
int main(int argc, char **argv)
{
  if (argc < 2)
  {
    fprintf(stderr, "usage: clip_write out.ogv [w=N] [h=N] [x=N] [y=N] [fps=N/D] [frames=N] [pattern] [moving] [q=N] [other] "
                    "[cut=N] [hdrfps=N/D] [hdrsize=WxH]\n");
    return 2;
  }
  ClipSpec s;
  for (int i = 2; i < argc; i++)
  {
    const char *a = argv[i];
    // Values go through atoi, so a non-number gives 0; for w and h, write_clip then rejects the
    // geometry.
    if (!strncmp(a, "w=", 2))
      s.picW = atoi(a + 2);
    else if (!strncmp(a, "h=", 2))
      s.picH = atoi(a + 2);
    else if (!strncmp(a, "x=", 2))
      s.picX = atoi(a + 2);
    else if (!strncmp(a, "y=", 2))
      s.picY = atoi(a + 2);
    else if (!strncmp(a, "fps=", 4))
      sscanf(a + 4, "%d/%d", &s.fpsNum, &s.fpsDen);
    else if (!strncmp(a, "frames=", 7))
      s.frames = atoi(a + 7);
    else if (!strcmp(a, "pattern"))
      s.pattern = true;
    else if (!strcmp(a, "moving"))
      s.moving = true;
    else if (!strncmp(a, "q=", 2))
      s.quality = atoi(a + 2);
    else if (!strcmp(a, "other"))
      s.otherStreamFirst = true;
    else if (!strncmp(a, "cut=", 4))
      s.truncateAt = atol(a + 4);
    else if (!strncmp(a, "hdrfps=", 7))
    {
      // Both fields are always set, so a missing part stays 0 and is patched into the header as 0.
      unsigned num = 0, den = 0;
      sscanf(a + 7, "%u/%u", &num, &den);
      s.patchFpsNum = (int)num, s.patchFpsDen = (int)den;
    }
    else if (!strncmp(a, "hdrsize=", 8))
      sscanf(a + 8, "%dx%d", &s.patchPicW, &s.patchPicH);
    else
    {
      // An unknown option stops the program before any file is written.
      fprintf(stderr, "unknown option %s\n", a);
      return 2;
    }
  }
  std::string err;
  if (!write_clip(argv[1], s, &err))
  {
    fprintf(stderr, "clip_write: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
