/*
 * Names relative to the program resolve against an ordered table of base folders, filled from
 * index 0 with no gaps. Loops stop at the first null entry. Reads first try the mounted vromfs,
 * then absolute names as they are, then each base path in order. Delete, existence and folder
 * queries compose the name with each base path and take the first that succeeds. Write targets go
 * to the first base path that exists as a folder, made absolute. The returned paths live in
 * per-thread static buffers, which the next call on the same thread overwrites.
 */
#include "ioSysInternal.h"
#include <ioSys/ost_vromfs.h>
#include <string.h>
#include <unistd.h>

const char *df_base_path[DF_MAX_BASE_PATH] = {};

bool add_base_path(const char *path)
{
  if (!path)
    return false;
  for (int i = 0; i < DF_MAX_BASE_PATH; i++)
  {
    if (!df_base_path[i])
    {
      // Only the pointer is stored, so the caller's string must outlive its use here.
      df_base_path[i] = path;
      return true;
    }
    // Duplicates are matched case-insensitively against entries already stored; a full table or a
    // duplicate returns false.
    if (stricmp_ci(df_base_path[i], path) == 0)
      return false;
  }
  return false;
}

void clear_base_paths()
{
  for (const char *&p : df_base_path)
    p = nullptr;
}

bool file_exists(const char *name)
{
  if (!name)
    return false;
  name = skip_dot_slash(name);
  size_t len = strlen(name);
  // A name ending in a separator names a folder, never a file.
  if (len && (name[len - 1] == '\\' || name[len - 1] == '/'))
    return false;
  int size = 0;
  if (vromfs_find_file(name, &size))
    return true;
  if (is_absolute_name(name))
    return os_access_read(name);
  for (int i = 0; i < DF_MAX_BASE_PATH && df_base_path[i]; i++)
  {
    char path[DF_MAX_PATH];
    if (compose_base_name(path, df_base_path[i], name) && os_access_read(path))
      return true;
  }
  return false;
}

// The answer when the native form of path opens for reading or exists at all.
static bool found_on_disk(char *found, const char *path)
{
  os_native_path(found, path);
  if (FILE *f = fopen(found, "rb"))
  {
    fclose(f);
    return true;
  }
  // When the native path does not open, the answer comes from os_resolve_case, which may rewrite
  // found.
  return os_resolve_case(found, false);
}

const char *find_in_base_paths(const char *name)
{
  // The result points here and stays valid only until the next call on this thread.
  static thread_local char found[DF_MAX_PATH];
  if (!name || strlen(name) >= DF_MAX_PATH)
    return nullptr;
  if (is_absolute_name(name))
    return found_on_disk(found, name) ? found : nullptr;
  for (int i = 0; i < DF_MAX_BASE_PATH && df_base_path[i]; i++)
  {
    char path[DF_MAX_PATH];
    if (compose_base_name(path, df_base_path[i], name) && found_on_disk(found, path))
      return found;
  }
  return nullptr;
}

const char *base_path_for_writing(const char *name)
{
  static thread_local char target[DF_MAX_PATH];
  if (!name || strlen(name) >= DF_MAX_PATH)
    return nullptr;
  name = skip_dot_slash(name);
  if (is_absolute_name(name))
  {
    os_native_path(target, name);
    return target;
  }
  for (int i = 0; i < DF_MAX_BASE_PATH && df_base_path[i]; i++)
  {
    // Base paths that are not existing folders are skipped, so the target is always placed under a
    // real folder.
    if (!os_is_folder(df_base_path[i]))
      continue;
    char path[DF_MAX_PATH], cwd[DF_MAX_PATH];
    // A name too long for one base path fails outright; later base paths are not tried.
    if (!compose_base_name(path, df_base_path[i], name))
      return nullptr;
    // Made absolute, so that opening it never searches the base paths again.
    if (!is_absolute_name(path))
    {
      // The check leaves room for the '/' and the terminator: a 10-char cwd and a 20-char path
      // need 32 bytes.
      if (!getcwd(cwd, sizeof(cwd)) || strlen(cwd) + 1 + strlen(path) >= DF_MAX_PATH)
        return nullptr;
      strcat(cwd, "/");
      strcat(cwd, path);
      strcpy(path, cwd);
    }
    os_native_path(target, path);
    // Over a file of another letter case that reads would find.
    os_resolve_case(target, true);
    return target;
  }
  return nullptr;
}

bool file_delete(const char *name)
{
  if (!name)
    return false;
  name = skip_dot_slash(name);
  for (int i = 0; i < DF_MAX_BASE_PATH && df_base_path[i]; i++)
  {
    char path[DF_MAX_PATH];
    if (compose_base_name(path, df_base_path[i], name) && os_remove(path))
      return true;
  }
  return false;
}

bool path_exists(const char *name)
{
  if (!name)
    return false;
  name = skip_dot_slash(name);
  for (int i = 0; i < DF_MAX_BASE_PATH && df_base_path[i]; i++)
  {
    char path[DF_MAX_PATH];
    if (compose_base_name(path, df_base_path[i], name) && os_exists(path))
      return true;
  }
  return false;
}

// Creates every folder of path after its first from_ofs characters, then path itself.
static bool create_folder_chain(char *path, size_t from_ofs)
{
  // Each '/' after from_ofs briefly ends the string so that the prefix is created; the one at
  // index 0 is skipped. For "data/a/b" with from_ofs 5, "data/a" is made, then "data/a/b".
  for (char *s = path + from_ofs; *s; s++)
    if (*s == '/' && s > path)
    {
      *s = 0;
      // The result is ignored, since folders that already exist fail here.
      os_mkdir(path);
      *s = '/';
    }
  return os_mkdir(path);
}

static bool create_in_base_paths(const char *folder)
{
  char path[DF_MAX_PATH];
  if (is_absolute_name(folder))
  {
    os_native_path(path, folder);
    return create_folder_chain(path, 0);
  }
  for (int i = 0; i < DF_MAX_BASE_PATH && df_base_path[i]; i++)
  {
    char composed[DF_MAX_PATH];
    if (!compose_base_name(composed, df_base_path[i], folder))
      continue;
    os_native_path(path, composed);
    char base[DF_MAX_PATH];
    os_native_path(base, df_base_path[i]);
    // The base folder's own parts are skipped; only folders below it are created, and the first
    // base path where that works wins.
    if (create_folder_chain(path, strlen(base)))
      return true;
  }
  return false;
}

bool folder_create(const char *folder)
{
  if (!folder || !*folder)
    return false;
  return create_in_base_paths(skip_dot_slash(folder));
}

bool folder_delete(const char *folder)
{
  if (!folder)
    return false;
  folder = skip_dot_slash(folder);
  for (int i = 0; i < DF_MAX_BASE_PATH && df_base_path[i]; i++)
  {
    char path[DF_MAX_PATH];
    if (compose_base_name(path, df_base_path[i], folder) && os_rmdir(path))
      return true;
  }
  return false;
}

bool create_file_folders(const char *file_path)
{
  if (!file_path)
    return false;
  char path[DF_MAX_PATH];
  os_native_path(path, file_path);
  char *slash = strrchr(path, '/');
  // A bare file name, or one directly under the root such as "/f", needs no folders, and true is
  // returned.
  if (!slash)
    return true;
  *slash = 0;
  if (!path[0])
    return true;
  return create_in_base_paths(path);
}
