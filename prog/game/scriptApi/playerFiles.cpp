// The player's files: written whole under the save folder through a temporary file and a rename.
#include "playerFiles.h"
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_genIo.h>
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
  return path.length() + 4 < DF_MAX_PATH ? path : String();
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

// False with errno set when the file cannot be created or written whole (a partial file is removed).
static bool write_whole_file(const char *path, const std::string &text)
{
  FILE *f = fopen(path, "wb");
  if (!f)
    return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size() && fflush(f) == 0 && fsync(fileno(f)) == 0;
  int err = errno;
  ok = fclose(f) == 0 && ok;
  if (!ok)
  {
    remove(path);
    errno = err ? err : EIO;
  }
  return ok;
}

bool save_player_file(const char *name, const std::string &text)
{
  String path = player_file_path(name);
  if (path.empty())
  {
    report_refusal("", name ? name : "", 0);
    return false;
  }
  String temp(0, "%s.tmp", path.str());
  errno = 0;
  if (!make_file_folders(path) || !write_whole_file(temp.str(), text))
  {
    report_refusal(path.str(), name, errno);
    return false;
  }
  if (rename(temp.str(), path.str()) != 0)
  {
    int err = errno;
    remove(temp.str());
    report_refusal(path.str(), name, err);
    return false;
  }
  return true;
}

namespace
{
// The block's text collected in memory, so that nothing is written before it is complete.
class SaveTextCollector final : public IBaseSave
{
public:
  std::string text;

  void write(const void *p, int size) override
  {
    if (size > 0)
      text.append((const char *)p, size_t(size));
  }
  int tell() override { return int(text.size()); }
  void seekto(int pos) override
  {
    if (pos >= 0 && size_t(pos) <= text.size())
      text.resize(size_t(pos));
  }
  void seektoend(int) override {}
};
} // namespace

bool save_player_blk(const char *name, const DataBlock &blk)
{
  SaveTextCollector text;
  blk.saveText(text, 0);
  return save_player_file(name, text.text);
}

bool keep_player_file_aside(const char *name)
{
  String path = player_file_path(name);
  if (path.empty())
    return false;
  String bad(0, "%s.bad", path.str());
  return rename(path.str(), bad.str()) == 0;
}
