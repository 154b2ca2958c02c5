/*
 * Path text helpers and wrappers for C library and POSIX calls on engine names. Each wrapper turns
 * the name into a native path with os_native_path and makes the call. When the call fails with
 * ENOENT or ENOTDIR, case_retry rewrites the path to the letter case found on disk, and the call
 * is made once more. os_resolve_case walks the path one component at a time and reads a folder
 * listing only for components that do not exist as written.
 */
#include "ioSysInternal.h"
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Any colon counts, not only one in second place.
bool is_absolute_name(const char *name) { return name[0] == '/' || strchr(name, ':') != nullptr; }

const char *skip_dot_slash(const char *name)
{
  if (name[0] == '.' && (name[1] == '/' || name[1] == '\\'))
    return name + 2;
  return name;
}

// Plain concatenation with no separator inserted, so base must end with one, as in "data/" +
// "a.txt".
bool compose_base_name(char *dest, const char *base, const char *name)
{
  size_t bl = strlen(base), nl = strlen(name);
  if (bl + nl >= DF_MAX_PATH)
    return false;
  memcpy(dest, base, bl);
  memcpy(dest + bl, name, nl + 1);
  return true;
}

// The original platform resolves "." and ".." by text before it looks at the disk, so
// a/missing/../b names a/b there; POSIX would need the missing folder.
void os_native_path(char *dest, const char *src)
{
  size_t i = 0;
  // Input longer than DF_MAX_PATH - 1 characters is cut.
  for (; src[i] && i < DF_MAX_PATH - 1; i++)
    dest[i] = src[i] == '\\' ? '/' : src[i];
  dest[i] = 0;
  normalize_path(dest);
}

static bool entry_exists(const char *path)
{
  struct stat st;
  return lstat(path, &st) == 0;
}

// Finds the entry of folder dir whose name equals name letter-case-blind.
static bool find_entry_ci(const char *dir, const char *name, char *found, size_t found_cap)
{
  DIR *d = opendir(*dir ? dir : ".");
  if (!d)
    return false;
  bool hit = false;
  while (dirent *e = readdir(d))
    if (stricmp_ci(e->d_name, name) == 0 && strlen(e->d_name) < found_cap)
    {
      strcpy(found, e->d_name);
      hit = true;
      break;
    }
  closedir(d);
  return hit;
}

bool os_resolve_case(char *path, bool allow_missing_last)
{
  char out[DF_MAX_PATH];
  size_t olen = 0;
  const char *p = path;
  if (*p == '/')
    out[olen++] = '/', p++;
  out[olen] = 0;
  while (*p)
  {
    const char *end = strchr(p, '/');
    size_t clen = end ? size_t(end - p) : strlen(p);
    // A component followed only by a trailing '/' still counts as last.
    bool last = !end || !end[1];
    char comp[DF_MAX_PATH];
    memcpy(comp, p, clen);
    comp[clen] = 0;
    // Leaves room for the component, a '/' and the terminator.
    if (olen + clen + 2 > DF_MAX_PATH)
      return false;
    char candidate[DF_MAX_PATH];
    memcpy(candidate, out, olen);
    memcpy(candidate + olen, comp, clen + 1);
    // Only a component missing as written is searched for; empty, "." and ".." components pass
    // through unchanged. Example: "Data/Maps/a.bin" on a disk holding data/maps/A.BIN becomes
    // "data/maps/A.BIN".
    if (clen && strcmp(comp, ".") && strcmp(comp, "..") && !entry_exists(candidate))
    {
      char dir[DF_MAX_PATH];
      memcpy(dir, out, olen);
      dir[olen] = 0;
      char found[DF_MAX_PATH];
      if (find_entry_ci(dir, comp, found, sizeof(found)))
        strcpy(comp, found);
      else if (!(last && allow_missing_last))
        return false;
    }
    memcpy(out + olen, comp, clen);
    olen += clen;
    if (end)
      out[olen++] = '/';
    out[olen] = 0;
    p = end ? end + 1 : p + clen;
  }
  strcpy(path, out);
  return true;
}

// Retries a name that missed with the letter case found on disk; false when it cannot.
static bool case_retry(char *path, bool allow_missing_last)
{
  if (errno != ENOENT && errno != ENOTDIR)
    return false;
  char orig[DF_MAX_PATH];
  strcpy(orig, path);
  // A second call is worth making only if the path changed; an unchanged path would fail the same
  // way. errno must still hold the failed call's value here.
  return os_resolve_case(path, allow_missing_last) && strcmp(orig, path) != 0;
}

// A folder is not a file: the system opens one for reading, but nothing reads from it.
static FILE *fopen_file(const char *path, const char *mode)
{
  FILE *fp = fopen(path, mode);
  struct stat st;
  if (fp && fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode))
  {
    fclose(fp);
    errno = EISDIR;
    return nullptr;
  }
  return fp;
}

static bool readable_file(const char *path)
{
  struct stat st;
  return access(path, R_OK) == 0 && stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

FILE *os_fopen(const char *name, const char *mode)
{
  char path[DF_MAX_PATH];
  os_native_path(path, name);
  if (FILE *fp = fopen_file(path, mode))
    return fp;
  // Write and append modes may create the file, so the last component may be absent while the
  // folders above it are case-resolved.
  bool creates = mode[0] == 'w' || mode[0] == 'a';
  if (case_retry(path, creates))
    return fopen_file(path, mode);
  return nullptr;
}

bool os_access_read(const char *name)
{
  char path[DF_MAX_PATH];
  os_native_path(path, name);
  if (readable_file(path))
    return true;
  return case_retry(path, false) && readable_file(path);
}

bool os_exists(const char *name)
{
  char path[DF_MAX_PATH];
  os_native_path(path, name);
  struct stat st;
  if (stat(path, &st) == 0)
    return true;
  return case_retry(path, false) && stat(path, &st) == 0;
}

bool os_is_folder(const char *name)
{
  char path[DF_MAX_PATH];
  os_native_path(path, *name ? name : ".");
  struct stat st;
  if (stat(path, &st) == 0)
    return S_ISDIR(st.st_mode);
  return case_retry(path, false) && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool os_remove(const char *name)
{
  char path[DF_MAX_PATH];
  os_native_path(path, name);
  if (unlink(path) == 0)
    return true;
  return case_retry(path, false) && unlink(path) == 0;
}

bool os_rmdir(const char *name)
{
  char path[DF_MAX_PATH];
  os_native_path(path, name);
  if (rmdir(path) == 0)
    return true;
  return case_retry(path, false) && rmdir(path) == 0;
}

bool os_mkdir(const char *name)
{
  char path[DF_MAX_PATH];
  os_native_path(path, name);
  size_t len = strlen(path);
  // Trailing slashes are dropped, but a lone "/" is kept.
  while (len > 1 && path[len - 1] == '/')
    path[--len] = 0;
  if (mkdir(path, 0777) == 0)
    return true;
  // An existing name counts as success only when it is a folder.
  if (errno == EEXIST)
  {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  }
  if (case_retry(path, true))
  {
    if (mkdir(path, 0777) == 0)
      return true;
    struct stat st;
    // The resolved name may already exist, which again succeeds only for a folder.
    return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}
