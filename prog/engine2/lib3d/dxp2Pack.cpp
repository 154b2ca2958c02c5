/*
 * Loads DDSx texture packs: a 16-byte header, then a directory holding a name table, a header
 * table and a record table, which is checked and resolved into a DxP2TexturePack whose names are
 * registered with the texture manager through one factory per pack. createTexture builds an empty
 * texture from its header and queues the record index. update_texture_packs then, for each pack,
 * sorts the queued records by file offset, merges nearby byte ranges and streams the mip data
 * through one shared FastSeqReader. Packs are counted by name in pack_list. The last release
 * removes the names the pack registered and closes its file, but the pack and its factory stay
 * until the last texture created from it is released.
 */
#include <3d/ost_texPacks.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_texFactory.h>
#include <debug/ost_fatal.h>
#include <generic/ost_tab.h>
#include <ioSys/ost_asyncIo.h>
#include <ioSys/ost_fastSeqRead.h>
#include <ioSys/ost_files.h>
#include <memory/ost_mem.h>
#include <util/ost_nameMap.h>
#include <workCycle/ost_mainWindow.h>
#include <algorithm>
#include <new>
#include <string.h>

namespace
{
// One texture of a pack: the byte range [dataOfs, dataOfs + dataSize) of its data in the file, and
// the texture currently created for it, or null.
struct PackRecord
{
  uint32_t dataOfs;
  BaseTexture *tex;
  // BAD_TEXTUREID unless load_pack registered the name itself.
  TextureId id;
  uint32_t dataSize;
  bool ownName; // registered by this pack
};

class DxP2PackTexFactory;

// A loaded pack: the directory read whole, its tables resolved, and the file for streaming.
struct DxP2TexturePack
{
  // The directory bytes plus one terminating zero; every entry of names points into it, so it is
  // freed only with the pack.
  char *dir = nullptr;
  // nameCount may exceed recCount: names at index recCount or beyond have no record or header.
  int nameCount = 0, recCount = 0;
  const char **names = nullptr;
  DDSxHeader *headers = nullptr;
  PackRecord *recs = nullptr;
  HANDLE file = nullptr;
  int fileSize = 0, sectorSize = 0;
  DxP2PackTexFactory *factory = nullptr;

  // Binary search over names, which load_pack rejects unless strictly sorted; an index at or past
  // recCount has no record and gives -1.
  int find(const char *name) const
  {
    int i = sorted_name_list_find(names, nameCount, name);
    return i < recCount ? i : -1;
  }
};

void free_pack(DxP2TexturePack *p);

class DxP2PackTexFactory final : public TextureFactory
{
public:
  DxP2TexturePack *pack;
  // Record indices whose textures are created but still lack mip data; repeats are allowed and
  // removed by update_pack, which empties the list.
  Tab<int> pending;
  int outstanding = 0; // textures created and not yet released
  bool unloaded = false; // the pack's last release came while textures were still out

  explicit DxP2PackTexFactory(DxP2TexturePack *p) : pack(p), pending(default_allocator) {}

  // Any id whose name is missing or not among this pack's records is fatal, so callers always get
  // a valid record index.
  int indexOf(TextureId id)
  {
    const char *name = get_managed_texture_name(id);
    int i = name ? pack->find(name) : -1;
    if (i < 0)
      fatal("not found %s", name ? name : "");
    return i;
  }

  BaseTexture *createTexture(TextureId id) override;
  void releaseTexture(BaseTexture *tex, TextureId id) override
  {
    int i = indexOf(id);
    pack->recs[i].tex = nullptr;
    if (tex)
      tex->destroy();
    // outstanding counts every createTexture call, null results included, so the pack is freed
    // only after unload_pack has run and every created texture has come back.
    if (--outstanding <= 0 && unloaded)
      free_pack(pack); // frees this factory too; nothing of it is used after
  }
};

struct PackEntry
{
  char *name;
  DxP2TexturePack *pack;
  int refCount;
};

// Function-local static, so the list exists before any pack call that needs it.
Tab<PackEntry> &pack_list()
{
  static Tab<PackEntry> list(global_allocator);
  return list;
}

// One reader shared by all packs; created by the first update that has work and destroyed by
// release_all_texture_packs.
FastSeqReader *reader = nullptr;
// Set by any successful createTexture so update_texture_packs can skip walking the packs when
// nothing is queued.
bool packs_pending = false;
Tab<FastSeqReader::Range> ranges(global_allocator);
TexturePackUpdateStats last_stats;

BaseTexture *DxP2PackTexFactory::createTexture(TextureId id)
{
  int i = indexOf(id);
  BaseTexture *tex = create_texture_for_ddsx_header(pack->headers[i], 0x4C0, 0, texture_quality);
  // Counted even when creation fails, matching the unconditional decrement in releaseTexture.
  outstanding++;
  if (tex)
  {
    TextureNameOptions opt;
    decode_texture_name_options(opt, get_managed_texture_name(id));
    apply_texture_anisotropy(opt, tex);
    pending.push_back(i, 8);
    packs_pending = true;
  }
  pack->recs[i].tex = tex;
  return tex;
}

// The factory goes first, then the file handle, the tables and the pack itself; this runs also for
// a half-built pack from load_pack, whose factory is still null.
void free_pack(DxP2TexturePack *p)
{
  if (p->factory)
  {
    p->factory->~DxP2PackTexFactory();
    object_allocator->free(p->factory);
  }
  if (p->file)
    close_file_handle(p->file);
  container_allocator->free(p->dir);
  container_allocator->free(p->names);
  container_allocator->free(p->recs);
  container_allocator->free(p->headers);
  p->~DxP2TexturePack();
  container_allocator->free(p);
}

// memcpy allows reads at any alignment; the value is in host byte order.
uint32_t rd32(const char *p)
{
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Checks every table of the directory against its size; null for a bad pack.
DxP2TexturePack *load_pack(const char *name)
{
  file_ptr_t fp = file_open(name, DF_READ);
  if (!fp)
    return nullptr;
  int fileSize = file_length(fp);
  char hdr[16];
  // Header layout: "DxP2" magic, version 1 at offset 4, directory size at offset 12.
  bool ok = file_read(fp, hdr, 16) == 16 && memcmp(hdr, "DxP2", 4) == 0 && rd32(hdr + 4) == 1;
  uint32_t dirSize = ok ? rd32(hdr + 12) : 0;
  // The directory must hold at least its 24 bytes of table fields; the sum is taken in 64 bits so
  // a huge dirSize cannot wrap past fileSize.
  ok = ok && dirSize >= 32 && 16ull + dirSize <= (uint64_t)fileSize;
  char *dir = nullptr;
  if (ok)
  {
    dir = (char *)container_allocator->alloc(dirSize + 1);
    // The extra zero ends a last name that has no terminator inside the directory.
    dir[dirSize] = 0;
    ok = file_read(fp, dir, (int)dirSize) == (int)dirSize;
  }
  file_close(fp);
  auto table_ok = [&](uint32_t ofs, uint32_t count, uint32_t elem) {
    // Division keeps the check free of overflow: with dirSize 100, ofs 40 and 16-byte entries, at
    // most (100 - 40) / 16 = 3 entries fit.
    return count == 0 || (ofs <= dirSize && count <= (dirSize - ofs) / elem);
  };
  uint32_t namesOfs = 0, nameCount = 0, hdrOfs = 0, hdrCount = 0, recOfs = 0, recCount = 0;
  if (ok)
  {
    namesOfs = rd32(dir), nameCount = rd32(dir + 4);
    hdrOfs = rd32(dir + 8), hdrCount = rd32(dir + 12);
    recOfs = rd32(dir + 16), recCount = rd32(dir + 20);
    // Each record i uses names[i] and headers[i], so neither of those tables may be shorter than
    // the record table.
    ok = table_ok(namesOfs, nameCount, 4) && table_ok(hdrOfs, hdrCount, 32) && table_ok(recOfs, recCount, 16) &&
         recCount <= nameCount && recCount <= hdrCount;
  }
  HANDLE file = nullptr;
  if (ok)
  {
    // The directory was read through the stream API; mip data is streamed through a second handle
    // on the resolved path.
    const char *path = find_in_base_paths(name);
    file = path ? open_file_handle(true, path) : nullptr;
    ok = file != nullptr && fileSize > 0;
  }
  if (!ok)
  {
    if (file)
      close_file_handle(file);
    container_allocator->free(dir);
    return nullptr;
  }
  DxP2TexturePack *p = new (container_allocator->alloc(sizeof(DxP2TexturePack))) DxP2TexturePack;
  p->dir = dir;
  p->file = file;
  p->fileSize = fileSize;
  p->sectorSize = get_disk_sector_size(find_in_base_paths(name));
  p->nameCount = (int)nameCount;
  p->recCount = (int)recCount;
  p->names = (const char **)container_allocator->alloc(sizeof(char *) * (nameCount + 1));
  p->headers = (DDSxHeader *)container_allocator->alloc(sizeof(DDSxHeader) * (recCount + 1));
  p->recs = (PackRecord *)container_allocator->alloc(sizeof(PackRecord) * (recCount + 1));
  for (uint32_t i = 0; ok && i < nameCount; i++)
  {
    // A name offset must fall inside the directory; the zero at dirSize ends the string in the
    // worst case.
    uint32_t at = rd32(dir + namesOfs + 4 * i);
    ok = at < dirSize;
    // A bad offset gets an empty placeholder so the array never holds a wild pointer before the
    // pack is freed.
    p->names[i] = ok ? dir + at : "";
    // lookups are binary searches: the names must be sorted
    ok = ok && (i == 0 || strcmp(p->names[i - 1], p->names[i]) < 0);
  }
  for (uint32_t i = 0; ok && i < recCount; i++)
  {
    memcpy(&p->headers[i], dir + hdrOfs + 32 * i, 32);
    PackRecord &r = p->recs[i];
    r.dataOfs = rd32(dir + recOfs + 16 * i);
    r.dataSize = rd32(dir + recOfs + 16 * i + 12);
    r.tex = nullptr;
    r.id = BAD_TEXTUREID;
    r.ownName = false;
    // Written as a subtraction so dataOfs + dataSize cannot wrap: each record's data must lie
    // wholly inside the file.
    ok = r.dataOfs <= (uint32_t)fileSize && r.dataSize <= (uint32_t)fileSize - r.dataOfs;
  }
  if (!ok)
  {
    free_pack(p);
    return nullptr;
  }
  p->factory = new (object_allocator->alloc(sizeof(DxP2PackTexFactory))) DxP2PackTexFactory(p);
  for (int i = 0; i < p->recCount; i++)
  {
    const char *n = p->names[i];
    // A name already known to the manager is left to its owner and ownName stays false; an empty
    // name is passed on, and ownName is set only when an id comes back.
    if (!*n || find_managed_texture_id(n) < 0)
    {
      p->recs[i].id = add_managed_texture_from_texfactory(n, p->factory);
      p->recs[i].ownName = p->recs[i].id >= 0;
    }
  }
  return p;
}

// Removes the names the pack registered; the pack goes now or with its last texture.
void unload_pack(DxP2TexturePack *p)
{
  DxP2PackTexFactory *f = p->factory;
  for (int i = 0; i < p->recCount; i++)
    if (p->recs[i].ownName)
    {
      TextureId id = find_managed_texture_id(p->names[i]);
      // Removes the name only while it still maps to the id this pack registered.
      if (id >= 0 && id == p->recs[i].id)
        remove_managed_texture(id);
    }
  // Dropping the queue and the handle means no later update reads for this pack, even while its
  // textures are still out.
  f->pending.clearAndShrink();
  if (p->file)
    close_file_handle(p->file);
  p->file = nullptr;
  if (f->outstanding > 0)
    f->unloaded = true;
  else
    free_pack(p);
}

// Returns false when the pack has nothing queued; otherwise loads mip data for every queued
// texture that still exists.
bool update_pack(DxP2TexturePack *p)
{
  Tab<int> &pend = p->factory->pending;
  if (pend.empty())
    return false;
  if (!reader)
    reader = new (object_allocator->alloc(sizeof(FastSeqReader))) FastSeqReader;
  // Earlier reads must finish before the reader is pointed at another file.
  reader->waitPendingReads();
  reader->assignFile(p->file, p->fileSize, p->sectorSize, 0);
  PackRecord *recs = p->recs;
  // Offset order makes the reads sequential through the file.
  std::sort(pend.begin(), pend.end(), [&](int a, int b) { return recs[a].dataOfs < recs[b].dataOfs; });
  // from the end: drop released textures and repeats of the record kept after them
  for (int k = pend.size() - 1; k >= 0; k--)
    if (!recs[pend[k]].tex || (k + 1 < pend.size() && pend[k + 1] == pend[k]))
      pend.erase(k, 1);
  ranges.clear();
  for (int i : pend)
  {
    int s = (int)recs[i].dataOfs, e = (int)(recs[i].dataOfs + recs[i].dataSize);
    // Ranges whose gap is under 0x8000 bytes are merged into one read: [0,1000) and [20000,30000)
    // become [0,30000) because 20000 < 1000 + 32768.
    if (!ranges.empty() && s < ranges.back().end + 0x8000)
      ranges.back().end = std::max(ranges.back().end, e);
    else
      ranges.push_back(FastSeqReader::Range{s, e});
  }
  // The reader borrows the global ranges array; both fields are cleared once the reads are done.
  reader->ranges = ranges.data;
  reader->rangesCount = ranges.size();
  reader->progressCb = nullptr;
  last_stats.ranges += ranges.size();
  for (int i : pend)
  {
    reader->seekto((int)recs[i].dataOfs);
    load_ddsx_mips(p->headers[i], recs[i].tex, *reader, texture_quality);
    last_stats.texturesRead++;
  }
  // Waiting here keeps the reader from touching ranges or this pack after the function returns.
  reader->waitPendingReads();
  reader->ranges = nullptr;
  reader->rangesCount = 0;
  pend.clear();
  return true;
}
} // namespace

// A pack already in the list only gains a reference; a pack that fails to load adds no entry and
// gives false.
bool acquire_texture_pack(const char *pack_name)
{
  if (!pack_name || !*pack_name)
    return false;
  Tab<PackEntry> &list = pack_list();
  for (PackEntry &e : list)
    if (paths_equal(e.name, pack_name))
    {
      e.refCount++;
      return true;
    }
  DxP2TexturePack *p = load_pack(pack_name);
  if (!p)
    return false;
  size_t len = strlen(pack_name);
  // The list keeps its own copy of the name for later path comparisons.
  char *copy = (char *)string_allocator->alloc(len + 1);
  memcpy(copy, pack_name, len + 1);
  list.push_back(PackEntry{copy, p, 1}, 8);
  return true;
}

// The entry and its pack are unloaded only when the count reaches zero; false when no entry
// matches.
bool release_texture_pack(const char *pack_name)
{
  if (!pack_name)
    return false;
  Tab<PackEntry> &list = pack_list();
  for (int i = 0; i < list.size(); i++)
    if (paths_equal(list[i].name, pack_name))
    {
      if (--list[i].refCount > 0)
        return true;
      unload_pack(list[i].pack);
      string_allocator->free(list[i].name);
      list.erase(i, 1);
      return true;
    }
  return false;
}

bool update_texture_packs()
{
  // The flag is cleared before the packs are walked, and the stats are reset only on calls that
  // have work.
  if (!packs_pending)
    return false;
  packs_pending = false;
  last_stats = TexturePackUpdateStats();
  bool any = false;
  for (PackEntry &e : pack_list())
    any |= update_pack(e.pack);
  return any;
}

// Unloads every pack whatever its count; a pack with textures still out stays allocated until they
// are released.
void release_all_texture_packs()
{
  Tab<PackEntry> &list = pack_list();
  for (PackEntry &e : list)
  {
    unload_pack(e.pack);
    string_allocator->free(e.name);
  }
  list.clearAndShrink();
  if (reader)
  {
    reader->waitPendingReads();
    reader->closeData();
    reader->~FastSeqReader();
    object_allocator->free(reader);
    reader = nullptr;
  }
  ranges.clearAndShrink();
}

const TexturePackUpdateStats &get_texture_pack_update_stats() { return last_stats; }
int get_loaded_texture_pack_count() { return pack_list().size(); }
