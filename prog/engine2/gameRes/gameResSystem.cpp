// Resource system: factory registry, pack, real-resource and resource tables, on-demand pack loading.
#include <gameRes/ost_gameResSystem.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_fastSeqRead.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_vromfs.h>
#include <osApiWrappers/ost_critSec.h>
#include <util/ost_string.h>
#include "gameResInternal.h"
#include <string.h>

namespace
{
// One per pack registered by load_game_res_pack; its index in packs is the pack id that the
// records and the lock-count calls use.
struct GameResPackInfo
{
  // Copied with string_allocator and freed in term_game_res_system.
  char *fileName;
  GameResPackDir *dir; // held while the pack's data is being loaded
  void *dirImg;        // the directory's bytes that dir's names point into
  int priority;        // minus the number of real resources
  // Read back through get_game_res_pack_lock_count and get_game_res_entry_pack_lock_count; below
  // 1, free_unused_locked clears loaded.
  int lockCount;
  // Set when load_game_res_pack_data has finished; cleared again by free_unused_locked.
  bool loaded;
};

// One per distinct classId and realNameId pair, shared by every resource entry that names that
// pair.
struct RealResRecord
{
  unsigned classId;
  int realNameId;
  int packIdx; // -1 while no pack with its data is known
};

// One per resource name id; realResIdx indexes real_res.
struct ResRecord
{
  int resNameId;
  int realResIdx;
  int packIdx; // the pack with the resource entry and its references
};

Tab<GameResourceFactory *> factories(global_allocator);
Tab<GameResPackInfo> packs(global_allocator);
Tab<RealResRecord> real_res(global_allocator);
Tab<ResRecord> res_recs(global_allocator);
// Packs read during the current outermost load_game_resource_data; their directories are freed
// when it ends.
Tab<int> loaded_packs(global_allocator);
// True while an outermost load_game_resource_data runs, so nested calls leave the directory
// cleanup to it.
bool load_in_progress = false;
// Starts at 1; enable_game_resource_loading moves it up or down, and only at exactly 0 does
// load_game_res_pack_part stop a pack read with a fatal error.
int loading_counter = 1;

// Lock order: before the driver lock. Freeing a resource under it releases its textures, which
// takes the driver lock (a load job's free_unused_game_resources); the frame never takes it while
// it holds the driver lock.
CriticalSection &res_lock()
{
  // A function-local static is built on first use, so the lock exists before any caller, whatever
  // the order of static initialisation.
  static struct Lock
  {
    CriticalSection cs;
    Lock() { create_critical_section(&cs); }
  } lock;
  return lock.cs;
}

// The directory bytes and the file of a pack being read; freed on every way out, so that the
// launcher build's exceptions leak nothing.
struct PackReadScope
{
  file_ptr_t fp = 0;
  void *img = nullptr;
  GameResPackDir *dir = nullptr;
  // Whatever is still non-null is released here; the success path nulls what it hands over to the
  // pack.
  ~PackReadScope()
  {
    if (fp)
      file_close(fp);
    if (img)
      global_allocator->free(img);
    if (dir)
      del_obj(dir);
  }
};

// A fatal error while a pack is read (not a pack, truncated, a bad directory, a resource's data)
// names the pack.
struct PackFatalContext
{
  explicit PackFatalContext(const char *path) { push_fatal_context(String(0, "pack: %s", path).str()); }
  ~PackFatalContext() { pop_fatal_context(); }
  PackFatalContext(const PackFatalContext &) = delete;
  PackFatalContext &operator=(const PackFatalContext &) = delete;
};

void format_class_name(unsigned class_id, String &out)
{
  if (GameResourceFactory *f = get_game_resource_factory(class_id))
    out = f->getClassName();
  else
    out = String(32, "<classId=0x%X>", class_id);
}

// Linear search by name id; a negative id is never stored, so it returns -1 at once.
int find_res(int res_id)
{
  if (res_id < 0)
    return -1;
  for (int i = 0; i < res_recs.size(); i++)
    if (res_recs[i].resNameId == res_id)
      return i;
  return -1;
}

int find_real_res(unsigned class_id, int real_name_id)
{
  for (int i = 0; i < real_res.size(); i++)
    if (real_res[i].classId == class_id && real_res[i].realNameId == real_name_id)
      return i;
  return -1;
}

// A pack wins over another when it has strictly more real-resource entries.
bool pack_wins(int new_pack, int old_pack) { return packs[new_pack].priority < packs[old_pack].priority; }

// Returns the index of the existing or new record. pack -1 records the pair without a data pack;
// an existing record changes pack only when it has none or the new one wins.
int register_real_resource(unsigned class_id, int real_name_id, int pack)
{
  int idx = find_real_res(class_id, real_name_id);
  if (idx >= 0)
  {
    RealResRecord &r = real_res[idx];
    if (pack >= 0 && (r.packIdx < 0 || pack_wins(pack, r.packIdx)))
      r.packIdx = pack;
    return idx;
  }
  RealResRecord rec = {class_id, real_name_id, pack};
  // The new record's index is the value returned by push_back.
  return real_res.push_back(rec, 100);
}

// Registers a resource entry. A name seen before must map to the same class and real name, or the
// error names both packs; otherwise the winning pack takes over the entry.
void check_res_duplicate(int res_id, unsigned class_id, int real_name_id, int pack)
{
  int idx = find_res(res_id);
  if (idx >= 0)
  {
    ResRecord &r = res_recs[idx];
    const RealResRecord &old = real_res[r.realResIdx];
    if (old.classId != class_id || old.realNameId != real_name_id)
    {
      String name, old_class, old_real, new_class, new_real;
      format_game_resource_name(res_id, name);
      format_class_name(old.classId, old_class);
      format_game_resource_name(old.realNameId, old_real);
      format_class_name(class_id, new_class);
      format_game_resource_name(real_name_id, new_real);
      OST_FATAL("Invalid game resource packs:\nresource %s from %s is %s:%s\nbut the same resource from %s is %s:%s",
        name.str(), packs[r.packIdx].fileName, old_class.str(), old_real.str(), packs[pack].fileName, new_class.str(),
        new_real.str());
    }
    if (pack_wins(pack, r.packIdx))
      r.packIdx = pack;
    return;
  }
  // The real resource is registered with pack -1, so an entry never sets the data pack; only
  // realRes entries, through load_game_res_pack, do that.
  ResRecord rec = {res_id, register_real_resource(class_id, real_name_id, -1), pack};
  res_recs.push_back(rec, 100);
}

int name_id_of(const char *name) { return name ? get_game_resource_name_id(name) : -1; }

// Runs createResource for every resource entry of a pack whose directory is held.
bool create_game_res_pack_resources(int pack)
{
  // dir is held only while load_game_res_pack_data runs and until the outermost
  // load_game_resource_data ends; without it nothing is created.
  GameResPackDir *dir = packs[pack].dir;
  if (!dir)
    return false;
  Tab<int> ref_ids(container_allocator);
  for (const GameResPackDir::Res &e : dir->res)
  {
    int res_id = dir->nameIds[e.resNameIdx];
    // An entry whose name id has no record is skipped.
    int idx = find_res(res_id);
    if (idx < 0)
      continue;
    RealResRecord real = real_res[res_recs[idx].realResIdx];
    GameResourceFactory *f = get_game_resource_factory(real.classId);
    if (!f)
    {
      String name, cls, real_name;
      format_game_resource_name(res_id, name);
      format_class_name(real.classId, cls);
      format_game_resource_name(real.realNameId, real_name);
      OST_FATAL("No factory for resource %s -> %s:%s", name.str(), cls.str(), real_name.str());
    }
    // Per-pack 16-bit name indexes become global name ids; GRP1_NO_REF becomes -1.
    ref_ids.resize(e.refCount);
    for (int k = 0; k < e.refCount; k++)
    {
      uint16_t ni = dir->refs[e.refStart + k];
      ref_ids[k] = ni == GRP1_NO_REF ? -1 : dir->nameIds[ni];
    }
    f->createResource(res_id, real.realNameId, ref_ids.data, e.refCount);
  }
  return true;
}

// Reads a whole pack. The header is checked against the file size, the full directory with
// references is parsed, each real resource's data is handed to its factory at its offset, and then
// every resource entry is created.
void load_game_res_pack_data(int pack)
{
  const char *file_name = packs[pack].fileName;
  PackFatalContext context(file_name);
  FastSeqFileReader rd;
  if (!rd.open(file_name))
    OST_FATAL("Can't open GameResPack file %s", file_name);

  GameResPackHeader hdr;
  rd.read(&hdr, sizeof(hdr));
  // restFileSize must match the file's size exactly.
  if (hdr.label != GRP1_LABEL || int64_t(hdr.restFileSize) + GRP1_HEADER_SIZE != rd.file.size)
    OST_STREAM_RAISE(IGenLoad::LoadException("fail",rd.tell()));
  if (hdr.fullDirSize < hdr.dirSize || hdr.fullDirSize > hdr.restFileSize)
    OST_STREAM_RAISE(IGenLoad::LoadException("corrupt GRP1 directory",rd.tell()));

  PackReadScope scope;
  // The header is copied in front so parse_game_res_pack_dir sees the same layout as the one in
  // load_game_res_pack.
  scope.img = global_allocator->alloc(GRP1_HEADER_SIZE + size_t(hdr.fullDirSize));
  memcpy(scope.img, &hdr, sizeof(hdr));
  rd.read((char *)scope.img + GRP1_HEADER_SIZE, int(hdr.fullDirSize));
  scope.dir = new_obj<GameResPackDir>();
  if (!parse_game_res_pack_dir(scope.img, GRP1_HEADER_SIZE + int(hdr.fullDirSize), true, *scope.dir, nullptr))
    OST_STREAM_RAISE(IGenLoad::LoadException("corrupt GRP1 directory",rd.tell()));

  GameResPackDir *dir = scope.dir;
  // Ownership passes to the pack; nulling the scope's pointers stops its destructor from freeing
  // them. free_pack_dir releases them later.
  packs[pack].dir = dir;
  packs[pack].dirImg = scope.img;
  scope.dir = nullptr;
  scope.img = nullptr;

  // Maps each pack name index to a global name id; an absent name gives -1.
  dir->nameIds.resize(dir->names.size());
  for (int i = 0; i < dir->names.size(); i++)
    dir->nameIds[i] = name_id_of(dir->names[i]);

  for (int i = 0; i < dir->realRes.size(); i++)
  {
    GameResPackDir::RealRes e = dir->realRes[i];
    // A dataOfs of 0 means this pack holds no data for the entry.
    if (!e.dataOfs)
      continue;
    // Offsets above the int maximum are clamped so they fit seekto's int argument.
    rd.seekto(int(e.dataOfs > 0x7FFFFFFFu ? 0x7FFFFFFFu : e.dataOfs));
    int real_name_id = dir->nameIds[e.nameIdx];
    GameResourceFactory *f = get_game_resource_factory(e.classId);
    if (!f)
    {
      String cls, real_name;
      format_class_name(e.classId, cls);
      format_game_resource_name(real_name_id, real_name);
      OST_FATAL("No factory for game resource %s:%s", cls.str(), real_name.str());
    }
    f->loadResourceData(real_name_id, rd);
  }
  rd.close();
  // Entries are created only after all data has been read, so createResource finds every real
  // resource of this pack already loaded.
  create_game_res_pack_resources(pack);
  packs[pack].loaded = true;
}

// pack -1 means no pack is known and nothing is loaded. A pack whose directory is still held only
// has its entries created again; one already listed in loaded_packs is not read a second time.
void load_game_res_pack_part(int name_id, int pack)
{
  if (pack < 0)
    return;
  if (packs[pack].dir)
  {
    create_game_res_pack_resources(pack);
    return;
  }
  for (int p : loaded_packs)
    if (p == pack)
      return;
  if (loading_counter == 0)
  {
    const char *name = name_id < 0 ? "NULL" : get_game_resource_name(name_id);
    OST_FATAL("loading of <%s> is not allowed, required for res=<%s>", packs[pack].fileName, name ? name : "NULL");
  }
  // Recorded before reading, so the outermost load_game_resource_data frees this pack's directory
  // afterwards.
  loaded_packs.push_back(pack, 50);
  load_game_res_pack_data(pack);
}

void free_pack_dir(GameResPackInfo &p)
{
  if (p.dir)
    del_obj(p.dir);
  if (p.dirImg)
    global_allocator->free(p.dirImg);
  p.dir = nullptr;
  p.dirImg = nullptr;
}

// Returns the part after the last backslash or slash, e.g. "a\\b/c.grp" gives "c.grp".
const char *base_file_name(const char *path)
{
  const char *s = strrchr(path, '\\');
  s = s ? s + 1 : path;
  const char *t = strrchr(s, '/');
  return t ? t + 1 : s;
}

// Packs with lockCount below 1 lose loaded. If any did, factories are asked again in reverse
// registration order until a full pass frees nothing, so resources left unused by another
// factory's freeing are caught in a later pass.
void free_unused_locked()
{
  bool cleared = false;
  for (GameResPackInfo &p : packs)
    if (p.lockCount < 1)
    {
      p.loaded = false;
      cleared = true;
    }
  if (!cleared)
    return;
  for (bool freed = true; freed;)
  {
    freed = false;
    for (int i = factories.size() - 1; i >= 0; i--)
      if (factories[i]->freeUnusedResources())
        freed = true;
  }
}
} // namespace

// Adding the same factory again is ignored; a different factory with the same class id is fatal.
void add_game_resource_factory(GameResourceFactory *factory)
{
  for (GameResourceFactory *f : factories)
  {
    if (f == factory)
      return;
    if (f->getClassId() == factory->getClassId())
      OST_FATAL("Conflicting GameResourceFactory id 0x%X for %s (%p) and %s (%p)", f->getClassId(), f->getClassName(),
        (void *)f, factory->getClassName(), (void *)factory);
  }
  factories.push_back(factory, 20);
}

GameResourceFactory *get_game_resource_factory(unsigned class_id)
{
  for (GameResourceFactory *f : factories)
    if (f->getClassId() == class_id)
      return f;
  return nullptr;
}

// Registers a pack from its header and directory only, without references. A file that cannot be
// opened is silently skipped. When vromfs has a file named path followed by "cache.bin", that file
// is read instead and the restFileSize check is skipped; path is still what gets stored.
void load_game_res_pack(const char *path)
{
  WinAutoLock lock(&res_lock());
  PackReadScope scope;
  String cache_name(0, "%scache.bin", path);
  int cache_size = 0;
  bool from_cache = vromfs_find_file(cache_name.str(), &cache_size) != nullptr;
  scope.fp = file_open(from_cache ? cache_name.str() : path, DF_READ);
  if (!scope.fp)
    return;
  // Set after the open, so a missing file returns without a fatal context.
  PackFatalContext context(path);

  int file_len = file_length(scope.fp);
  GameResPackHeader hdr;
  if (file_read(scope.fp, &hdr, sizeof(hdr)) != int(sizeof(hdr)))
    OST_STREAM_RAISE(IGenLoad::LoadException("read error",0));
  if (hdr.label != GRP1_LABEL)
    OST_STREAM_RAISE(IGenLoad::LoadException("no GRP1 lable",0));
  if (!from_cache && int64_t(hdr.restFileSize) + GRP1_HEADER_SIZE != file_len)
    OST_STREAM_RAISE(IGenLoad::LoadException("Corrupt file: restFileSize",0));
  if (int64_t(hdr.dirSize) + GRP1_HEADER_SIZE > file_len)
    OST_STREAM_RAISE(IGenLoad::LoadException("read error",GRP1_HEADER_SIZE));

  int img_size = GRP1_HEADER_SIZE + int(hdr.dirSize);
  scope.img = global_allocator->alloc(img_size);
  memcpy(scope.img, &hdr, sizeof(hdr));
  if (file_read(scope.fp, (char *)scope.img + GRP1_HEADER_SIZE, int(hdr.dirSize)) != int(hdr.dirSize))
    OST_STREAM_RAISE(IGenLoad::LoadException("read error",GRP1_HEADER_SIZE));
  GameResPackDir dir;
  if (!parse_game_res_pack_dir(scope.img, img_size, false, dir, nullptr))
    OST_STREAM_RAISE(IGenLoad::LoadException("corrupt GRP1 directory",0));

  // dir is local: only the counts and name ids survive, and the directory bytes go with scope.
  GameResPackInfo info = {dup_string(string_allocator, path), nullptr, nullptr, -dir.realRes.size(), 0, false};
  int pack = packs.push_back(info, 64);
  for (const GameResPackDir::RealRes &e : dir.realRes)
    register_real_resource(e.classId, name_id_of(dir.names[e.nameIdx]), pack);
  for (const GameResPackDir::Res &e : dir.res)
    check_res_duplicate(name_id_of(dir.names[e.resNameIdx]), e.classId, name_id_of(dir.names[e.realNameIdx]), pack);
}

// The first pack whose base file name matches case-insensitively, or -1.
int find_game_resource_pack(const char *base_name)
{
  for (int i = 0; i < packs.size(); i++)
    if (stricmp_ci(base_file_name(packs[i].fileName), base_name) == 0)
      return i;
  return -1;
}

// For each unloaded pack with this base name, gets and at once releases the resource entries whose
// entry pack is pending; a pack leaves pending once it reports loaded, and the scan ends when none
// are left.
void preload_game_resource_pack(const char *base_name)
{
  // runs from worker jobs too: the whole run is under the lock
  WinAutoLock lock(&res_lock());
  Tab<int> pending(container_allocator);
  for (int i = 0; i < packs.size(); i++)
    if (!packs[i].loaded && stricmp_ci(base_file_name(packs[i].fileName), base_name) == 0)
      pending.push_back(i);
  for (int r = 0; r < res_recs.size() && pending.size(); r++)
  {
    int pack = res_recs[r].packIdx;
    int at = -1;
    for (int k = pending.size() - 1; k >= 0 && at < 0; k--)
      if (pending[k] == pack)
        at = k;
    if (at < 0)
      continue;
    release_game_resource(get_game_resource_by_id(res_recs[r].resNameId));
    if (packs[pack].loaded)
      pending.erase(at);
  }
}

// Returns whether the counter was above 0 before the change; e.g. from the start value 1, passing
// false lowers it to 0 and returns true.
bool enable_game_resource_loading(bool enable)
{
  WinAutoLock lock(&res_lock());
  bool was = loading_counter > 0;
  loading_counter += enable ? 1 : -1;
  return was;
}

// Indexes outside packs are ignored.
void change_game_res_pack_lock_count(int pack_idx, int delta)
{
  WinAutoLock lock(&res_lock());
  if (pack_idx >= 0 && pack_idx < packs.size())
    packs[pack_idx].lockCount += delta;
}

int get_game_res_pack_count() { return packs.size(); }
bool is_game_res_pack_loaded(int pack_idx) { return pack_idx >= 0 && pack_idx < packs.size() && packs[pack_idx].loaded; }

GameResource *get_game_resource_by_name(const char *name)
{
  WinAutoLock lock(&res_lock());
  return get_game_resource_by_id(get_game_resource_name_id(name));
}

// Takes no lock itself; get_game_resource_by_name calls it under res_lock.
GameResource *get_game_resource_by_id(int res_id)
{
  int idx = find_res(res_id);
  if (idx < 0)
    return nullptr;
  unsigned class_id = real_res[res_recs[idx].realResIdx].classId;
  GameResourceFactory *f = get_game_resource_factory(class_id);
  if (!f)
    OST_FATAL("No GameResourceFactory for classId 0x%X", class_id);
  return f->getResource(res_id);
}

// Every factory is given the handle; what each one does with it is up to that factory.
void add_ref_game_resource(GameResource *res)
{
  WinAutoLock lock(&res_lock());
  for (int i = 0; i < factories.size(); i++)
    factories[i]->addRefResource(res);
}

void release_game_resource(GameResource *res)
{
  WinAutoLock lock(&res_lock());
  for (int i = 0; i < factories.size(); i++)
    factories[i]->releaseResource(res);
}

void release_game_resource_by_name(const char *name)
{
  WinAutoLock lock(&res_lock());
  release_game_resource_by_id(get_game_resource_name_id(name));
}

void release_game_resource_by_id(int res_id)
{
  int idx = find_res(res_id);
  if (idx < 0)
    return;
  if (GameResourceFactory *f = get_game_resource_factory(real_res[res_recs[idx].realResIdx].classId))
    f->releaseResourceById(res_id);
}

unsigned get_game_resource_class_id(int res_id)
{
  int idx = find_res(res_id);
  return idx < 0 ? 0 : real_res[res_recs[idx].realResIdx].classId;
}

unsigned get_game_resource_class_id_by_name(const char *name)
{
  return get_game_resource_class_id(get_game_resource_name_id(name));
}

int get_game_resource_real_name_id(int res_id)
{
  int idx = find_res(res_id);
  return idx < 0 ? -1 : real_res[res_recs[idx].realResIdx].realNameId;
}

// Loads the pack holding the real resource's data first, then the pack with the entry and its
// references. Only the outermost call frees the directories of the packs read during the run.
void load_game_resource_data(int res_id)
{
  int idx = find_res(res_id);
  if (idx < 0)
    return;
  bool outermost = !load_in_progress;
  load_in_progress = true;
  const RealResRecord &real = real_res[res_recs[idx].realResIdx];
  load_game_res_pack_part(real.realNameId, real.packIdx);
  load_game_res_pack_part(res_id, res_recs[idx].packIdx);
  // Nested calls return here, leaving directories held so their packs' entries can still be
  // created.
  if (!outermost)
    return;
  load_in_progress = false;
  for (int p : loaded_packs)
    free_pack_dir(packs[p]);
  loaded_packs.clear();
}

// Looks up the first real resource with this name, whatever its class; 0 when there is none or it
// has no data pack.
int get_game_res_pack_lock_count(int real_name_id)
{
  for (const RealResRecord &r : real_res)
    if (r.realNameId == real_name_id)
      return r.packIdx < 0 ? 0 : packs[r.packIdx].lockCount;
  return 0;
}

int get_game_res_entry_pack_lock_count(int res_id)
{
  int idx = find_res(res_id);
  return idx < 0 || res_recs[idx].packIdx < 0 ? 0 : packs[res_recs[idx].packIdx].lockCount;
}

void free_unused_game_resources()
{
  WinAutoLock lock(&res_lock());
  free_unused_locked();
}

// Zeroing every lock lets free_unused_game_resources release everything before the factories
// reset. Then packs and names are freed and both counters get their start values back, so the
// system can be filled again.
void term_game_res_system()
{
  for (GameResPackInfo &p : packs)
    p.lockCount = 0;
  free_unused_game_resources();
  for (int i = 0; i < factories.size(); i++)
    factories[i]->reset();
  for (GameResPackInfo &p : packs)
  {
    free_pack_dir(p);
    string_allocator->free(p.fileName);
  }
  packs.clearAndShrink();
  loaded_packs.clearAndShrink();
  real_res.clearAndShrink();
  res_recs.clearAndShrink();
  clear_game_res_names();
  load_in_progress = false;
  loading_counter = 1;
}
