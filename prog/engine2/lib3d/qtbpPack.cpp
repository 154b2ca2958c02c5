/*
 * Reads a QTBP pack (a 16-byte header, a name block and 16-byte records) into a QtbpTexturePack
 * that serves as the texture factory for every name it registers. A texture is created on demand
 * by a case-insensitive name search, seeking an AsyncCachedLoadCB reader to the record's data and
 * decoding DDSx from there. The holder owns the pack and the array of registered ids, and
 * release_qtbp_texture_pack frees both.
 */
#include <3d/ost_texPacks.h>
#include <3d/ost_drvTextures.h>
#include <generic/ost_tab.h>
#include <ioSys/ost_asyncIo.h>
#include <ioSys/ost_files.h>
#include <memory/ost_mem.h>
#include <workCycle/ost_mainWindow.h>
#include <new>
#include <string.h>
#include <unistd.h>

namespace
{
// Stands in for the loading-progress hook: the reader's waits poll their own completions.
class QuietProgress final : public IoProgressCB
{
public:
  // Never asks the reader to stop.
  bool progress(const char *, int) override { return true; }
  void sleep(int ms) override
  {
    if (ms > 0)
      usleep(ms * 1000);
  }
};
QuietProgress quiet_progress;
} // namespace

class QtbpTexturePack final : public TextureFactory
{
public:
  struct Rec
  {
    // Points into the names block, so it lives as long as that block.
    const char *name;
    // -1 when the record's offset leaves no room for data in the file.
    int dataOfs;
  };

  AsyncCachedLoadCB *reader = nullptr;
  char *names = nullptr;
  Tab<Rec> recs;

  QtbpTexturePack() : recs(global_allocator) {}
  ~QtbpTexturePack()
  {
    if (reader)
    {
      reader->~AsyncCachedLoadCB();
      object_allocator->free(reader);
    }
    object_allocator->free(names);
  }

  BaseTexture *createTexture(TextureId id) override
  {
    const char *name = get_managed_texture_name(id);
    if (!name)
      return nullptr;
    // Linear search; the first record whose name matches without regard to case wins.
    for (const Rec &r : recs)
      if (stricmp_ci(r.name, name) == 0)
      {
        if (!reader || !reader->isOpen() || r.dataOfs < 0)
          return nullptr;
        reader->progressCb = &quiet_progress;
        reader->seekto(r.dataOfs);
        return create_ddsx_tex(*reader, 0x84C0, 0, texture_quality);
      }
    return nullptr;
  }
  void releaseTexture(BaseTexture *tex, TextureId) override
  {
    if (tex)
      tex->destroy();
  }
};

static bool read_u32(file_ptr_t fp, uint32_t &v) { return file_read(fp, &v, 4) == 4; }

// Reads the pack's tables; false for an unusable file, leaving the pack empty.
static bool read_qtbp(QtbpTexturePack &p, const char *name)
{
  file_ptr_t fp = file_open(name, DF_READ);
  if (!fp)
    return false;
  int fileSize = file_length(fp);
  uint32_t magic = 0, version = 0, count = 0, namesSize = 0;
  // Header words: "QTBP" magic, version "1111" or "1112", record count, size of the name block.
  bool ok = read_u32(fp, magic) && memcmp(&magic, "QTBP", 4) == 0 && read_u32(fp, version) &&
            (memcmp(&version, "1111", 4) == 0 || memcmp(&version, "1112", 4) == 0) && read_u32(fp, count) &&
            read_u32(fp, namesSize);
  // every size is checked against the file before anything is allocated
  ok = ok && namesSize <= (uint32_t)fileSize && count <= (uint32_t)fileSize / 16 &&
       16ull + namesSize + 16ull * count <= (uint64_t)fileSize;
  if (ok && namesSize)
  {
    p.names = (char *)object_allocator->alloc(namesSize + 1);
    ok = file_read(fp, p.names, (int)namesSize) == (int)namesSize;
    p.names[namesSize] = 0; // a last name without its terminator ends at the block
  }
  for (uint32_t i = 0; ok && i < count; i++)
  {
    uint32_t rec[4];
    // Word 0 is the name offset, which must fall inside the block; word 1 is the data offset.
    if (file_read(fp, rec, 16) != 16 || rec[0] >= namesSize)
    {
      ok = false;
      break;
    }
    QtbpTexturePack::Rec r;
    r.name = p.names + rec[0];
    // The data offset must leave at least 32 bytes before the end of the file; a file shorter than
    // 32 bytes marks every record unusable.
    r.dataOfs = rec[1] <= (uint32_t)fileSize - 32 && (uint32_t)fileSize >= 32 ? (int)rec[1] : -1;
    p.recs.push_back(r);
  }
  file_close(fp);
  if (!ok)
  {
    p.recs.clearAndShrink();
    object_allocator->free(p.names);
    p.names = nullptr;
  }
  return ok;
}

// The holder always gets a pack, even when reading fails, so release_qtbp_texture_pack can run on
// any result; ids and count stay empty then.
QtbpTexPackHolder &load_qtbp_texture_pack(QtbpTexPackHolder &h, const char *pack_name)
{
  void *mem = global_allocator->alloc(sizeof(QtbpTexturePack));
  QtbpTexturePack *p = new (mem) QtbpTexturePack;
  h.pack = p;
  h.ids = nullptr;
  h.count = 0;
  if (!pack_name || !read_qtbp(*p, pack_name) || p->recs.empty())
    return h;
  const char *path = find_in_base_paths(pack_name);
  void *rm = object_allocator->alloc(sizeof(AsyncCachedLoadCB));
  p->reader = new (rm) AsyncCachedLoadCB(path ? path : pack_name, &quiet_progress);
  h.count = p->recs.size();
  h.ids = (TextureId *)global_allocator->alloc(sizeof(TextureId) * h.count);
  // Each name is registered with this pack as its factory, so createTexture above serves it.
  for (int i = 0; i < h.count; i++)
    h.ids[i] = add_managed_texture_from_texfactory(p->recs[i].name, p);
  return h;
}

void release_qtbp_texture_pack(QtbpTexPackHolder &h)
{
  if (h.pack)
  {
    h.pack->~QtbpTexturePack();
    global_allocator->free(h.pack);
  }
  global_allocator->free(h.ids);
  h = QtbpTexPackHolder();
}

bool qtbp_pack_has_reader(const QtbpTexPackHolder &h) { return h.pack && h.pack->reader; }
