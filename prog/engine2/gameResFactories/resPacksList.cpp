// The pack list "res/resPacks.blk": every texture pack and resource pack the game starts with.
#include <gameRes/ost_gameResFactories.h>
#include <3d/ost_texPacks.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <util/ost_string.h>
#include <stdio.h>
#include <string.h>

namespace
{
// add answers false for a pack that is not there (or, for texture packs, not a pack): one line
// names it, so that a missing pack is not first heard of when a level misses a resource.
void for_each_pack(const DataBlock &list, const char *block_name, const char *list_file, const String &folder,
  bool (*add)(const char *), const char *kind, const char *what)
{
  const DataBlock *b = list.getBlockByName(block_name);
  if (!b)
    return;
  for (int i = 0; i < b->paramCount(); i++)
  {
    const char *name = b->getParamName(i);
    if (b->getParamType(i) != DataBlock::TYPE_STRING || !name || strcmp(name, "pack") != 0)
      continue;
    String path(0, "%s%s", folder.str(), b->getStr(i));
    if (!add(path.str()))
      fprintf(stderr, "%s: the %s \"%s\" %s\n", list_file, kind, path.str(), what);
  }
}
} // namespace

void load_res_packs_list(const char *list_file)
{
  DataBlock list;
  if (!file_exists(list_file) || !list.load(list_file))
    return;
  const char *slash = strrchr(list_file, '/');
  String folder = slash ? String(list_file, int(slash - list_file + 1)) : String("./");
  for_each_pack(list, "ddsxTexPacks", list_file, folder, acquire_texture_pack, "texture pack",
    "is missing or not a texture pack");
  // a pack that is there but broken is fatal in load_game_res_pack, naming it
  for_each_pack(
    list, "gameResPacks", list_file, folder,
    [](const char *path) {
      const int before = get_game_res_pack_count();
      load_game_res_pack(path);
      return get_game_res_pack_count() > before;
    },
    "pack", "is missing");
}

void load_res_packs_list() { load_res_packs_list("res/resPacks.blk"); }
