// The pack list "res/resPacks.blk": every texture pack and resource pack the game starts with.
#include <gameRes/ost_gameResFactories.h>
#include <3d/ost_texPacks.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <util/ost_string.h>
#include <string.h>

namespace
{
void for_each_pack(const DataBlock &list, const char *block_name, const String &folder, void (*add)(const char *))
{
  const DataBlock *b = list.getBlockByName(block_name);
  if (!b)
    return;
  for (int i = 0; i < b->paramCount(); i++)
  {
    const char *name = b->getParamName(i);
    if (b->getParamType(i) != DataBlock::TYPE_STRING || !name || strcmp(name, "pack") != 0)
      continue;
    add(String(0, "%s%s", folder.str(), b->getStr(i)).str());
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
  for_each_pack(list, "ddsxTexPacks", folder, [](const char *path) { acquire_texture_pack(path); });
  for_each_pack(list, "gameResPacks", folder, [](const char *path) { load_game_res_pack(path); });
}

void load_res_packs_list() { load_res_packs_list("res/resPacks.blk"); }
