// The script table saveload: the save-game folder under the user's local application data.
#include "saveLoad.h"
#include <bindSquirrel/ost_sqBind.h>
#include <util/ost_string.h>
#include <win32/ost_win32_fileSave.h>
#include <string.h>
#include <sys/stat.h>

static String save_load_path;

static bool is_plain_folder_name(const char *name)
{
  return *name && !strpbrk(name, "/\\") && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

const char *get_save_load_path(const char *name)
{
  if (!save_load_path.empty())
    return save_load_path.str();
  if (!is_plain_folder_name(name))
  {
    sq_arg_error();
    return nullptr;
  }
  std::string folder = user_data_folder(name);
  if (!folder.empty())
  {
    folder.pop_back();
    save_load_path = folder.c_str();
  }
  else
  {
    save_load_path = "Saves";
    mkdir(save_load_path.str(), 0755); // an existing folder is no error; others are not reported
  }
  return save_load_path.str();
}

void forget_save_load_path() { save_load_path = ""; }

void bind_saveload()
{
  SquirrelRef table = SquirrelVM::createTable();
  SquirrelVM::getRootTable().setValue("saveload", table);
  bind_table_native(table, get_save_load_path, "getSaveLoadPath");
}
