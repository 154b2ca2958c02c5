// The player's files: written whole under the player's data folder.
#include <ioSys/ost_files.h>
#include <ioSys/ost_playerFiles.h>
#include <win32/ost_win32_fileSave.h>
#include <errno.h>
#include <fcntl.h>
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

// Enough for every broken copy a player is likely to meet; past them the file stays.
static const int MAX_KEPT_COPIES = 1000;

// The rename never replaces a file: a file system without the flag checks the name first.
static bool rename_unless_taken(const char *from, const char *to)
{
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS)
    return false;
  struct stat st;
  if (lstat(to, &st) == 0)
  {
    errno = EEXIST;
    return false;
  }
  return rename(from, to) == 0;
}

String keep_player_file_aside(const char *name)
{
  String path = player_file_path(name);
  if (path.empty())
    return String();
  for (int n = 0; n < MAX_KEPT_COPIES; n++)
  {
    String bad = n ? String(0, "%s.bad.%d", path.str(), n) : String(0, "%s.bad", path.str());
    if (rename_unless_taken(path.str(), bad.str()))
      return bad;
    if (errno != EEXIST)
      break;
  }
  return String();
}
