// GRP1 directory: the stored offsets checked against the directory and read into native tables.
#include <gameRes/ost_gameResSystem.h>
#include <string.h>

namespace
{
// Little-endian reads byte by byte, so the result does not depend on the host's byte order or on
// alignment.
uint32_t rd32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t rd16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// [ofs, ofs + count * elem) inside [GRP1_HEADER_SIZE, limit).
bool range_ok(uint32_t ofs, uint32_t count, uint32_t elem, int64_t limit)
{
  // The end is computed in 64 bits so a huge count cannot wrap below limit; e.g. 3 entries of 12
  // bytes at ofs 40 end at 76 and fit only if limit is at least 76.
  return ofs >= GRP1_HEADER_SIZE && int64_t(ofs) + int64_t(count) * elem <= limit;
}
} // namespace

// dir.names point into img, so img must outlive dir. with_refs also reads the reference lists,
// which may lie up to fullDirSize. On failure the reason goes to *err when err is non-null, and
// dir may be left partly filled.
bool parse_game_res_pack_dir(const void *img_ptr, int img_size, bool with_refs, GameResPackDir &dir, const char **err)
{
  const uint8_t *img = (const uint8_t *)img_ptr;
  const char *dummy;
  // When err is null, why aliases a local, so every error return can assign without a null check.
  const char *&why = err ? *err : dummy;
  dir.names.clear();
  dir.realRes.clear();
  dir.res.clear();
  dir.refs.clear();
  dir.nameIds.clear();

  // The 24 bytes are the six 32-bit table fields read from d below.
  if (!img || img_size < GRP1_HEADER_SIZE + 24)
    return why = "directory too short", false;
  if (rd32(img) != GRP1_LABEL)
    return why = "no GRP1 lable", false;
  // Both header sizes count from the end of the header, so GRP1_HEADER_SIZE is added; 64 bits keep
  // the sum from wrapping.
  int64_t dir_end = int64_t(GRP1_HEADER_SIZE) + rd32(img + 4);
  int64_t full_end = int64_t(GRP1_HEADER_SIZE) + rd32(img + 8);
  if (dir_end > img_size || dir_end < GRP1_HEADER_SIZE + 24)
    return why = "directory outside the data", false;
  if (with_refs && (full_end < dir_end || full_end > img_size))
    return why = "full directory outside the data", false;

  const uint8_t *d = img + GRP1_HEADER_SIZE;
  uint32_t names_ofs = rd32(d), names_cnt = rd32(d + 4);
  uint32_t real_ofs = rd32(d + 8), real_cnt = rd32(d + 12);
  uint32_t res_ofs = rd32(d + 16), res_cnt = rd32(d + 20);
  // Name indexes are stored in 16 bits, so a table of more than 0xFFFF names could not be fully
  // addressed.
  if (!range_ok(names_ofs, names_cnt, 4, dir_end) || !range_ok(real_ofs, real_cnt, 12, dir_end) ||
      !range_ok(res_ofs, res_cnt, 16, dir_end) || names_cnt > 0xFFFF)
    return why = "directory table outside dirSize", false;

  dir.names.resize(names_cnt);
  for (uint32_t i = 0; i < names_cnt; i++)
  {
    uint32_t ofs = rd32(img + names_ofs + i * 4);
    if (ofs == GRP1_NO_NAME)
    {
      dir.names[i] = nullptr;
      continue;
    }
    // memchr demands a zero byte before dir_end, so each name is a complete C string inside the
    // directory.
    if (ofs < GRP1_HEADER_SIZE || ofs >= dir_end || !memchr(img + ofs, 0, size_t(dir_end - ofs)))
      return why = "name outside dirSize", false;
    dir.names[i] = (const char *)img + ofs;
  }

  dir.realRes.resize(real_cnt);
  for (uint32_t i = 0; i < real_cnt; i++)
  {
    const uint8_t *e = img + real_ofs + i * 12;
    GameResPackDir::RealRes &r = dir.realRes[i];
    r.classId = rd32(e);
    r.dataOfs = rd32(e + 4);
    r.nameIdx = rd16(e + 8);
    if (r.nameIdx >= int(names_cnt))
      return why = "name index out of range", false;
  }

  dir.res.resize(res_cnt);
  for (uint32_t i = 0; i < res_cnt; i++)
  {
    const uint8_t *e = img + res_ofs + i * 16;
    GameResPackDir::Res &r = dir.res[i];
    r.classId = rd32(e);
    r.resNameIdx = rd16(e + 4);
    r.realNameIdx = rd16(e + 6);
    r.refStart = r.refCount = 0;
    if (r.resNameIdx >= int(names_cnt) || r.realNameIdx >= int(names_cnt))
      return why = "name index out of range", false;
    if (!with_refs)
      continue;
    // Without with_refs, refStart and refCount stay 0 and the list is never read.
    uint32_t refs_ofs = rd32(e + 8), refs_cnt = rd32(e + 12);
    if (!refs_cnt)
      continue;
    if (!range_ok(refs_ofs, refs_cnt, 2, full_end))
      return why = "reference list outside fullDirSize", false;
    // Every resource's references are appended to the one dir.refs table; refStart and refCount
    // mark this resource's slice.
    r.refStart = dir.refs.size();
    r.refCount = int(refs_cnt);
    for (uint32_t k = 0; k < refs_cnt; k++)
    {
      uint16_t ni = rd16(img + refs_ofs + k * 2);
      // GRP1_NO_REF is kept as a marker; any other value must index the name table.
      if (ni != GRP1_NO_REF && ni >= names_cnt)
        return why = "name index out of range", false;
      dir.refs.push_back(ni, 64);
    }
  }
  return true;
}
