// The launcher data pack: ZIP or loose folder into memory streams.
#include "fileManager.h"
#include "launcherLog.h"
#include <ioSys/ost_files.h>
#include <unzip/ost_unzip.h>
#include <win32/ost_win32_process.h>
#include <string.h>
#include <unistd.h>

namespace
{
// A stream whose storage the ZIP reader fills in place (no second copy of the data).
class PackStream : public MemGeneralLoadCB
{
public:
  // Exposes the inherited buffer so that, after resize, the ZIP reader or memcpy can write
  // straight into it.
  unsigned char *storage() { return dataptr; }
};
} // namespace

FileManager::FileManager()
{
  int argc = 0;
  const char *const *argv = win32_get_argv(&argc);
  for (int i = 1; i < argc && argv[i]; i++)
  {
    const char *a = argv[i];
    // Any first character is accepted before a case-insensitive "data". The path starts at index
    // 6, past the separator: "-data:pack" gives cwd/pack. Only the first such switch is looked at.
    if (strlen(a) >= 7 && strnicmp_ci(a + 1, "data", 4) == 0)
    {
      char cwd[4096];
      if (getcwd(cwd, sizeof(cwd)))
      {
        folder = make_path(cwd, a + 6);
        // A missing folder leaves folder empty, so the pack is used instead; a getcwd failure has
        // the same result.
        if (!path_exists(folder.str()))
          folder = String();
      }
      break;
    }
  }
  open();
}

FileManager::~FileManager() { clear(); }

void FileManager::clear()
{
  for (int i = 0; i < files.size(); i++)
    delete files.record(i).value;
  files.clear();
}

void FileManager::open()
{
  // Clearing first frees the streams of an earlier open before the map is refilled.
  clear();
  if (!folder.empty())
    loadFolder("");
  else
    loadPack(PACK_NAME);
}

MemGeneralLoadCB *FileManager::getFile(const char *path)
{
  MemGeneralLoadCB **cb = files.find(path);
  if (!cb)
    return nullptr;
  (*cb)->seekto(0);
  return *cb;
}

void FileManager::loadPack(const char *archive)
{
  UnzipArchive zip;
  UnzipResult r = zip.open(archive);
  if (r != UNZ_OK)
  {
    launcher_log("%s: %s", archive, unzip_result_text(r));
    return;
  }
  // A cut-off central directory is only logged; the entries that were read still load.
  if (zip.truncated())
    launcher_log("%s: central directory ends early, %d entries read", archive, zip.count());
  for (int i = 0; i < zip.count(); i++)
  {
    const UnzipEntry &e = zip.entry(i);
    // When names repeat, the first entry wins.
    if (e.isFolder() || files.findIndex(e.name.c_str()) >= 0)
      continue;
    // The checks come first: no buffer is made for sizes no entry of its kind can have.
    PackStream *cb = nullptr;
    r = zip.check(i);
    if (r == UNZ_OK)
    {
      cb = new PackStream;
      cb->resize((int)e.size);
      r = zip.extract(i, cb->storage());
    }
    // A failed check or extraction frees any buffer that was made, logs, and moves on to the next
    // entry.
    if (r != UNZ_OK)
    {
      launcher_log("%s: %s: %s", archive, e.name.c_str(), unzip_result_text(r));
      delete cb;
      continue;
    }
    files.insert(String(e.name.c_str()), cb);
  }
}

void FileManager::loadFolder(const char *sub)
{
  String full = make_path(folder.str(), sub);
  String mask = make_path(full.str(), "*.*");
  FindFileData fd;
  for (bool more = find_first_file(mask.str(), DA_SUBDIR, &fd); more; more = find_next_file(&fd))
  {
    // Skipping "." and ".." stops the recursion from revisiting the same folder or its parent.
    if (!strcmp(fd.name, ".") || !strcmp(fd.name, ".."))
      continue;
    // Keys are relative to the data folder, for example "ui/main.htm" for a file in a sub-folder.
    String key = *sub ? make_path(sub, fd.name) : String(fd.name);
    if (fd.attr & DA_SUBDIR)
    {
      loadFolder(key.str());
      continue;
    }
    Tab<char> data;
    // Unreadable files, and paths already in the map, are skipped.
    if (!read_whole_file(make_path(full.str(), fd.name).str(), data) || files.findIndex(key.str()) >= 0)
      continue;
    PackStream *cb = new PackStream;
    cb->resize(data.num);
    memcpy(cb->storage(), data.data, data.num);
    files.insert(key, cb);
  }
  find_close(&fd);
}

bool unzip_to_folder(const char *archive, const char *folder)
{
  return unzip_archive_to_folder(archive, folder) == UNZ_OK;
}
