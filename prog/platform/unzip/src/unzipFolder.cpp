// Whole-archive extraction into a folder, refusing names that would leave it.
#include <unzip/ost_unzip.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Refuses empty names, a leading separator, any colon (which covers drive prefixes such as C:x)
// and any component that is exactly "..". For example, "a/../b" fails, while "a/..b" and "./a"
// pass.
bool unzip_name_is_safe(const char *name)
{
  if (!name || !name[0])
    return false;
  if (name[0] == '/' || name[0] == '\\' || strchr(name, ':'))
    return false;
  // Every component separated by '/' or '\' must be a plain name; "." is harmless, ".." is not.
  for (const char *p = name; *p;)
  {
    const char *end = p;
    while (*end && *end != '/' && *end != '\\')
      end++;
    if (end - p == 2 && p[0] == '.' && p[1] == '.')
      return false;
    p = *end ? end + 1 : end;
  }
  return true;
}

// Creates the folders of rel below root, one at a time; an existing link is never followed.
static bool make_folders_below(const std::string &root, const std::string &rel, bool last_is_folder)
{
  // For a file entry the last component is the file itself and is not created; rel "a/b/c.txt"
  // makes root/a and root/a/b only.
  std::string path = root;
  size_t start = 0;
  while (start < rel.size())
  {
    size_t end = rel.find('/', start);
    if (end == std::string::npos)
    {
      if (!last_is_folder)
        break;
      end = rel.size();
    }
    std::string comp = rel.substr(start, end - start);
    start = end + 1;
    if (comp.empty() || comp == ".")
      continue;
    path += "/" + comp;
    struct stat st;
    // lstat does not follow links, so an existing link or file where a folder is needed fails the
    // entry.
    if (lstat(path.c_str(), &st) == 0)
    {
      if (!S_ISDIR(st.st_mode))
        return false;
      continue;
    }
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
      return false;
  }
  return true;
}

// Every name and the recorded total are checked before any folder is created or any file is
// written.
UnzipResult unzip_archive_to_folder(const char *archive, const char *folder, UnzipLimits limits)
{
  if (!folder || !folder[0])
    return UNZ_ERR_WRITE;
  UnzipArchive zip;
  UnzipResult r = zip.open(archive);
  if (r != UNZ_OK)
    return r;
  if (zip.truncated())
    return UNZ_ERR_FORMAT;
  uint64_t recorded = 0;
  for (int i = 0; i < zip.count(); i++)
  {
    const UnzipEntry &e = zip.entry(i);
    if (e.nameHasZero || e.isSymlink() || !unzip_name_is_safe(e.name.c_str()))
      return UNZ_ERR_NAME;
    // The sum cannot overflow: there are at most 65535 entries, each with a 32-bit size.
    recorded += e.size;
  }
  if (limits.maxTotalSize && recorded > limits.maxTotalSize)
    return UNZ_ERR_TOO_BIG;

  std::string root = folder;
  // Trailing separators are stripped, but a lone "/" is kept.
  while (root.size() > 1 && (root.back() == '/' || root.back() == '\\'))
    root.pop_back();
  // Each prefix that ends before a '/' is created in turn; "out/a" makes "out" and then "out/a".
  for (size_t i = 1; i <= root.size(); i++)
    if (i == root.size() || root[i] == '/')
      if (mkdir(root.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST)
        return UNZ_ERR_WRITE;

  UnzipResult result = UNZ_OK;
  for (int i = 0; i < zip.count(); i++)
  {
    // limits is passed on by pointer, so written keeps counting across every entry.
    if (limits.stopRequested && limits.stopRequested())
      return UNZ_STOPPED;
    const UnzipEntry &e = zip.entry(i);
    std::string rel = e.name;
    // Backslashes become '/' because make_folders_below splits only on '/'.
    for (char &c : rel)
      if (c == '\\')
        c = '/';
    UnzipResult er;
    if (e.isFolder())
      er = make_folders_below(root, rel, true) ? UNZ_OK : UNZ_ERR_WRITE;
    else if (!make_folders_below(root, rel, false))
      er = UNZ_ERR_WRITE;
    else
      er = zip.extractToFile(i, (root + "/" + rel).c_str(), &limits);
    // The cap or a stop ends the whole extraction at once. Any other failure is kept as the first
    // failure, and the remaining entries are still extracted.
    if (er == UNZ_ERR_TOO_BIG || er == UNZ_STOPPED)
      return er;
    if (er != UNZ_OK && result == UNZ_OK)
      result = er;
  }
  return result;
}
