#include <scene/ost_levelDump.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_mesh.h>
#include <ioSys/ost_fastSeqRead.h>
#include <ioSys/ost_fileIo.h>
#include <ioSys/ost_files.h>
#include <memory/ost_mem.h>
#include <scene/ost_binaryDumpScene.h>
#include <scene/ost_occluders.h>
#include <scene/ost_portalVis.h>
#include <util/ost_string.h>
#include <workCycle/ost_mainWindow.h>
#include <float.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <vector>

namespace
{
Tab<LevelDumpData *> &deferred_list()
{
  static Tab<LevelDumpData *> list(container_allocator);
  return list;
}

char *copy_string(const char *s, int len)
{
  char *c = (char *)string_allocator->alloc(len + 1);
  memcpy(c, s, len);
  c[len] = 0;
  return c;
}

// Calls fn for every non-empty name of a "~"-separated list.
template <class Fn>
void for_each_pack_name(const char *list, Fn fn)
{
  if (!list)
    return;
  String name;
  for (const char *p = list;;)
  {
    const char *e = strchr(p, '~');
    int len = e ? int(e - p) : (int)strlen(p);
    if (len > 0)
    {
      name = String(p, len);
      fn(name.str());
    }
    if (!e)
      break;
    p = e + 1;
  }
}

// Seeks to the chunk's end whatever blocks a reader left begun or ended inside it.
struct ChunkEnd
{
  IGenLoad &cb;
  int level; // of the stream outside the chunk
  int64_t end;
  void finish()
  {
    while (cb.getBlockLevel() > level + 1)
      cb.endBlock();
    if (cb.getBlockLevel() == level + 1)
      cb.endBlock();
    else if (end <= INT32_MAX)
      cb.seekto(int(end));
  }
};

// The driver lock in its thread-safe mode while a device exists.
struct DriverLockIfDevice
{
  bool held = false;
  DriverLockIfDevice()
  {
    if (get_d3d_device())
    {
      driver_lock();
      held = true;
    }
  }
  ~DriverLockIfDevice()
  {
    if (held)
      driver_unlock();
  }
};

// Include names are appended to the dump's name; the normalised result must stay inside the
// dump's folder (no "..", no drive or absolute name) and must not be a file already open in
// this chain.
bool include_path(const LevelDumpData &data, const char *dump_name, const String &inc, char (&out)[DF_MAX_PATH])
{
  if (memchr(inc.str(), ':', inc.length()) || (int)strlen(inc.str()) != inc.length())
    return false;
  int dl = (int)strlen(dump_name);
  if (dl + inc.length() >= DF_MAX_PATH)
    return false;
  memcpy(out, dump_name, dl);
  memcpy(out + dl, inc.str(), inc.length() + 1);
  normalize_path(out);

  char dump[DF_MAX_PATH], folder[DF_MAX_PATH];
  strncpy(dump, dump_name, DF_MAX_PATH - 1);
  dump[DF_MAX_PATH - 1] = 0;
  normalize_path(dump);
  get_file_folder(dump, folder);
  int fl = (int)strlen(folder);
  if (fl && folder[fl - 1] != '/')
    folder[fl++] = '/', folder[fl] = 0;
  if (strncmp(out, folder, fl) != 0 || !out[fl])
    return false;
  for (const char *s = out + fl; *s;)
  {
    const char *e = strchr(s, '/');
    int len = e ? int(e - s) : (int)strlen(s);
    if (len == 2 && s[0] == '.' && s[1] == '.')
      return false;
    if (!e)
      break;
    s = e + 1;
  }
  for (const char *open : data.includeChain)
    if (paths_equal(open, out))
      return false;
  return true;
}

void push_include(LevelDumpData &data, const char *name) { data.includeChain.push_back(copy_string(name, (int)strlen(name))); }

void pop_include(LevelDumpData &data)
{
  if (data.includeChain.size())
  {
    string_allocator->free(data.includeChain.back());
    data.includeChain.pop_back();
  }
}

void set_table_length(Tab<TextureId> &table, int n)
{
  table.resize(n < 0 ? 0 : n);
  for (TextureId &id : table)
    id = BAD_TEXTUREID;
}

// Chunk readers; false fails the load.
bool read_tex_chunk(LevelDumpData &data, IGenLoad &cb, Tab<TextureId> &table)
{
  String name;
  read_padded_string(cb, name);
  cb.beginBlock();
  BaseTexture *tex = create_ddsx_tex(cb, 0x4C0, 0, texture_quality);
  cb.endBlock();
  TextureId id = BAD_TEXTUREID;
  if (tex)
  {
    tex->setAnisotropyLevel(anisotropy_level);
    id = add_managed_texture_basetex(name.str(), tex);
    data.textures.push_back(tex);
    if (id != BAD_TEXTUREID)
      data.textureIds.push_back(id);
  }
  table.push_back(id);
  return true;
}

bool read_dxp2_chunk(LevelDumpData &data, IGenLoad &cb, Tab<TextureId> &table)
{
  String list;
  read_padded_string(cb, list);
  // A second pack list is appended, so that every pack acquired is released with the level.
  if (data.packList && *data.packList)
  {
    String all(0, "%s~%s", data.packList, list.str());
    string_allocator->free(data.packList);
    data.packList = copy_string(all.str(), all.length());
  }
  else
  {
    if (data.packList)
      string_allocator->free(data.packList);
    data.packList = copy_string(list.str(), list.length());
  }
  for_each_pack_name(list.str(), [](const char *name) { acquire_texture_pack(name); });

  int n = cb.readInt();
  if (n < 0 || n > cb.getBlockRest() / 4)
    return false;
  set_table_length(table, n);
  Tab<TextureId> pending(container_allocator);
  String name;
  for (int i = 0; i < n; i++)
  {
    read_padded_string(cb, name);
    TextureId id = find_managed_texture_id(name.str());
    table[i] = id;
    if (id == BAD_TEXTUREID)
      continue;
    if (get_managed_texture_refcount(id) == 0)
      pending.push_back(id);
    else
    {
      acquire_managed_texture(id);
      data.pinnedIds.push_back(id);
    }
  }
  // The previous levels go now, after the textures they share with this one are pinned.
  flush_deferred_level_dumps();
  for (TextureId id : pending)
  {
    acquire_managed_texture(id);
    data.pinnedIds.push_back(id);
  }
  return true;
}

// int32 n, then n indices into ids: the table gets ids[k] (-1 for an index outside them), and so
// does textureIds. A count the chunk cannot hold fails the load.
bool read_index_table(LevelDumpData &data, IGenLoad &cb, Tab<TextureId> &table, const TextureId *ids, int count)
{
  int n = cb.readInt();
  if (n < 0 || n > cb.getBlockRest() / 4)
    return false;
  set_table_length(table, n);
  for (int i = 0; i < n; i++)
  {
    int k = cb.readInt();
    TextureId id = k >= 0 && k < count ? ids[k] : BAD_TEXTUREID;
    table[i] = id;
    data.textureIds.push_back(id);
  }
  return true;
}

bool read_texp_chunk(LevelDumpData &data, IGenLoad &cb, Tab<TextureId> &table, LevelDumpHandler *handler)
{
  String name;
  read_padded_string(cb, name);
  // One pack per level: a second one would replace (and leak) the first.
  if (data.binPack.pack)
    return false;
  if (const char *folder = handler->getTexPackFolder())
    name = String(0, "%s/%s", folder, name.str());
  load_qtbp_texture_pack(data.binPack, name.str());
  return read_index_table(data, cb, table, data.binPack.ids, data.binPack.count);
}

// Entries the shared slice cannot give become -1.
bool read_stxp_chunk(LevelDumpData &data, IGenLoad &cb, Tab<TextureId> &table, const GenSlice<TextureId> &shared)
{
  return read_index_table(data, cb, table, shared.data, shared.size());
}

void read_port_chunk(IGenLoad &cb)
{
  cb.readInt();
  Mesh mesh;
  mesh.load(cb);
  create_portal_visibility(mesh);
}

void read_occl_chunk(IGenLoad &cb)
{
  if (cb.readInt() != LEVEL_OCCL_VERSION)
    return;
  DriverLockIfDevice lock;
  if (!occluder_set)
    create_occluder_set();
  load_occluders(cb);
}

// A scene of a scene chunk, read with the caller's progress callback.
BinaryDumpScene *read_scene(IGenLoad &cb, const Tab<TextureId> &table, bool level_scene, LevelLoadCallback *callback)
{
  BinaryDumpScene *scene = new BinaryDumpScene;
  scene->loadCb = callback;
  try
  {
    scene->load(cb, table, level_scene);
  }
  catch (...)
  {
    delete scene;
    throw;
  }
  scene->loadCb = &default_level_load_callback();
  return scene;
}

bool load_chunk_list(LevelDumpData &data, IGenLoad &cb, Tab<TextureId> &table, LevelDumpHandler *handler, int ctx,
  LevelLoadCallback *callback, const GenSlice<TextureId> &shared, const char *file_name);

bool read_include(LevelDumpData &data, IGenLoad &cb, Tab<TextureId> &table, LevelDumpHandler *handler, int ctx,
  LevelLoadCallback *callback, const GenSlice<TextureId> &shared, const char *file_name)
{
  String inc;
  read_padded_string(cb, inc);
  if (data.includeChain.size() > LEVEL_MAX_INCLUDE_DEPTH)
    return false;
  char path[DF_MAX_PATH];
  if (!include_path(data, file_name, inc, path))
    return false;
  FileLoadCB file(path);
  if (!file.fileHandle)
    return false;
  push_include(data, path);
  bool ok = load_chunk_list(data, file, table, handler, ctx, callback, shared, file_name);
  pop_include(data);
  return ok;
}

bool load_chunk_list(LevelDumpData &data, IGenLoad &cb, Tab<TextureId> &table, LevelDumpHandler *handler, int ctx,
  LevelLoadCallback *callback, const GenSlice<TextureId> &shared, const char *file_name)
{
  handler->onLoadBegin();
  const bool variant_h = handler->useSceneVariantH();
  BinaryDumpScene *last_scene = nullptr;

  for (;;)
  {
    const int level = cb.getBlockLevel();
    uint32_t tag = (uint32_t)cb.beginTaggedBlock();
    if (tag == LEVEL_TAG_END)
      break;
    const int len = cb.getBlockLength();
    ChunkEnd chunk{cb, level, int64_t(cb.tell()) - 4 + len};
    // The tag lies inside the chunk: a shorter one is broken.
    if (len < 4)
      return false;

    bool ok = true;
    const bool want = handler->wantChunk(ctx, tag);
    if (tag == LEVEL_TAG_TEX)
    {
      // A skipped texture keeps its place in the table.
      if (want)
        ok = read_tex_chunk(data, cb, table);
      else
        table.push_back(BAD_TEXTUREID);
    }
    else if (want)
      switch (tag)
      {
        case LEVEL_TAG_TEX_NAMES: handler->onTexNamesChunk(ctx, table); break;
        case LEVEL_TAG_DXP2: ok = read_dxp2_chunk(data, cb, table); break;
        case LEVEL_TAG_TEXP: ok = read_texp_chunk(data, cb, table, handler); break;
        case LEVEL_TAG_STXP: ok = read_stxp_chunk(data, cb, table, shared); break;
        case LEVEL_TAG_INC: ok = read_include(data, cb, table, handler, ctx, callback, shared, file_name); break;
        case LEVEL_TAG_SCN:
        case LEVEL_TAG_SCNH:
          if ((tag == LEVEL_TAG_SCNH) == variant_h)
          {
            BinaryDumpScene *scene = read_scene(cb, table, true, callback);
            data.scenes.push_back(scene);
            handler->onScene(ctx, scene);
            last_scene = scene;
          }
          break;
        case LEVEL_TAG_ENVI:
        {
          BinaryDumpScene *scene = read_scene(cb, table, false, callback);
          data.envScenes.push_back(scene);
          handler->onEnvironmentScene(ctx, scene);
          last_scene = scene;
          break;
        }
        case LEVEL_TAG_SCNP:
          // Without a scene of this list there are no objects to assign.
          if (last_scene)
            last_scene->loadPortalAssignment(cb);
          break;
        case LEVEL_TAG_PORT: read_port_chunk(cb); break;
        case LEVEL_TAG_OCCL: read_occl_chunk(cb); break;
        case LEVEL_TAG_EVER: break;
        default: ok = handler->onChunk(ctx, tag, cb, table); break;
      }
    if (!ok)
      return false;
    chunk.finish();
  }

  BBox3 box;
  box.lim[0] = Point3(FLT_MAX, FLT_MAX, FLT_MAX);
  box.lim[1] = Point3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  handler->onLoadEnd(box);
  return true;
}

// Releases what the load pinned.
void unpin(LevelDumpData &data)
{
  for (TextureId id : data.pinnedIds)
    release_managed_texture(id);
  data.pinnedIds.clearAndShrink();
}

void free_record(LevelDumpData *data)
{
  while (data->includeChain.size())
    pop_include(*data);
  data->includeChain.clearAndShrink();
  if (data->packList)
    string_allocator->free(data->packList);
  data->~LevelDumpData();
  object_allocator->free(data);
}
} // namespace

bool LevelDumpData::loadChunks(IGenLoad &stream, Tab<TextureId> &table, LevelDumpHandler *handler, int ctx,
  LevelLoadCallback *callback, const GenSlice<TextureId> &shared_ids, const char *fileName)
{
  return load_chunk_list(*this, stream, table, handler, ctx, callback ? callback : &default_level_load_callback(), shared_ids,
    fileName ? fileName : "");
}

LevelDumpData *load_binary_level_dump(const char *fileName, LevelDumpHandler *handler, LevelLoadCallback *callback)
{
  if (!fileName || !handler)
    return nullptr;
  FastSeqFileReader file;
  if (!file.open(fileName))
    return nullptr;
  char head[8];
  if (file.tryRead(head, 8) != 8 || memcmp(head, "QBLD", 4) != 0 || memcmp(head + 4, "2112", 4) != 0)
    return nullptr;
  int capacity = file.readInt();
  Tab<TextureId> table(container_allocator);
  if (capacity > 0)
    table.reserve(capacity < 0x10000 ? capacity : 0x10000);

  LevelDumpData *data = new (object_allocator->alloc(sizeof(LevelDumpData))) LevelDumpData;
  // The global portal and occluder sets a failed load made go with it (sets of an earlier level stay).
  const bool had_portals = portal_visibility_count() > 0, had_occluders = occluder_set != nullptr;
  auto discard = [&] {
    unpin(*data);
    if (!had_portals)
      release_portal_visibility();
    if (!had_occluders && occluder_set)
      destroy_occluder_set();
    destroy_level_dump_data(data);
  };
  char norm[DF_MAX_PATH];
  strncpy(norm, fileName, DF_MAX_PATH - 1);
  norm[DF_MAX_PATH - 1] = 0;
  normalize_path(norm);
  push_include(*data, norm);
  bool ok;
  try
  {
    ok = data->loadChunks(file, table, handler, -1, callback, GenSlice<TextureId>(), fileName);
  }
  catch (...)
  {
    // a stream error of the launcher build (or a report that unwinds): nothing is left behind
    discard();
    throw;
  }
  pop_include(*data);
  if (!ok)
  {
    // What the failed load made and acquired goes with it.
    discard();
    return nullptr;
  }
  unpin(*data);
  if (data->packList && *data->packList)
    update_texture_packs();
  return data;
}

bool release_level_dump_data(LevelDumpData *data)
{
  if (!data)
    return false;
  if (!data->packList || !*data->packList)
    destroy_level_dump_data(data);
  else
    deferred_list().push_back(data);
  return true;
}

void flush_deferred_level_dumps()
{
  Tab<LevelDumpData *> &list = deferred_list();
  // Destruction may not add to the list, but take the entries first anyway.
  Tab<LevelDumpData *> parked(static_cast<Tab<LevelDumpData *> &&>(list));
  for (LevelDumpData *d : parked)
    destroy_level_dump_data(d);
}

int deferred_level_dump_count() { return deferred_list().size(); }

void destroy_level_dump_data(LevelDumpData *data)
{
  if (!data)
    return;
  for (BinaryDumpScene *s : data->envScenes)
    delete s;
  for (BinaryDumpScene *s : data->scenes)
    delete s;

  // Every id this level registered or took from its pack, once (a repeated name gives one id).
  std::vector<TextureId> ids(data->textureIds.begin(), data->textureIds.end());
  if (data->binPack.ids)
    ids.insert(ids.end(), data->binPack.ids, data->binPack.ids + data->binPack.count);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (TextureId id : ids)
    if (id != BAD_TEXTUREID)
      remove_managed_texture(id);

  for (BaseTexture *&t : data->textures)
  {
    if (t)
      t->destroy();
    t = nullptr;
  }
  if (data->binPack.pack)
    release_qtbp_texture_pack(data->binPack);
  for_each_pack_name(data->packList, [](const char *name) { release_texture_pack(name); });
  unpin(*data);
  free_record(data);
}
