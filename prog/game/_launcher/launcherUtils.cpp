// Path, file and text helpers of the launcher.
#include "launcherUtils.h"
#include "launcherLog.h"
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_memIo.h>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

static bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_absolute_path(const char *path)
{
  if (!path)
    return false;
  // A drive letter counts as absolute even without a separator after it, so "C:file" is never
  // joined to a folder.
  if (isalpha((unsigned char)path[0]) && path[1] == ':')
    return true;
  return (path[0] == '\\' && path[1] == '\\') || path[0] == '/';
}

static String normalized(String s)
{
  if (s.length())
    normalize_path(s.data_ptr());
  s = String(s.str()); // normalize_path shortens in place: recount
  // A bare name such as "a.txt" becomes "./a.txt" and an empty result becomes "./", so the result
  // always holds a separator.
  if (!s.length() || (!strchr(s.str(), '/') && !strchr(s.str(), '\\')))
    s.insert(0, "./", 2);
  return s;
}

String make_path(const char *folder, const char *name)
{
  bool no_folder = !folder || !*folder, no_name = !name || !*name;
  if (no_name && no_folder)
    return String();
  if (no_name)
  {
    String s(folder);
    // The folder is not empty here, so this index is its last character.
    if (!is_sep(folder[strlen(folder) - 1]))
      s += "/";
    return s;
  }
  // An absolute name ignores the folder: make_path("data", "/tmp/x") gives the normalized
  // "/tmp/x".
  if (no_folder || is_absolute_path(name))
    return normalized(String(name));
  String s;
  // Exactly one separator joins the parts before normalizing: "data/" + "a.txt" and "data" +
  // "a.txt" both give "data/a.txt".
  s.printf(1024, is_sep(folder[strlen(folder) - 1]) ? "%s%s" : "%s/%s", folder, name);
  return normalized(static_cast<String &&>(s));
}

void split_path(const char *path, Tab<char> &folder, String &name)
{
  if (!path)
    path = "";
  const char *sep = nullptr;
  for (const char *p = path; *p; p++)
    if (is_sep(*p) || *p == ':')
      sep = p;
  int folder_len = sep ? int(sep - path) : 0;
  // One byte more than the folder text keeps it zero-terminated; without a separator it is just
  // the zero.
  folder.resize(folder_len + 1);
  memcpy(folder.data, path, folder_len);
  folder.data[folder_len] = 0;
  const char *rest = sep ? sep + 1 : path;
  // A path ending in a separator gives an empty name.
  name = *rest ? String(rest) : String();
}

String file_name_without_ext(const char *path)
{
  if (!path || !*path)
    return String();
  const char *part = path;
  for (const char *p = path; *p; p++)
    if (is_sep(*p))
      part = p + 1;
  int len = (int)strlen(part);
  // The search runs backwards for the last dot: "data/a.b.txt" gives "a.b", "archive" stays whole,
  // ".cfg" leaves length 0 and so an empty result.
  for (int i = len - 1; i >= 0; i--)
  {
    // A ':' ends the search, so a dot before a drive or stream colon is not taken as the
    // extension.
    if (part[i] == ':')
      break;
    if (part[i] == '.')
    {
      len = i;
      break;
    }
  }
  return len ? String(part, len) : String();
}

void path_folder(String &path)
{
  if (path.length())
  {
    normalize_path(path.data_ptr());
    // normalize_path can shorten the text in place, so the String is rebuilt to match the new
    // terminator.
    path = String(path.str());
  }
  const char *slash = strrchr(path.str(), '/');
  if (!slash)
    path = String();
  else
    path.truncate(int(slash - path.str()) + 1);
}

// '\' orders as '/': equal separators must sort alike against every other text, or a search
// tree keyed by one spelling misses the other.
static int fold_char(unsigned char c) { return c == '\\' ? '/' : isupper(c) ? c + 32 : c; }

int PathCompare::compare(const char *a, const char *b)
{
  // A null text sorts before any other, two nulls are equal.
  if (!a || !b)
    return a ? 1 : (b ? -1 : 0);
  // An empty text sorts before any non-empty one; "" against "/" is -1, since the
  // trailing-separator rule below only applies after a common start.
  if (!*a || !*b)
    return *a ? 1 : (*b ? -1 : 0);
  int i = 0;
  for (; a[i] && b[i]; i++)
  {
    int ca = fold_char((unsigned char)a[i]), cb = fold_char((unsigned char)b[i]);
    if (ca != cb)
      return ca < cb ? -1 : 1;
  }
  if (!a[i] && !b[i])
    return 0;
  // When one text runs on past the other, they are still equal if the rest is one lone separator:
  // "data" and "Data\" give 0, "data" and "data/x" give -1.
  const char *rest = a[i] ? a + i : b + i;
  if (is_sep(rest[0]) && !rest[1])
    return 0;
  return a[i] ? 1 : -1;
}

static std::string to_native(const char *src)
{
  std::string s(src);
  for (char &c : s)
    if (c == '\\')
      c = '/';
  return s;
}

// The file on disk a launcher path names: an absolute path as it is, a relative one through the
// base paths (which resolve letter case) when it is found there, else against the current folder.
static std::string disk_path(const char *path)
{
  if (is_absolute_path(path))
    return to_native(path);
  // A relative path found through the base paths is copied into the result with the spelling they
  // resolved.
  if (const char *found = find_in_base_paths(path))
    return found;
  return to_native(path);
}

bool copy_file(const char *src, const char *dest, bool overwrite)
{
  if (!dest || !*dest || !src || !*src)
    return false;
  std::string dest_path = to_native(dest), src_path = disk_path(src);
  // Checked before the source, so an existing readable destination refuses the copy even when the
  // source is missing.
  if (!overwrite && access(dest_path.c_str(), R_OK) == 0)
    return false;
  // Both the given and the resolved names are compared without regard to case, so "A.txt" onto
  // "a.txt" is refused before any file is opened.
  if (access(src_path.c_str(), R_OK) != 0 || stricmp_ci(src, dest) == 0 || stricmp_ci(src_path.c_str(), dest_path.c_str()) == 0)
    return false;
  // Two spellings of one file: opening the destination would empty the source.
  struct stat ss, ds;
  // Same device and inode means one file, which catches spellings and links that the text
  // comparison above misses.
  if (stat(src_path.c_str(), &ss) == 0 && stat(dest_path.c_str(), &ds) == 0 && ss.st_dev == ds.st_dev && ss.st_ino == ds.st_ino)
    return false;

  FILE *in = fopen(src_path.c_str(), "rb");
  if (!in)
    return false;
  FILE *out = fopen(dest_path.c_str(), "wb");
  if (!out)
  {
    fclose(in);
    return false;
  }
  static const int BLOCK = 65536;
  char *buf = new char[BLOCK];
  bool ok = true;
  for (;;)
  {
    size_t n = fread(buf, 1, BLOCK, in);
    if (n == 0)
    {
      // fread gives 0 both at end of file and on error; ferror tells them apart, so a read error
      // fails the copy.
      ok = !ferror(in);
      break;
    }
    if (fwrite(buf, 1, n, out) != n)
    {
      ok = false;
      break;
    }
  }
  delete[] buf;
  fclose(in);
  // Closing flushes buffered output; a failure there, such as a full disk, also fails the copy.
  if (fclose(out) != 0)
    ok = false;
  // A partial destination is removed, so a failed copy leaves nothing behind.
  if (!ok)
    unlink(dest_path.c_str());
  return ok;
}

bool read_whole_file(const char *path, Tab<char> &data)
{
  if (!path || !*path)
    return false;
  FILE *f = fopen(disk_path(path).c_str(), "rb");
  if (!f)
    return false;
  struct stat st;
  // Only regular files with 1 to 0x7ffffffe bytes are read, which keeps the size within the int
  // that resize takes; an empty file counts as failure.
  bool ok = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < 0x7fffffff;
  if (ok)
  {
    data.resize((int)st.st_size);
    ok = fread(data.data, 1, (size_t)st.st_size, f) == (size_t)st.st_size;
  }
  fclose(f);
  return ok;
}

bool load_blk_file(const char *path, DataBlock &blk)
{
  Tab<char> bytes;
  // The block is reset before the read, so this happens also for a missing file.
  blk.reset();
  if (!read_whole_file(path, bytes))
    return false;
  // The stream reads the bytes in place; they live in this frame until loadFromStream returns.
  InPlaceMemLoadCB stream(bytes.data, bytes.num);
  return blk.loadFromStream(stream, path);
}

bool read_text_file(const char *path, Tab<char> &text)
{
  Tab<char> tmp;
  if (!read_whole_file(path, tmp))
    return false;
  text.resize(tmp.num + 1);
  memcpy(text.data, tmp.data, tmp.num);
  text.data[tmp.num] = 0;
  return true;
}

// Removes what the walk can and goes on past a failed entry, logging it; true when nothing is
// left. Paths grow as deep as the system allows: nothing here has a fixed size.
static bool delete_tree(const std::string &folder)
{
  bool ok = true;
  if (DIR *d = opendir(folder.c_str()))
  {
    while (dirent *e = readdir(d))
    {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
        continue;
      std::string entry = folder + "/" + e->d_name;
      struct stat st;
      // lstat keeps links from being followed: a link to a folder is unlinked like a file and its
      // target stays; a subfolder recurses, and its failure counts as this entry failing.
      bool removed = lstat(entry.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) ? delete_tree(entry) : unlink(entry.c_str()) == 0);
      if (!removed)
      {
        launcher_log("couldn't delete %s: %s", entry.c_str(), strerror(errno));
        ok = false;
      }
    }
    closedir(d);
  }
  if (rmdir(folder.c_str()) == 0)
    return true;
  // A failed entry already logged why the folder could not go, so the folder is logged only when
  // all its entries were removed.
  if (ok)
    launcher_log("couldn't delete %s: %s", folder.c_str(), strerror(errno));
  return false;
}

bool delete_folder_tree(const char *path)
{
  if (!path || !*path)
    return false;
  std::string folder = disk_path(path);
  // Trailing slashes go (keeping a lone "/"), since lstat on "link/" would follow the link:
  // "a/b//" becomes "a/b".
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0)
    return false;
  // A link to a folder goes, its target stays.
  if (!S_ISDIR(st.st_mode))
    return S_ISLNK(st.st_mode) && unlink(folder.c_str()) == 0;
  return delete_tree(folder);
}

// One iconv conversion into a growing byte array; unconvertible input becomes 'bad'.
static void convert(const char *to, const char *from, const char *src, size_t src_bytes, size_t unit,
  const char *bad, size_t bad_len, Tab<char> &out)
{
  out.clear();
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1)
    return;
  // Room starts at twice the input plus 16 bytes and doubles whenever the output or a replacement
  // does not fit.
  size_t cap = src_bytes * 2 + 16, used = 0;
  out.resize((int)cap);
  char *in = (char *)src;
  size_t in_left = src_bytes;
  while (in_left)
  {
    char *dst = out.data + used;
    size_t dst_left = cap - used;
    size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    // The output position is recomputed from the room iconv left, also after a failed call that
    // converted part of the input.
    used = cap - dst_left;
    // A result other than -1 means the whole input was consumed.
    if (r != (size_t)-1)
      break;
    if (errno == E2BIG)
    {
      cap *= 2;
      out.resize((int)cap);
      continue;
    }
    // EILSEQ or EINVAL: replace one input unit and go on.
    if (cap - used < bad_len)
    {
      cap *= 2;
      out.resize((int)cap);
    }
    memcpy(out.data + used, bad, bad_len);
    used += bad_len;
    size_t skip = unit <= in_left ? unit : in_left;
    in += skip, in_left -= skip;
    // Resets the conversion state after the skipped unit, so the next call starts cleanly.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  // Trims the array to the bytes actually written.
  out.resize((int)used);
}

void wide_to_ansi(const char16_t *text, Tab<char> &out)
{
  size_t len = 0;
  while (text && text[len])
    len++;
  Tab<char> conv;
  // The input is len * 2 bytes in units of 2: each UTF-16 unit the code page cannot take becomes
  // one '?'.
  convert(nl_langinfo(CODESET), "UTF-16LE", (const char *)text, len * 2, 2, "?", 1, conv);
  out.resize(conv.num + 1);
  memcpy(out.data, conv.data, conv.num);
  out.data[conv.num] = 0;
}

int ansi_to_wide(const char *text, Tab<char16_t> &out)
{
  size_t len = text ? strlen(text) : 0;
  Tab<char> conv;
  static const char16_t replacement = 0xFFFD;
  // Input units are single bytes here, so each undecodable byte becomes one U+FFFD.
  convert("UTF-16LE", nl_langinfo(CODESET), text, len, 1, (const char *)&replacement, 2, conv);
  // The byte count halves into UTF-16 units; the array gets one unit more for the terminating
  // zero.
  int units = conv.num / 2;
  out.resize(units + 1);
  memcpy(out.data, conv.data, units * 2);
  out.data[units] = 0;
  return units;
}
