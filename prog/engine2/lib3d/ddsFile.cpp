/*
 * Fills texture descriptors (address modes, mip skips and an RGBM flag) from an '@' suffix in the
 * file name or, for .dds files, from a trailer at the end of the file, and loads .dds files into
 * textures with those settings. The suffix form P<n> takes entry n of a preset table. That table
 * is read once, on first use, from the texturesPresets block of config/gameparams.blk, and each
 * entry is itself parsed as a suffix. reset_texture_presets frees the table so the next lookup
 * rereads it.
 */
#include <3d/ost_ddsFile.h>
#include <3d/ost_drvTextures.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <memory/ost_mem.h>
#include <workCycle/ost_mainWindow.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <util/ost_string.h>

static TexturePresets presets;
static bool presets_loaded = false;

void reset_texture_presets()
{
  delete[] presets.data;
  presets = TexturePresets();
  presets_loaded = false;
}

const TexturePresets &get_texture_presets()
{
  if (presets_loaded)
    return presets;
  // The table is marked loaded first, so a missing file or block leaves it empty and it is not
  // reread until a reset.
  presets_loaded = true;
  DataBlock blk;
  if (!file_exists("config/gameparams.blk") || !blk.load("config/gameparams.blk"))
    return presets;
  const DataBlock *b = blk.getBlockByName("texturesPresets");
  if (!b || b->paramCount() <= 0)
    return presets;
  presets.data = new TextureFileDescriptor[b->paramCount()];
  presets.count = b->paramCount();
  for (int i = 0; i < presets.count; i++)
    if (b->getParamType(i) == DataBlock::TYPE_STRING)
    {
      char text[DF_MAX_PATH];
      snprintf(text, sizeof(text), "preset@%s.dds", b->getStr(i));
      parse_texture_name_suffix(presets.data[i], text);
    }
  return presets;
}

static const char *file_part(const char *name)
{
  const char *file = name;
  for (const char *p = name; *p; p++)
    if (*p == '/' || *p == '\\')
      file = p + 1;
  return file;
}

static int addr_letter(char c)
{
  switch (c)
  {
  case 'm':
  case 'M': return 2;
  case 'c':
  case 'C': return 3;
  case 'b':
  case 'B': return 4;
  default: return 1;
  }
}

static bool is_addr_letter(char c) { return c && strchr("wmcbWMCB", c); }

bool parse_texture_name_suffix(TextureFileDescriptor &d, const char *name)
{
  // Only the file part is searched, so an '@' in a folder name is ignored.
  const char *at = strchr(file_part(name), '@');
  if (!at)
    return false;
  const char *p = at + 1;
  if (*p == 'F' || *p == 'f')
  {
    p++;
    // After F, four characters are skipped whenever at least four remain, and rgbm is set only if
    // they spell RGBM; a shorter tail is consumed whole.
    if (strlen(p) >= 4)
    {
      if (strncasecmp(p, "RGBM", 4) == 0)
        d.rgbm = 1;
      p += 4;
    }
    else
      p += strlen(p);
    if (*p == '_')
      p++;
  }
  if (*p == 'P' || *p == 'p')
  {
    p++;
    int idx = 0;
    bool digits = false;
    // a long number stays past every preset instead of overflowing
    for (; *p >= '0' && *p <= '9'; p++, digits = true)
      if (idx < 0x1000000)
        idx = idx * 10 + (*p - '0');
    const TexturePresets &pr = get_texture_presets();
    // No digits, or an index past the table, returns false and leaves d untouched.
    if (digits && idx < pr.count)
    {
      d = pr.data[idx];
      return true;
    }
    return false;
  }
  d.addrU = d.addrV = 1;
  if (*p == 'A' || *p == 'a')
  {
    p++;
    // Any character other than '_', '.' or the end sets a mode. For example, after '@' the text
    // ACW_Q012 gives addrU 3 from C and addrV 1 from W, skips '_', then sends 0, 1 and 2 through
    // hex_digit for the three mip skips.
    if (is_addr_letter(*p) || (*p && *p != '_' && *p != '.'))
    {
      d.addrU = d.addrV = addr_letter(*p++);
      if (*p && *p != '_' && *p != '.')
        d.addrV = addr_letter(*p++);
    }
    if (*p == '_')
      p++;
  }
  d.mipSkipHigh = 0, d.mipSkipMedium = 1, d.mipSkipLow = 2;
  if (*p == 'Q' || *p == 'q')
  {
    p++;
    uint16_t *fields[3] = {&d.mipSkipHigh, &d.mipSkipMedium, &d.mipSkipLow};
    for (int i = 0; i < 3 && *p && *p != '_' && *p != '.'; i++)
      *fields[i] = (uint16_t)hex_digit(*p++);
  }
  return true;
}

bool read_texture_descriptor(const char *name, TextureFileDescriptor &d)
{
  const char *ext = strrchr(file_part(name), '.');
  if (!ext || strcasecmp(ext, ".dds") != 0)
    return parse_texture_name_suffix(d, name);
  bool ok = false;
  if (file_ptr_t fp = file_open(name, DF_READ))
  {
    // a file under 36 bytes has no trailer: the defaults stay
    int len = file_length(fp);
    TextureFileDescriptor read;
    // Reads 32 bytes starting 36 bytes before the end, and returns true only when that succeeds.
    if (len >= 36 && file_seek_to(fp, len - 36) >= 0 && file_read(fp, &read, 32) == 32)
    {
      d = read;
      ok = true;
    }
    file_close(fp);
  }
  // An address mode whose low three bits are zero becomes 1 for U, or copies U for V.
  if ((d.addrU & 7) == 0)
    d.addrU = 1;
  if ((d.addrV & 7) == 0)
    d.addrV = d.addrU;
  return ok;
}

int mip_skip_for_quality(const TextureFileDescriptor &d, int quality)
{
  // A negative quality uses texture_quality. Skips are capped at 3, so mipSkipLow 5 at quality 2
  // gives 3, and an unknown quality gives 100.
  if (quality < 0)
    quality = texture_quality;
  int skip;
  switch (quality)
  {
  case 0: skip = d.mipSkipHigh; break;
  case 1: skip = d.mipSkipMedium; break;
  case 2: skip = d.mipSkipLow; break;
  default: return 100;
  }
  return skip < 3 ? skip : 3;
}

BaseTexture *load_dds_texture_file(const char *name, int flags, int levels)
{
  if (!name || !*name || !file_exists(name))
    return nullptr;
  // The first open only checks that the file can be opened before the descriptor is read; the
  // whole file is then read into a buffer that is freed once the texture is created.
  file_ptr_t fp = file_open(name, DF_READ);
  if (!fp)
    return nullptr;
  file_close(fp);
  TextureFileDescriptor desc;
  read_texture_descriptor(name, desc);
  fp = file_open(name, DF_READ);
  if (!fp)
    return nullptr;
  int size = file_length(fp);
  void *data = size > 0 ? default_allocator->tryAlloc((size_t)size) : nullptr;
  bool ok = data && file_read(fp, data, size) == size;
  file_close(fp);
  BaseTexture *tex = nullptr;
  if (ok)
    tex = create_dds_tex(data, size, flags, levels, mip_skip_for_quality(desc), name);
  default_allocator->free(data);
  if (tex)
  {
    tex->setAddressModeU(desc.addrU & 7);
    tex->setAddressModeV(desc.addrV & 7);
    tex->setAnisotropyLevel(anisotropy_level);
  }
  return tex;
}
