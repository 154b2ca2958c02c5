// Path, file and text helpers of the launcher.
#include "launcherUtils.h"
#include <ioSys/ost_files.h>
#include <ctype.h>
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_absolute_path(const char *path)
{
  if (!path)
    return false;
  if (isalpha((unsigned char)path[0]) && path[1] == ':')
    return true;
  return (path[0] == '\\' && path[1] == '\\') || path[0] == '/';
}

static String normalized(String s)
{
  if (s.length())
    normalize_path(s.data_ptr());
  s = String(s.str()); // normalize_path shortens in place: recount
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
    if (!is_sep(folder[strlen(folder) - 1]))
      s += "/";
    return s;
  }
  if (no_folder || is_absolute_path(name))
    return normalized(String(name));
  String s;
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
  folder.resize(folder_len + 1);
  memcpy(folder.data, path, folder_len);
  folder.data[folder_len] = 0;
  const char *rest = sep ? sep + 1 : path;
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
  for (int i = len - 1; i >= 0; i--)
  {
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
  if (!a || !b)
    return a ? 1 : (b ? -1 : 0);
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
  const char *rest = a[i] ? a + i : b + i;
  if (is_sep(rest[0]) && !rest[1])
    return 0;
  return a[i] ? 1 : -1;
}

static void to_native(char *dst, const char *src, size_t cap)
{
  size_t i = 0;
  for (; src[i] && i + 1 < cap; i++)
    dst[i] = src[i] == '\\' ? '/' : src[i];
  dst[i] = 0;
}

bool copy_file(const char *src, const char *dest, bool overwrite)
{
  if (!dest || !*dest)
    return false;
  char dest_path[DF_MAX_PATH * 4];
  to_native(dest_path, dest, sizeof(dest_path));
  if (!overwrite && access(dest_path, R_OK) == 0)
    return false;
  const char *found = src ? find_in_base_paths(src) : nullptr;
  if (!found || stricmp_ci(src, dest) == 0 || stricmp_ci(found, dest_path) == 0)
    return false;
  char src_path[DF_MAX_PATH];
  strcpy(src_path, found);
  // Two spellings of one file: opening the destination would empty the source.
  struct stat ss, ds;
  if (stat(src_path, &ss) == 0 && stat(dest_path, &ds) == 0 && ss.st_dev == ds.st_dev && ss.st_ino == ds.st_ino)
    return false;

  FILE *in = fopen(src_path, "rb");
  if (!in)
    return false;
  FILE *out = fopen(dest_path, "wb");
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
  if (fclose(out) != 0)
    ok = false;
  if (!ok)
    unlink(dest_path);
  return ok;
}

bool read_whole_file(const char *path, Tab<char> &data)
{
  if (!path || !*path)
    return false;
  if (!is_absolute_path(path))
  {
    path = find_in_base_paths(path);
    if (!path)
      return false;
  }
  file_ptr_t fp = file_open(path, DF_READ);
  if (!fp)
    return false;
  int len = file_length(fp);
  if (len <= 0)
  {
    file_close(fp);
    return false;
  }
  data.resize(len);
  int got = file_read(fp, data.data, len);
  file_close(fp);
  return got == len;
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

static bool is_link(const char *path)
{
  char native[DF_MAX_PATH * 4];
  to_native(native, path, sizeof(native));
  struct stat st;
  return lstat(native, &st) == 0 && S_ISLNK(st.st_mode);
}

bool delete_folder_tree(const char *path)
{
  if (!path || !*path)
    return false;
  String folder(path);
  if (!is_absolute_path(path))
  {
    const char *found = find_in_base_paths(path);
    if (!found)
      return false;
    folder = found;
  }
  // A link to a folder goes, its target stays.
  if (is_link(folder.str()))
    return file_delete(folder.str());

  FindFileData fd;
  String mask = make_path(folder.str(), "*.*");
  bool ok = true;
  for (bool more = find_first_file(mask.str(), DA_SUBDIR, &fd); more && ok; more = find_next_file(&fd))
  {
    if (!strcmp(fd.name, ".") || !strcmp(fd.name, ".."))
      continue;
    String entry = make_path(folder.str(), fd.name);
    if ((fd.attr & DA_SUBDIR) && !is_link(entry.str()))
      ok = delete_folder_tree(entry.str());
    else
      ok = file_delete(entry.str());
  }
  find_close(&fd);
  return folder_delete(folder.str());
}

// One iconv conversion into a growing byte array; unconvertible input becomes 'bad'.
static void convert(const char *to, const char *from, const char *src, size_t src_bytes, size_t unit,
  const char *bad, size_t bad_len, Tab<char> &out)
{
  out.clear();
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1)
    return;
  size_t cap = src_bytes * 2 + 16, used = 0;
  out.resize((int)cap);
  char *in = (char *)src;
  size_t in_left = src_bytes;
  while (in_left)
  {
    char *dst = out.data + used;
    size_t dst_left = cap - used;
    size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    used = cap - dst_left;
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
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  out.resize((int)used);
}

void wide_to_ansi(const char16_t *text, Tab<char> &out)
{
  size_t len = 0;
  while (text && text[len])
    len++;
  Tab<char> conv;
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
  convert("UTF-16LE", nl_langinfo(CODESET), text, len, 1, (const char *)&replacement, 2, conv);
  int units = conv.num / 2;
  out.resize(units + 1);
  memcpy(out.data, conv.data, units * 2);
  out.data[units] = 0;
  return units;
}
