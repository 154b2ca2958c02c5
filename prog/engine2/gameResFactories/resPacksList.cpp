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
// names it, so that a missing pack is not first heard of when a level misses a resource. Answers
// how many packs the block names.
int for_each_pack(const DataBlock &list, const char *block_name, const char *list_file, const String &folder,
  bool (*add)(const char *), const char *kind, const char *what)
{
  const DataBlock *b = list.getBlockByName(block_name);
  if (!b)
    return 0;
  int named = 0;
  for (int i = 0; i < b->paramCount(); i++)
  {
    const char *name = b->getParamName(i);
    if (b->getParamType(i) != DataBlock::TYPE_STRING || !name || strcmp(name, "pack") != 0)
      continue;
    named++;
    String path(0, "%s%s", folder.str(), b->getStr(i));
    if (!add(path.str()))
      fprintf(stderr, "%s: the %s \"%s\" %s\n", list_file, kind, path.str(), what);
  }
  return named;
}
} // namespace

void load_res_packs_list(const char *list_file)
{
  DataBlock list;
  if (!file_exists(list_file))
    return;
  // a list that does not load names no pack either
  if (!list.load(list_file))
    list.reset();
  const char *slash = strrchr(list_file, '/');
  String folder = slash ? String(list_file, int(slash - list_file + 1)) : String("./");
  int named = for_each_pack(list, "ddsxTexPacks", list_file, folder, acquire_texture_pack, "texture pack",
    "is missing or not a texture pack");
  // a pack that is there but broken is fatal in load_game_res_pack, naming it
  named += for_each_pack(
    list, "gameResPacks", list_file, folder,
    [](const char *path) {
      const int before = get_game_res_pack_count();
      load_game_res_pack(path);
      return get_game_res_pack_count() > before;
    },
    "pack", "is missing");
  if (!named)
    fprintf(stderr, "%s: names no pack; the game starts without resource packs\n", list_file);
}

void load_res_packs_list() { load_res_packs_list("res/resPacks.blk"); }
