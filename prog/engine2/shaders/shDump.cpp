// Compiled shader dump: the checked parse, the sorted lookups and the lazy driver shaders.
#include "shadersInternal.h"
#include "shStcodeInternal.h"
#include <shaders/ost_shaderDump.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_vromfs.h>
#include <memory/ost_mem.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <vector>

// The loaded dump; data is null while no dump is loaded, which set_shader_block and
// release_shader_dump test.
ShaderDumpState shader_dump;
// Set true by every successful load; nothing in this file clears it.
bool shader_globals_changed = false;

// Marks an absent offset. The name, value and pass checks and the fixup loop accept it without a
// range check.
static const uint32_t NO_OFS = 0xFFFFFFFFu;

namespace
{
// Bytes the parse validated (read-only) or that run-time code writes into (global values,
// shader handles).
struct DumpRange
{
  // Half-open byte range [begin, end) of the dump.
  uint32_t begin, end;
  bool writable;
};

// The parse works on the private copy; every check answers false for a broken file.
struct DumpChecker
{
  // base is the private copy and size its length. dir is the working directory that check_dump may
  // adjust, and ranges gathers every range recorded by keep.
  const uint8_t *base;
  uint32_t size;
  const ShdSlice *dir;
  std::vector<DumpRange> *ranges;

  void keep(uint32_t ofs, uint64_t bytes, bool writable = false) const
  {
    // Zero-length ranges aren't recorded. Every caller has already bounded the range within size,
    // so the 32-bit end loses nothing.
    if (bytes)
      ranges->push_back({ofs, uint32_t(ofs + bytes), writable});
  }
  // No writable range may share a byte with another range.
  bool writesStayApart() const
  {
    // After sorting, one pass compares each range with the ends seen so far. A writable range must
    // start at or after every earlier end, and any range must start at or after every earlier
    // writable end, so read-only ranges may overlap each other. Example: read-only [0,16) then
    // writable [12,20) fails, but writable [16,20) passes. Two ranges with the same begin fail
    // when either is writable, in whichever order the sort leaves them.
    std::sort(ranges->begin(), ranges->end(), [](const DumpRange &a, const DumpRange &b) { return a.begin < b.begin; });
    uint32_t all_end = 0, writable_end = 0;
    for (const DumpRange &r : *ranges)
    {
      if (r.begin < (r.writable ? all_end : writable_end))
        return false;
      all_end = std::max(all_end, r.end);
      if (r.writable)
        writable_end = std::max(writable_end, r.end);
    }
    return true;
  }

  bool range(uint32_t ofs, uint64_t bytes, uint32_t align) const
  {
    // ofs <= size is tested first so that size - ofs can't wrap, and bytes is 64-bit so count
    // times element size can't wrap either. With size 100, offset 96 holds 4 bytes but not 8.
    return ofs <= size && bytes <= size - ofs && ofs % align == 0;
  }
  template <class T>
  bool slice(const ShdSlice &s) const
  {
    // An empty slice passes with any offset and records no range.
    if (!s.count)
      return true;
    if (!range(s.ofs, uint64_t(s.count) * sizeof(T), alignof(T)))
      return false;
    keep(s.ofs, uint64_t(s.count) * sizeof(T));
    return true;
  }
  template <class T>
  T *at(uint32_t ofs) const
  {
    // Does no bounds check; it is used only on offsets that a check has passed or inside sections
    // whose size check_dump has checked.
    return (T *)(base + ofs);
  }
  bool name(uint32_t ofs) const
  {
    if (ofs == NO_OFS)
      return true;
    // The terminator search is bounded by the bytes left, so a string that runs to the end of the
    // dump fails. The kept range includes the terminator.
    const void *end = ofs < size ? memchr(base + ofs, 0, size - ofs) : nullptr;
    if (!end)
      return false;
    keep(ofs, (const uint8_t *)end - (base + ofs) + 1);
    return true;
  }
  bool names(int sec) const
  {
    // Each entry of a name section is an offset checked by name.
    for (uint32_t i = 0; i < dir[sec].count; i++)
      if (!name(at<uint32_t>(dir[sec].ofs)[i]))
        return false;
    return true;
  }
  // Token streams must end in the end token, so that the driver's reader stops inside them.
  bool tokenStreams(int sec) const
  {
    for (uint32_t i = 0; i < dir[sec].count; i++)
    {
      const ShdSlice &s = at<ShdSlice>(dir[sec].ofs)[i];
      // An empty stream passes without the end-token test.
      if (!slice<uint32_t>(s) || (s.count && at<uint32_t>(s.ofs)[s.count - 1] != 0x0000FFFFu))
        return false;
    }
    return true;
  }
  bool value(uint32_t ofs, int type, bool writable) const
  {
    // Value sizes by type 0 to 3 are 4, 4, 16 and 8 bytes, always 4-aligned; any other type fails.
    static const uint8_t sizes[4] = {4, 4, 16, 8};
    if (ofs == NO_OFS)
      return true;
    if (type < 0 || type > 3 || !range(ofs, sizes[type], 4))
      return false;
    keep(ofs, sizes[type], writable);
    return true;
  }
  bool codeIndex(uint32_t i) const { return i < dir[SHD_CODE].count; }
  bool keys(const ShdSlice &key) const
  {
    if (!slice<uint32_t>(key))
      return false;
    for (uint32_t i = 0; i < key.count; i++)
      if ((at<uint32_t>(key.ofs)[i] & 0xFFFF) >= dir[SHD_INTERVALS].count)
        return false;
    return true;
  }
  bool pass(uint32_t ofs) const
  {
    if (ofs == NO_OFS)
      return true;
    // The record needs only 2-byte alignment. vs and ps must be -1 or an index into their
    // sections, and dynCode and stCode 0xFFFF or a code index.
    if (!range(ofs, sizeof(ShaderPassState), 2))
      return false;
    keep(ofs, sizeof(ShaderPassState));
    const ShaderPassState &p = *at<ShaderPassState>(ofs);
    return p.vs >= -1 && p.vs < int(dir[SHD_VS].count) && p.ps >= -1 && p.ps < int(dir[SHD_PS].count) &&
           (p.dynCode == 0xFFFF || codeIndex(p.dynCode)) && (p.stCode == 0xFFFF || codeIndex(p.stCode));
  }
  bool dynVariant(const ShaderDynVariant &v) const
  {
    for (uint32_t p : v.passOfs)
      if (!pass(p))
        return false;
    if (!slice<uint32_t>(v.code) || !slice<uint32_t[2]>(v.overrides))
      return false;
    // Overrides are pairs of words; the first word of each pair must index the global section.
    for (uint32_t i = 0; i < v.overrides.count; i++)
      if (at<uint32_t>(v.overrides.ofs)[i * 2] >= dir[SHD_GLOBALS].count)
        return false;
    return true;
  }
  bool code(const ShaderCode &c, const ShaderClass &cls) const;
  bool shaderClass(const ShaderClass &cls) const;
};

// Version '4' keeps the four 16-bit fields as 32-bit words where version '5' has them packed.
void convert_v4_code(ShaderCode &c)
{
  uint32_t w[4];
  // All 16 bytes are copied out before any field is written, because the new 16-bit fields occupy
  // the same bytes as the old words. A first word of 0x00000020 becomes localSize 32, and the
  // casts drop anything above 16 bits.
  memcpy(w, &c.localSize, 16);
  c.localSize = int16_t(w[0]);
  c.lightmapOfs = int16_t(w[1]);
  c.flags = int16_t(w[2]);
  c.value = int16_t(w[3]);
  c.unused64 = 0;
  c.reserved68 = 0;
}

bool DumpChecker::code(const ShaderCode &c, const ShaderClass &cls) const
{
  // localInit holds pairs of words, so an odd count fails.
  if (!slice<uint16_t>(c.dynMap) || !keys(c.dynKey) || !slice<uint32_t>(c.matVars) ||
      !slice<ShaderChannelDesc>(c.channels) || !slice<uint32_t>(c.localInit) || (c.localInit.count & 1))
    return false;
  // Dynamic variants point into the class pool, on record boundaries.
  const ShdSlice &pool = cls.dynPool;
  // Example: with a pool of 10 records, variants starting at record 8 with count 3 reach past
  // record 9 and fail; an offset that falls between records fails on the remainder.
  if (c.dynVariants.count &&
      (c.dynVariants.ofs < pool.ofs || (c.dynVariants.ofs - pool.ofs) % sizeof(ShaderDynVariant) ||
        (c.dynVariants.ofs - pool.ofs) / sizeof(ShaderDynVariant) + c.dynVariants.count > pool.count))
    return false;
  // The low 16 bits of each matVars word must index the class's vars.
  for (uint32_t i = 0; i < c.matVars.count; i++)
    if ((at<uint32_t>(c.matVars.ofs)[i] & 0xFFFF) >= cls.vars.count)
      return false;
  return c.unused64 == 0 || c.unused64 == NO_OFS || c.unused64 <= size;
}

bool DumpChecker::shaderClass(const ShaderClass &cls) const
{
  // texAssign holds pairs, so an odd count fails.
  if (!slice<ShaderCode>(cls.code) || !slice<uint16_t>(cls.staticMap) || !keys(cls.staticKey) ||
      !slice<ShaderClassVar>(cls.vars) || !slice<uint8_t>(cls.unused40) || !slice<ShaderDynVariant>(cls.dynPool) ||
      !slice<uint32_t>(cls.texAssign) || (cls.texAssign.count & 1))
    return false;
  if (cls.nameId < 0 || uint32_t(cls.nameId) >= dir[SHD_CLASS_NAMES].count || !name(cls.nameOfs))
    return false;
  for (uint32_t i = 0; i < cls.vars.count; i++)
  {
    const ShaderClassVar &v = at<ShaderClassVar>(cls.vars.ofs)[i];
    // Default values of class variables are recorded as read-only, unlike the writable global
    // values.
    if (!value(v.defValOfs, v.type, false) || v.varId >= dir[SHD_VAR_NAMES].count)
      return false;
  }
  for (uint32_t i = 0; i < cls.dynPool.count; i++)
    if (!dynVariant(at<ShaderDynVariant>(cls.dynPool.ofs)[i]))
      return false;
  for (uint32_t i = 0; i < cls.code.count; i++)
    if (!code(at<ShaderCode>(cls.code.ofs)[i], cls))
      return false;
  return true;
}

// Before checking, it writes the parse's own changes into the copy: the handle sections are set to
// -1, version-4 code records are converted and class nameOfs is filled. It then checks every
// section against dir and returns false at the first failure.
bool check_dump(uint8_t *base, uint32_t size, ShdSlice *dir, bool v4)
{
  std::vector<DumpRange> ranges;
  DumpChecker ck{base, size, dir, &ranges};
  // The header is 16 bytes, followed by one 8-byte directory entry per section.
  ck.keep(0, 16 + SHD_SECTION_COUNT * 8);
  // Section 14 takes its count from section 13; an offset of 0 or -1 means no blocks.
  if (dir[SHD_BLOCKS].ofs == 0 || dir[SHD_BLOCKS].ofs == NO_OFS)
  {
    // Without a block offset, any block name fails; otherwise the block section takes the name
    // count.
    if (dir[SHD_BLOCK_NAMES].count)
      return false;
    dir[SHD_BLOCKS] = {NO_OFS, 0};
  }
  else
    dir[SHD_BLOCKS].count = dir[SHD_BLOCK_NAMES].count;

  // Element size per section; a size of 0 leaves that section unchecked here. One-byte elements
  // need no alignment and all others need 4. The two handle sections are the only writable ones.
  static const uint8_t elem_size[SHD_SECTION_COUNT] = {8, 8, 8, 4, 4, 8, 4, 8, 1, 4, 0, 4, 72, 4, 16, 8};
  for (int i = 0; i < SHD_SECTION_COUNT; i++)
    if (elem_size[i] && dir[i].count)
    {
      if (!ck.range(dir[i].ofs, uint64_t(dir[i].count) * elem_size[i], elem_size[i] == 1 ? 1 : 4))
        return false;
      ck.keep(dir[i].ofs, uint64_t(dir[i].count) * elem_size[i], i == SHD_VS_HANDLES || i == SHD_PS_HANDLES);
    }
  // Operands name registers up to 65535 + 16: a larger register file is no dump's.
  if (dir[SHD_REG_COUNT].count > SHD_MAX_REG_COUNT)
    return false;
  // Every shader needs a handle slot. Classes may not outnumber class names, because
  // find_shader_class uses a class-name index as the class index.
  if (dir[SHD_VS_HANDLES].count < dir[SHD_VS].count || dir[SHD_PS_HANDLES].count < dir[SHD_PS].count ||
      dir[SHD_CLASSES].count > dir[SHD_CLASS_NAMES].count)
    return false;

  // The parse's own writes come first: sections may overlap, and everything below checks the
  // bytes as they stay. No driver shader exists yet, whatever the handle sections hold.
  for (int sec : {SHD_VS_HANDLES, SHD_PS_HANDLES})
    if (dir[sec].count)
      memset(base + dir[sec].ofs, 0xFF, dir[sec].count * 4u);
  // Each byte of 0xFF makes every handle -1, which get_shader_handle reads as "not created yet".
  for (uint32_t i = 0; i < dir[SHD_CLASSES].count; i++)
  {
    ShaderClass &cls = ck.at<ShaderClass>(dir[SHD_CLASSES].ofs)[i];
    ShdSlice codes = cls.code; // the records converted may hold this very class
    // A code slice that fails here is left unconverted, and shaderClass rejects it later.
    if (v4 && ck.slice<ShaderCode>(codes))
      for (uint32_t j = 0; j < codes.count; j++)
        convert_v4_code(ck.at<ShaderCode>(codes.ofs)[j]);
    // Filled from the class names (checked with the class below).
    if (cls.nameId >= 0 && uint32_t(cls.nameId) < dir[SHD_CLASS_NAMES].count)
      cls.nameOfs = ck.at<uint32_t>(dir[SHD_CLASS_NAMES].ofs)[cls.nameId];
  }

  const ShdSlice &fix = dir[SHD_FIXUPS];
  for (uint32_t i = 0; i < fix.count; i++)
  {
    const ShdSlice &list = ck.at<ShdSlice>(fix.ofs)[i];
    if (!ck.slice<uint32_t>(list))
      return false;
    for (uint32_t j = 0; j < list.count; j++)
    {
      uint32_t pos = ck.at<uint32_t>(list.ofs)[j];
      if (pos == NO_OFS)
        continue;
      if (!ck.range(pos, 4, 1))
        return false;
      uint32_t target;
      memcpy(&target, base + pos, 4);
      if (target != NO_OFS && target > size)
        return false;
    }
  }

  // Every entry of the code section must be a valid word slice.
  for (uint32_t i = 0; i < dir[SHD_CODE].count; i++)
    if (!ck.slice<uint32_t>(ck.at<ShdSlice>(dir[SHD_CODE].ofs)[i]))
      return false;
  if (!ck.tokenStreams(SHD_VS) || !ck.tokenStreams(SHD_PS))
    return false;
  for (uint32_t i = 0; i < dir[SHD_INTERVALS].count; i++)
  {
    const ShaderInterval &iv = ck.at<ShaderInterval>(dir[SHD_INTERVALS].ofs)[i];
    // An interval without a bounds offset must have a bound count of 0.
    if (iv.boundsOfs == NO_OFS ? iv.boundCount != 0 : !ck.range(iv.boundsOfs, iv.boundCount * 4u, 4))
      return false;
    if (iv.boundsOfs != NO_OFS)
      ck.keep(iv.boundsOfs, iv.boundCount * 4u);
  }
  if (!ck.names(SHD_VAR_NAMES) || !ck.names(SHD_CLASS_NAMES) || !ck.names(SHD_BLOCK_NAMES))
    return false;
  for (uint32_t i = 0; i < dir[SHD_GLOBALS].count; i++)
  {
    const ShaderGlobalVar &g = ck.at<ShaderGlobalVar>(dir[SHD_GLOBALS].ofs)[i];
    if (!ck.value(g.valueOfs, g.type, true) || g.varId >= dir[SHD_VAR_NAMES].count)
      return false;
  }
  for (uint32_t i = 0; i < dir[SHD_VAR_MAP].count; i++)
  {
    uint32_t e = ck.at<uint32_t>(dir[SHD_VAR_MAP].ofs)[i];
    // Low 16 bits index the variable names and high 16 bits index the globals.
    if ((e & 0xFFFF) >= dir[SHD_VAR_NAMES].count || (e >> 16) >= dir[SHD_GLOBALS].count)
      return false;
  }
  for (uint32_t i = 0; i < dir[SHD_BLOCKS].count; i++)
  {
    const ShaderBlock &b = ck.at<ShaderBlock>(dir[SHD_BLOCKS].ofs)[i];
    // A codeIndex of -1 means the block has no code; any other value must be a valid code index.
    if ((b.codeIndex != -1 && (b.codeIndex < 0 || !ck.codeIndex(b.codeIndex))) ||
        (b.unusedOfs != NO_OFS && b.unusedOfs > size))
      return false;
  }
  // Classes come last; their checks read the counts of the other sections, and the class records
  // were rewritten above.
  for (uint32_t i = 0; i < dir[SHD_CLASSES].count; i++)
    if (!ck.shaderClass(ck.at<ShaderClass>(dir[SHD_CLASSES].ofs)[i]))
      return false;
  // Global setters and shader handles write after the parse: they must not reach a name's
  // terminator, a token stream's end token or a record checked above.
  return ck.writesStayApart();
}

uint8_t *owned_copy(const void *bytes, uint32_t size)
{
  // At least one byte is allocated, so a zero size still gets a 16-aligned buffer; the caller
  // frees it on failure.
  void *p = nullptr;
  global_allocator->allocAligned(size ? size : 1, 16, &p);
  if (size)
    memcpy(p, bytes, size);
  return (uint8_t *)p;
}

// On success, shader_dump takes ownership of data. On failure nothing global changes and data
// stays the caller's.
bool parse_owned(uint8_t *data, uint32_t size, bool in_image)
{
  if (size < 16 + SHD_SECTION_COUNT * 8 || memcmp(data, "VSPSdump", 8) != 0)
    return false;
  uint32_t version, payload;
  memcpy(&version, data + 8, 4);
  memcpy(&payload, data + 12, 4);
  // The 64-bit sum keeps a payload near 4 GiB from wrapping around to a matching size. Of the two
  // accepted versions, 0x34000000 selects convert_v4_code.
  if ((version != 0x35000000u && version != 0x34000000u) || uint64_t(payload) + 16 != size)
    return false;
  ShdSlice dir[SHD_SECTION_COUNT];
  // The directory is copied out so that check_dump can adjust it; it is stored in shader_dump only
  // after every check has passed.
  memcpy(dir, data + 16, sizeof(dir));
  if (!check_dump(data, size, dir, version == 0x34000000u))
    return false;
  shader_dump.data = data;
  shader_dump.size = size;
  shader_dump.inImage = in_image;
  memcpy(shader_dump.dir, dir, sizeof(dir));
  // One pointer table per name section, for the name lookups; a NO_OFS entry becomes null.
  for (int sec : {SHD_VAR_NAMES, SHD_CLASS_NAMES, SHD_BLOCK_NAMES})
    if (uint32_t n = dir[sec].count)
    {
      const char **table = (const char **)global_allocator->alloc(n * sizeof(const char *));
      const uint32_t *ofs = (const uint32_t *)(data + dir[sec].ofs);
      for (uint32_t i = 0; i < n; i++)
        table[i] = ofs[i] == NO_OFS ? nullptr : (const char *)data + ofs[i];
      shader_dump.names[sec] = table;
    }
  shader_globals_changed = true;
  // Blocks and the code check need the dump in place; a bad instruction is fatal.
  stcode_dump_loaded();
  return true;
}
} // namespace

void release_shader_dump()
{
  // Driver shaders aren't deleted here. Their handles live in the dump bytes freed below, so
  // release_dump_shaders has to run first.
  if (shader_dump.data)
    global_allocator->free(shader_dump.data);
  for (const char **table : shader_dump.names)
    if (table)
      global_allocator->free(table);
  // Zeroing leaves data null, which is the "no dump" state.
  memset(&shader_dump, 0, sizeof(shader_dump));
  stcode_dump_released();
}

bool parse_shader_dump(const void *bytes, int size, bool in_image)
{
  // The previous dump is released even when the new bytes are rejected. The input is copied, so
  // the caller keeps its buffer.
  release_shader_dump();
  if (!bytes || size < 0)
    return false;
  uint8_t *copy = owned_copy(bytes, size);
  if (parse_owned(copy, size, in_image))
    return true;
  global_allocator->free(copy);
  return false;
}

bool read_shader_dump(file_ptr_t fp, int size)
{
  release_shader_dump();
  if (size < 0)
    return false;
  void *p = nullptr;
  global_allocator->allocAligned(size ? size : 1, 16, &p);
  // A short read or a rejected dump frees the buffer; on success shader_dump owns it.
  if (file_read(fp, p, size) != size || !parse_owned((uint8_t *)p, size, false))
  {
    global_allocator->free(p);
    return false;
  }
  return true;
}

bool load_shader_dump(int model_index, const char *dump_name)
{
  char name[DF_MAX_PATH];
  // For a dump_name of "base" this gives "base.<suffix>.shdump.bin", with the suffix of the chosen
  // model.
  snprintf(name, sizeof(name), "%s.%s.shdump.bin", dump_name, shader_model_suffix(model_index));
  int size = 0;
  bool in_image = false;
  if (const char *data = vromfs_find_file(name, &size))
  {
    if (parse_shader_dump(data, size, true))
      return true;
    // Set only after the image entry has been rejected, so the disk lookup below skips the image.
    in_image = true;
  }
  // file_open would serve the same image entry again: a broken entry goes to the disk file.
  file_ptr_t fp = 0;
  if (in_image)
  {
    const char *path = find_in_base_paths(name);
    fp = path ? file_open(path, DF_READ) : 0;
  }
  else
    fp = file_open(name, DF_READ);
  // A file that can't be found returns false; a file that is found but can't be read or is
  // rejected is fatal.
  if (!fp)
    return false;
  if (!read_shader_dump(fp, file_length(fp)))
  {
    file_close(fp);
    OST_FATAL("Invalid '%s' version - recompile shaders!", name);
  }
  file_close(fp);
  shader_globals_changed = true;
  return true;
}

int find_name_in_sorted_table(const char *const *names, int count, const char *name)
{
  // names must be in ascending strcmp order. A null entry compares as smaller than any name, so
  // the search moves right past it; if the first or last entry is null, nothing is found.
  if (!names || count <= 0 || !name)
    return -1;
  int lo = 0, hi = count - 1;
  // Rejects at once a name that falls outside the first and last entries.
  if (!names[lo] || !names[hi] || strcmp(name, names[lo]) < 0 || strcmp(name, names[hi]) > 0)
    return -1;
  // Example: with names {"a","c","e"}, searching for "d" compares with "c" (lo becomes 2), then
  // with "e" (hi becomes 1), and returns -1.
  while (lo <= hi)
  {
    int mid = (lo + hi) / 2;
    int c = names[mid] ? strcmp(name, names[mid]) : 1;
    if (c == 0)
      return mid;
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

int find_in_sorted_id_map(const uint32_t *map, int count, int key)
{
  // Entries are sorted ascending by their low 16 bits and map that key to their high 16 bits; an
  // entry 0x00050003 maps key 3 to 5.
  if (!map || count <= 0 || key < int(map[0] & 0xFFFF) || key > int(map[count - 1] & 0xFFFF))
    return -1;
  int lo = 0, hi = count - 1;
  while (lo <= hi)
  {
    int mid = (lo + hi) / 2;
    int k = map[mid] & 0xFFFF;
    if (k == key)
      return map[mid] >> 16;
    if (key < k)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

uint16_t map_shader_variant(int mode, const uint16_t *map, uint32_t count, int key)
{
  // Mode 0 returns the key itself, cut to 16 bits; mode 1 indexes map directly.
  if (mode == 0)
    return uint16_t(key);
  if (mode == 1)
    return key >= 0 && uint32_t(key) < count ? map[key] : uint16_t(SHADER_VARIANT_NOT_FOUND);
  // In other modes, map holds n = count / 2 ascending keys followed by n values. Mode 2 needs an
  // exact key match. Any other mode looks up ranges: with keys {0,4,9} and values {7,8,5}, key 5
  // lies in [4,9) and gives 8, while key 9 or above is not found.
  uint32_t n = count / 2;
  if (!n || key < map[0])
    return SHADER_VARIANT_NOT_FOUND;
  const uint16_t *vals = map + n;
  if (mode == 2)
  {
    int lo = 0, hi = int(n) - 1;
    while (lo <= hi)
    {
      int mid = (lo + hi) / 2;
      if (map[mid] == key)
        return vals[mid];
      if (key < map[mid])
        hi = mid - 1;
      else
        lo = mid + 1;
    }
    return SHADER_VARIANT_NOT_FOUND;
  }
  // Range i is [key i, key i+1); the last key only closes the last range.
  for (uint32_t i = 0; i + 1 < n; i++)
    if (key >= map[i] && key < map[i + 1])
      return vals[i];
  return SHADER_VARIANT_NOT_FOUND;
}

const ShaderClass *find_shader_class(const char *name)
{
  // The class-name index doubles as the class index; an unknown name or an index past the classes
  // gives null.
  int i = find_shdump_name(SHD_CLASS_NAMES, name);
  ShdSpan<ShaderClass> classes = shdump_section<ShaderClass>(SHD_CLASSES);
  return i >= 0 && uint32_t(i) < classes.count ? &classes[i] : nullptr;
}

const char *get_shader_class_name(const ShaderClass &cls) { return shdump_str(cls.nameOfs); }

// The first request for a shader creates it in the driver and stores the handle in the dump's
// writable handle section; later requests return the stored value. An index out of range gives -1.
// A creation failure, or a stream with no tokens, is fatal.
static int get_shader_handle(int sec, int handle_sec, int index, bool vs)
{
  ShdSpan<ShdSlice> streams = shdump_section<ShdSlice>(sec);
  ShdSpan<int32_t> handles = shdump_section<int32_t>(handle_sec);
  if (index < 0 || uint32_t(index) >= streams.count || uint32_t(index) >= handles.count)
    return -1;
  if (handles[index] != -1)
    return handles[index];
  const uint32_t *tokens = shdump_slice<uint32_t>(streams[index]).data;
  int h = tokens ? (vs ? shader_driver.createVertexShader(tokens) : shader_driver.createPixelShader(tokens)) : -1;
  if (h < 0)
    OST_FATAL(vs ? "Cant create VS #%d\nDriver3d error:\n%s" : "Cant create PS #%d\nDriver3d error:\n%s", index,
      shader_driver.lastError());
  handles[index] = h;
  return h;
}

int get_vertex_shader_handle(int index) { return get_shader_handle(SHD_VS, SHD_VS_HANDLES, index, true); }
int get_pixel_shader_handle(int index) { return get_shader_handle(SHD_PS, SHD_PS_HANDLES, index, false); }

void release_dump_shaders()
{
  // Each handle is reset to -1 after deletion, so a later get_*_shader_handle creates the shader
  // again.
  for (int32_t &h : shdump_section<int32_t>(SHD_VS_HANDLES))
    if (h != -1)
    {
      shader_driver.deleteVertexShader(h);
      h = -1;
    }
  for (int32_t &h : shdump_section<int32_t>(SHD_PS_HANDLES))
    if (h != -1)
    {
      shader_driver.deletePixelShader(h);
      h = -1;
    }
}
