// The player's files: written whole under the player's data folder.
#include <ioSys/ost_files.h>
#include <ioSys/ost_playerFiles.h>
#include <win32/ost_win32_fileSave.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static String player_folder;

void set_player_data_folder(const char *folder)
{
  player_folder = "";
  if (!folder || !*folder)
    return;
  if (folder[0] != '/')
  {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd)))
      return;
    player_folder.printf(0, "%s/", cwd);
  }
  player_folder += folder;
  if (player_folder.str()[player_folder.length() - 1] != '/')
    player_folder += "/";
}

String player_file_path(const char *name)
{
  if (player_folder.empty() || !name || !*name || strstr(name, ".."))
    return String();
  while (*name == '/' || *name == '\\')
    name++;
  String path(0, "%s%s", player_folder.str(), name);
  for (char *c = path.data_ptr(); *c; c++)
    if (*c == '\\')
      *c = '/';
  // The temporary file's name must fit as well.
  return path.length() + 12 < DF_MAX_PATH ? path : String();
}

static void report_refusal(const char *path, const char *name, int err)
{
  printf("varnok: \"%s\" not saved: %s\n", *path ? path : name, err ? strerror(err) : "no save folder");
  fflush(stdout);
}

// The folders between the data folder and the file; the data folder itself must exist.
static bool make_file_folders(String &path)
{
  for (char *c = path.data_ptr() + player_folder.length(); *c; c++)
  {
    if (*c != '/')
      continue;
    *c = 0;
    bool ok = mkdir(path.str(), 0755) == 0 || errno == EEXIST;
    *c = '/';
    if (!ok)
      return false;
  }
  return true;
}

bool save_player_file(const char *name, const std::string &text)
{
  String path = player_file_path(name);
  if (path.empty())
  {
    report_refusal("", name ? name : "", 0);
    return false;
  }
  errno = 0;
  if (!make_file_folders(path))
  {
    report_refusal(path.str(), name, errno);
    return false;
  }
  if (int err = write_file_whole(path.str(), text.data(), text.size()))
  {
    report_refusal(path.str(), name, err);
    return false;
  }
  return true;
}

bool keep_player_file_aside(const char *name)
{
  String path = player_file_path(name);
  if (path.empty())
    return false;
  String bad(0, "%s.bad", path.str());
  return rename(path.str(), bad.str()) == 0;
}
