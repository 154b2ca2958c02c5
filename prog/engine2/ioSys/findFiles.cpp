/*
 * Lists the directory entries that match a mask, across the base paths. find_first_file copies the
 * mask and opens a search under each base path in turn until one yields an entry. find_next_file
 * continues in the open folder and then moves on to the next base path. basePathIdx records which
 * base path owns the open FolderSearch in fd->search: it is -1 before a search and
 * DF_MAX_BASE_PATH once all are spent. A name present under two base paths is reported once for
 * each.
 */
#include "ioSysInternal.h"
#include <memory/ost_mem.h>
#include <dirent.h>
#include <fnmatch.h>
#include <string.h>
#include <sys/stat.h>

// _findfirst-style search over opendir: the pattern is matched letter-case-blind, and
// "*.*" matches every name as it does on the original platform.
namespace
{
struct FolderSearch
{
  DIR *dir;
  char folder[DF_MAX_PATH]; // with trailing '/', or empty for the current folder
  char pattern[DF_MAX_PATH];
};

bool open_search(FindFileData *fd, const char *base)
{
  char composed[DF_MAX_PATH], path[DF_MAX_PATH];
  if (!compose_base_name(composed, base, fd->mask))
    return false;
  os_native_path(path, composed);
  FolderSearch *fs = (FolderSearch *)object_allocator->alloc(sizeof(FolderSearch));
  char *slash = strrchr(path, '/');
  if (slash)
  {
    strcpy(fs->pattern, slash + 1);
    slash[1] = 0;
    strcpy(fs->folder, path);
  }
  else
  {
    strcpy(fs->pattern, path);
    fs->folder[0] = 0;
  }
  if (strcmp(fs->pattern, "*.*") == 0)
    strcpy(fs->pattern, "*");
  fs->dir = opendir(fs->folder[0] ? fs->folder : ".");
  // A folder that fails to open with its letters as given is tried once more with its case
  // resolved on disk.
  if (!fs->dir && fs->folder[0] && os_resolve_case(fs->folder, false))
    fs->dir = opendir(fs->folder);
  if (!fs->dir)
  {
    object_allocator->free(fs);
    return false;
  }
  fd->search = fs;
  return true;
}

void close_search(FindFileData *fd)
{
  FolderSearch *fs = (FolderSearch *)fd->search;
  if (!fs)
    return;
  closedir(fs->dir);
  object_allocator->free(fs);
  fd->search = nullptr;
}

// Next wanted entry of the open folder into fd; false when the folder is exhausted.
bool next_in_folder(FindFileData *fd)
{
  FolderSearch *fs = (FolderSearch *)fd->search;
  while (dirent *e = readdir(fs->dir))
  {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
      continue;
    if (fnmatch(fs->pattern, e->d_name, FNM_CASEFOLD | FNM_NOESCAPE) != 0)
      continue;
    char full[DF_MAX_PATH * 2];
    snprintf(full, sizeof(full), "%s%s", fs->folder, e->d_name);
    struct stat st;
    // The lstat fallback keeps a link with a missing target in the list, as a non-folder.
    if (stat(full, &st) != 0 && lstat(full, &st) != 0)
      continue;
    bool is_dir = S_ISDIR(st.st_mode);
    if (is_dir && !(fd->flags & DA_SUBDIR))
      continue;
    strncpy(fd->name, e->d_name, sizeof(fd->name) - 1);
    fd->name[sizeof(fd->name) - 1] = 0;
    fd->size = is_dir ? 0 : (st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : (int)st.st_size);
    // Read-only means the owner write bit is clear; hidden means the name starts with a dot.
    fd->attr = (is_dir ? DA_SUBDIR : 0) | ((st.st_mode & S_IWUSR) ? 0 : DA_READONLY) | (e->d_name[0] == '.' ? DA_HIDDEN : 0);
    return true;
  }
  return false;
}

bool search_from(FindFileData *fd, int first_base)
{
  for (int i = first_base; i < DF_MAX_BASE_PATH && df_base_path[i]; i++)
  {
    if (!open_search(fd, df_base_path[i]))
      continue;
    fd->basePathIdx = i;
    if (next_in_folder(fd))
      return true;
    close_search(fd);
  }
  fd->basePathIdx = DF_MAX_BASE_PATH;
  return false;
}
} // namespace

bool find_first_file(const char *mask, int flags, FindFileData *fd)
{
  memset(fd, 0, sizeof(*fd));
  fd->basePathIdx = -1;
  fd->flags = flags;
  if (!mask || strlen(mask) >= sizeof(fd->mask))
    return false;
  strcpy(fd->mask, mask);
  if (is_absolute_name(mask))
  {
    // An absolute mask is searched once, as if the only base path were empty.
    if (open_search(fd, "") && next_in_folder(fd))
    {
      fd->basePathIdx = 0;
      return true;
    }
    close_search(fd);
    fd->basePathIdx = DF_MAX_BASE_PATH;
    return false;
  }
  return search_from(fd, 0);
}

bool find_next_file(FindFileData *fd)
{
  if (fd->basePathIdx < 0 || fd->basePathIdx >= DF_MAX_BASE_PATH || !fd->search)
    return false;
  if (next_in_folder(fd))
    return true;
  close_search(fd);
  if (is_absolute_name(fd->mask))
  {
    fd->basePathIdx = DF_MAX_BASE_PATH;
    return false;
  }
  return search_from(fd, fd->basePathIdx + 1);
}

void find_close(FindFileData *fd)
{
  // Once a search is exhausted, close_search has already run and the index is DF_MAX_BASE_PATH, so
  // nothing is closed twice.
  if (fd->basePathIdx >= 0 && fd->basePathIdx < DF_MAX_BASE_PATH)
    close_search(fd);
  fd->search = nullptr;
}
