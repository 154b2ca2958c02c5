// tex_write: writes a DDSx or DDS fixture with patterned texel data.
//   tex_write ddsx OUT FORMAT W H LEVELS [packed] [cube] [volume=D] [truncated] [trailing=N]
//   tex_write dds OUT FORMAT W H LEVELS [cube] [unpadded] [truncated] [pitch] [trailing=N]
// Block levels hold ceil(w / 4) blocks across unless truncated (max(w / 4, 1)); DDS mask rows are
// padded to 4 bytes unless unpadded; pitch sets DDSD_PITCH with level 0's row bytes; trailing
// appends N zero bytes.
// FORMAT is DXT1, DXT3, DXT5 or a D3DFORMAT number (DDSx: 32 bits per texel, DDS: by mask table).
#include "texWriters.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint32_t parse_format(const char *s)
{
  if (strlen(s) == 4 && !strncmp(s, "DXT", 3))
    return (uint32_t)s[0] | (uint32_t)s[1] << 8 | (uint32_t)s[2] << 16 | (uint32_t)s[3] << 24;
  return (uint32_t)strtoul(s, nullptr, 0);
}

int main(int argc, char **argv)
{
  if (argc < 7)
  {
    fprintf(stderr, "usage: tex_write ddsx|dds OUT FORMAT W H LEVELS [packed] [cube] [volume=D] [unpadded] "
                    "[truncated] [pitch] [trailing=N]\n");
    return 2;
  }
  uint32_t fmt = parse_format(argv[3]);
  int w = atoi(argv[4]), h = atoi(argv[5]), levels = atoi(argv[6]);
  bool dxt = (fmt & 0xFFFFFF) == 0x545844;
  if (!strcmp(argv[1], "ddsx"))
  {
    DdsxDesc d = dxt ? ddsx_dxt_desc(fmt, w, h, levels) : DdsxDesc{};
    d.format = fmt;
    d.width = w;
    d.height = h;
    d.levels = levels;
    for (int i = 7; i < argc; i++)
      if (!strcmp(argv[i], "packed"))
        d.packed = true;
      else if (!strcmp(argv[i], "cube"))
        d.cube = true;
      else if (!strcmp(argv[i], "truncated"))
        d.truncatedBlocks = true;
      else if (!strncmp(argv[i], "trailing=", 9))
        d.trailingBytes = (uint32_t)strtoul(argv[i] + 9, nullptr, 0);
      else if (!strncmp(argv[i], "volume=", 7))
      {
        d.volume = true;
        d.depth = atoi(argv[i] + 7);
      }
    return save_bytes(argv[2], write_ddsx(d, make_ddsx_body(d, 1))) ? 0 : 1;
  }
  if (!strcmp(argv[1], "dds"))
  {
    DdsDesc d;
    if (dxt)
      d.fourcc = fmt;
    else if (!dds_masks_for_format(fmt, d))
    {
      fprintf(stderr, "unknown format %s\n", argv[3]);
      return 2;
    }
    d.width = w;
    d.height = h;
    d.mipCount = levels;
    for (int i = 7; i < argc; i++)
      if (!strcmp(argv[i], "cube"))
        d.caps2 = DDS_CUBEMAP | DDS_CUBEMAP_ALL_FACES;
      else if (!strcmp(argv[i], "unpadded"))
        d.paddedRows = false;
      else if (!strcmp(argv[i], "truncated"))
        d.truncatedBlocks = true;
      else if (!strcmp(argv[i], "pitch"))
        d.pitchFlag = true;
      else if (!strncmp(argv[i], "trailing=", 9))
        d.trailingBytes = (uint32_t)strtoul(argv[i] + 9, nullptr, 0);
    return save_bytes(argv[2], write_dds(d, make_dds_body(d, 1))) ? 0 : 1;
  }
  fprintf(stderr, "unknown kind %s\n", argv[1]);
  return 2;
}
