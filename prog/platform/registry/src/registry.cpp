// Registry stand-in: keys and values of each root kept in one settings-block file.
#include <registry/ost_registry.h>
#include <ioSys/ost_dataBlock.h>
#include <win32/ost_win32_text.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace
{
// A predefined root handle is ROOT_BASE plus its index in root_names.
enum
{
  ROOT_BASE = 0x80000000u,
  ROOT_COUNT = 6,
};
// Roots from this index on are kept in the machine folder, the earlier ones in the user's data
// home.
constexpr int FIRST_MACHINE_ROOT = 2; // HKEY_LOCAL_MACHINE and after

// These names also name each root's block and lock files.
const char *const root_names[ROOT_COUNT] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
  "HKEY_USERS", "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG"};

struct RegValue
{
  std::string name;
  DWORD type = REG_NONE;
  std::vector<uint8_t> data; // strings as UTF-8 without their zero
};

// Sub-keys keep the order they were made in, which enumeration exposes.
struct RegKey
{
  std::string name;
  std::vector<RegValue> values;
  std::vector<RegKey> keys;
};

// What a handle stands for: a root index, the key names from the root down, and the access mask it
// was opened with.
struct OpenKey
{
  int root;
  std::vector<std::string> path;
  REGSAM sam;
};

// The handle table is shared by all threads and guarded by handles_lock; each new handle takes the
// next value and advances it by four.
std::mutex handles_lock;
std::map<uintptr_t, OpenKey> open_keys;
uintptr_t next_handle = 0x1000;

bool same_name(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// A relative XDG_DATA_HOME is ignored; without HOME the user data home falls back to
// /tmp/.local/share.
std::string root_folder(int root)
{
  if (root >= FIRST_MACHINE_ROOT)
  {
    const char *dir = getenv("OSTREL_MACHINE_REGISTRY");
    return dir && dir[0] ? dir : "/var/lib/ostrel/registry";
  }
  const char *xdg = getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && xdg[0] == '/')
    base = xdg;
  else
  {
    const char *home = getenv("HOME");
    base = std::string(home && home[0] ? home : "/tmp") + "/.local/share";
  }
  return base + "/ostrel/registry";
}

std::string root_file(int root) { return root_folder(root) + "/" + root_names[root] + ".blk"; }

// Creates each prefix ending before a '/' and then the whole path; for example "/a/b" makes "/a"
// and then "/a/b". Starting at 1 skips the empty prefix before a leading '/', and folders that
// already exist pass.
bool make_folders(const std::string &path)
{
  for (size_t i = 1; i <= path.size(); i++)
    if (i == path.size() || path[i] == '/')
    {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    }
  return true;
}

std::string to_hex(const std::vector<uint8_t> &d)
{
  // Two lowercase digits per byte, for example {15, 160} becomes "0fa0".
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d)
    s += digits[b >> 4], s += digits[b & 15];
  return s;
}

std::vector<uint8_t> from_hex(const char *s)
{
  std::vector<uint8_t> d;
  auto nib = [](char c) { return c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0'; };
  // Reads digit pairs in either letter case; an odd trailing digit is dropped.
  for (size_t i = 0; s[i] && s[i + 1]; i += 2)
    d.push_back(uint8_t(nib(s[i]) << 4 | nib(s[i + 1])));
  return d;
}

// Only these two types are kept as text; every other type, REG_MULTI_SZ included, is stored as raw
// bytes.
bool is_string_type(DWORD t) { return t == REG_SZ || t == REG_EXPAND_SZ; }

// Child blocks named key recurse and those named value are read; others are ignored, and the
// file's order is kept.
void read_key(const DataBlock &blk, RegKey &key)
{
  key.name = blk.getStr("name", "");
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock *b = blk.getBlock(i);
    if (!strcmp(b->getBlockName(), "key"))
    {
      key.keys.emplace_back();
      read_key(*b, key.keys.back());
    }
    else if (!strcmp(b->getBlockName(), "value"))
    {
      RegValue v;
      v.name = b->getStr("name", "");
      v.type = (DWORD)b->getInt("type", REG_NONE);
      if (b->paramExists("str"))
      {
        const char *s = b->getStr("str", "");
        v.data.assign(s, s + strlen(s));
      }
      else if (b->paramExists("int"))
      {
        // A stored int becomes four little-endian bytes, for example 258 gives {2, 1, 0, 0}.
        uint32_t n = (uint32_t)b->getInt("int", 0);
        v.data = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
      }
      else
        v.data = from_hex(b->getStr("hex", ""));
      key.values.push_back(std::move(v));
    }
  }
}

// Values are written before sub-keys; a DWORD of exactly four bytes is written as an int, which
// the cast back to uint32_t on reading restores bit for bit.
void write_key(DataBlock &blk, const RegKey &key)
{
  blk.setStr("name", key.name.c_str());
  for (const RegValue &v : key.values)
  {
    DataBlock *b = blk.addNewBlock("value");
    b->setStr("name", v.name.c_str());
    b->setInt("type", (int)v.type);
    if (is_string_type(v.type))
      b->setStr("str", std::string(v.data.begin(), v.data.end()).c_str());
    else if (v.type == REG_DWORD && v.data.size() == 4)
      b->setInt("int", int(v.data[0] | v.data[1] << 8 | v.data[2] << 16 | uint32_t(v.data[3]) << 24));
    else
      b->setStr("hex", to_hex(v.data).c_str());
  }
  for (const RegKey &k : key.keys)
    write_key(*blk.addNewBlock("key"), k);
}

// The root's tree; false when the file exists but cannot be read or parsed.
bool load_hive(int root, RegKey &hive)
{
  hive = RegKey();
  FILE *f = fopen(root_file(root).c_str(), "rb");
  // A missing file or folder reads as an empty root and succeeds.
  if (!f)
    return errno == ENOENT || errno == ENOTDIR;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    text.append(buf, n);
  bool read_ok = !ferror(f);
  fclose(f);
  if (!read_ok)
    return false;
  DataBlock blk;
  bool parsed = false;
#if OSTREL_LAUNCHER
  try
  {
    parsed = blk.loadFromText(text.data(), (int)text.size(), root_file(root).c_str());
  }
  catch (const OstrelException &)
  {
    parsed = false;
  }
#else
  parsed = blk.loadFromText(text.data(), (int)text.size(), root_file(root).c_str());
#endif
  if (!parsed)
    return false;
  read_key(blk, hive);
  return true;
}

LSTATUS save_hive(int root, const RegKey &hive)
{
  DataBlock blk;
  write_key(blk, hive);
  // The whole tree is written back; any nonzero result from the writer is reported as
  // ERROR_ACCESS_DENIED.
  return save_blk_text_whole(blk, root_file(root).c_str()) == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Serialises the changes of all processes to one root (read, change, write).
class HiveLock
{
public:
  // The folder is created so the lock file has a place; flock waits until the exclusive lock is
  // granted. Any failure leaves held() false, and closing the descriptor in the destructor
  // releases the lock.
  explicit HiveLock(int root)
  {
    std::string folder = root_folder(root);
    if (!make_folders(folder))
      return;
    fd = open((folder + "/" + root_names[root] + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && flock(fd, LOCK_EX) != 0)
    {
      close(fd);
      fd = -1;
    }
  }
  // Not copyable, so the descriptor is closed exactly once.
  HiveLock(const HiveLock &) = delete;
  HiveLock &operator=(const HiveLock &) = delete;
  ~HiveLock()
  {
    if (fd >= 0)
      close(fd);
  }
  bool held() const { return fd >= 0; }

private:
  int fd = -1;
};

RegKey *find_child(RegKey &key, const std::string &name)
{
  for (RegKey &k : key.keys)
    if (same_name(k.name, name))
      return &k;
  return nullptr;
}

// An empty path gives the root node itself; a missing step gives null.
RegKey *walk(RegKey &hive, const std::vector<std::string> &path)
{
  RegKey *k = &hive;
  for (const std::string &name : path)
    if (!(k = find_child(*k, name)))
      return nullptr;
  return k;
}

// A null name matches the value whose name is empty.
RegValue *find_value(RegKey &key, const char *name)
{
  for (RegValue &v : key.values)
    if (same_name(v.name, name ? name : ""))
      return &v;
  return nullptr;
}

// Empty segments are dropped, for example "\a\\b\" gives {"a", "b"}, and a null path gives none.
std::vector<std::string> split_key_path(const char *sub)
{
  std::vector<std::string> parts;
  std::string cur;
  for (const char *p = sub ? sub : ""; *p; p++)
    if (*p == '\\')
    {
      if (!cur.empty())
        parts.push_back(cur);
      cur.clear();
    }
    else
      cur += *p;
  if (!cur.empty())
    parts.push_back(cur);
  return parts;
}

// The root and path of a handle: a predefined root or an open key.
bool resolve(HKEY key, OpenKey &out)
{
  uintptr_t v = (uintptr_t)key;
  uint32_t low = uint32_t(v);
  // The macros cast through LONG, so on 64-bit builds a root's upper half is sign-extended to all
  // ones; both forms are accepted. Roots resolve with an empty path and full access.
  if ((v >> 32 == 0 || v >> 32 == 0xFFFFFFFFu) && low >= ROOT_BASE && low < ROOT_BASE + ROOT_COUNT)
  {
    out = OpenKey{int(low - ROOT_BASE), {}, KEY_ALL_ACCESS};
    return true;
  }
  std::lock_guard<std::mutex> guard(handles_lock);
  auto it = open_keys.find(v);
  if (it == open_keys.end())
    return false;
  out = it->second;
  return true;
}

HKEY new_handle(const OpenKey &k)
{
  std::lock_guard<std::mutex> guard(handles_lock);
  uintptr_t h = next_handle;
  next_handle += 4;
  open_keys[h] = k;
  return (HKEY)h;
}

std::string utf8_of(LPCWSTR s)
{
  if (!s || !s[0])
    return std::string();
  // The length counts the terminating zero, which the resize removes; a failed conversion gives an
  // empty string.
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0)
    return std::string();
  std::string out(n, 0);
  WideCharToMultiByte(CP_UTF8, 0, s, -1, &out[0], n, nullptr, nullptr);
  out.resize(n - 1);
  return out;
}

std::u16string utf16_of(const std::string &s)
{
  if (s.empty())
    return std::u16string();
  // The input is length-counted, so no terminator is added; a failed conversion gives an empty
  // string.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
  std::u16string out(n > 0 ? n : 0, 0);
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &out[0], n);
  return out;
}

LSTATUS open_key(HKEY key, const std::string &sub, REGSAM sam, bool create, PHKEY result, LPDWORD disposition)
{
  if (!result)
    return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenKey base;
  if (!resolve(key, base))
    return ERROR_INVALID_HANDLE;
  std::vector<std::string> path = base.path;
  for (std::string &part : split_key_path(sub.c_str()))
    path.push_back(part);
  std::optional<HiveLock> lock;
  // Only creation takes the root's lock; a plain open just reads.
  if (create && !lock.emplace(base.root).held())
    return ERROR_ACCESS_DENIED;
  RegKey hive;
  if (!load_hive(base.root, hive))
    return ERROR_BADDB;
  RegKey *k = walk(hive, base.path);
  // A handle whose own key was deleted since it was opened fails here.
  if (!k)
    return ERROR_KEY_DELETED;
  bool made = false;
  // Missing keys are made one level at a time; for example creating "A\B" where A exists adds only
  // B and reports REG_CREATED_NEW_KEY. The file is saved only when something was made.
  for (size_t i = base.path.size(); i < path.size(); i++)
  {
    RegKey *child = find_child(*k, path[i]);
    if (!child && !create)
      return ERROR_FILE_NOT_FOUND;
    if (!child)
    {
      k->keys.emplace_back();
      k->keys.back().name = path[i];
      child = &k->keys.back();
      made = true;
    }
    k = child;
  }
  if (made)
    if (LSTATUS r = save_hive(base.root, hive))
      return r;
  if (disposition)
    *disposition = made ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = new_handle(OpenKey{base.root, path, sam});
  return ERROR_SUCCESS;
}

// Runs fn on the open key's node; with change, under the root's lock and saved afterwards.
template <class Fn>
LSTATUS with_key(HKEY key, REGSAM need, bool change, Fn &&fn)
{
  OpenKey k;
  if (!resolve(key, k))
    return ERROR_INVALID_HANDLE;
  // Each call checks the access mask recorded on the handle, and a change runs under the root's
  // lock from reading to saving.
  if ((k.sam & need) != need)
    return ERROR_ACCESS_DENIED;
  std::optional<HiveLock> lock;
  if (change && !lock.emplace(k.root).held())
    return ERROR_ACCESS_DENIED;
  RegKey hive;
  if (!load_hive(k.root, hive))
    return ERROR_BADDB;
  RegKey *node = walk(hive, k.path);
  if (!node)
    return ERROR_KEY_DELETED;
  LSTATUS r = fn(*node);
  // Only a successful change is saved, so a failing fn leaves the file as it was.
  return change && r == ERROR_SUCCESS ? save_hive(k.root, hive) : r;
}

// The type is reported first. Size receives the needed length even when the buffer is short; for
// example a room of 4 for 6 bytes sets size to 6, returns ERROR_MORE_DATA and copies nothing. Null
// data asks for the size alone.
LSTATUS answer(const void *bytes, DWORD n, DWORD type, LPDWORD type_out, LPBYTE data, LPDWORD size)
{
  if (type_out)
    *type_out = type;
  if (!size)
    return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD room = *size;
  *size = n;
  if (!data)
    return ERROR_SUCCESS;
  if (room < n)
    return ERROR_MORE_DATA;
  memcpy(data, bytes, n);
  return ERROR_SUCCESS;
}

LSTATUS query_value(HKEY key, const std::string &name, bool wide, LPDWORD type, LPBYTE data, LPDWORD size)
{
  return with_key(key, KEY_QUERY_VALUE, false, [&](RegKey &k) -> LSTATUS {
    RegValue *v = find_value(k, name.c_str());
    if (!v)
      return ERROR_FILE_NOT_FOUND;
    // Non-string values come back as stored bytes; strings gain one terminating zero, so "abc" is
    // 4 bytes narrow and 8 bytes in UTF-16.
    if (!is_string_type(v->type))
      return answer(v->data.data(), (DWORD)v->data.size(), v->type, type, data, size);
    std::string text(v->data.begin(), v->data.end());
    if (!wide)
      return answer(text.c_str(), DWORD(text.size() + 1), v->type, type, data, size);
    std::u16string w = utf16_of(text);
    return answer(w.c_str(), DWORD((w.size() + 1) * 2), v->type, type, data, size);
  });
}

LSTATUS set_value(HKEY key, const std::string &name, DWORD type, std::vector<uint8_t> bytes)
{
  // The size check comes before the lock is taken; an existing value is overwritten type and all,
  // a new one is appended.
  if ((type == REG_DWORD && bytes.size() != 4) || (type == REG_QWORD && bytes.size() != 8))
    return ERROR_INVALID_PARAMETER;
  return with_key(key, KEY_SET_VALUE, true, [&](RegKey &k) -> LSTATUS {
    RegValue *v = find_value(k, name.c_str());
    if (!v)
    {
      k.values.emplace_back();
      v = &k.values.back();
      v->name = name;
    }
    v->type = type;
    v->data = std::move(bytes);
    return ERROR_SUCCESS;
  });
}

LSTATUS delete_tree(HKEY key, const std::string &sub)
{
  std::vector<std::string> rel = split_key_path(sub.c_str());
  // An empty path is refused, so a key cannot delete itself; the named child is removed with
  // everything below it, and the call needs no access bit.
  if (rel.empty())
    return ERROR_INVALID_PARAMETER;
  return with_key(key, 0, true, [&](RegKey &k) -> LSTATUS {
    RegKey *parent = &k;
    for (size_t i = 0; i + 1 < rel.size(); i++)
      if (!(parent = find_child(*parent, rel[i])))
        return ERROR_FILE_NOT_FOUND;
    for (size_t i = 0; i < parent->keys.size(); i++)
      if (same_name(parent->keys[i].name, rel.back()))
      {
        parent->keys.erase(parent->keys.begin() + i);
        return ERROR_SUCCESS;
      }
    return ERROR_FILE_NOT_FOUND;
  });
}
} // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD, REGSAM sam, PHKEY result)
{
  return open_key(key, sub_key ? sub_key : "", sam, false, result, nullptr);
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD, REGSAM sam, PHKEY result)
{
  return open_key(key, utf8_of(sub_key), sam, false, result, nullptr);
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD, LPSTR, DWORD, REGSAM sam, LPSECURITY_ATTRIBUTES, PHKEY result,
  LPDWORD disposition)
{
  return open_key(key, sub_key ? sub_key : "", sam, true, result, disposition);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD, LPWSTR, DWORD, REGSAM sam, LPSECURITY_ATTRIBUTES,
  PHKEY result, LPDWORD disposition)
{
  return open_key(key, utf8_of(sub_key), sam, true, result, disposition);
}

// Closing a predefined root succeeds and leaves the table unchanged.
LSTATUS RegCloseKey(HKEY key)
{
  OpenKey k;
  if (!resolve(key, k))
    return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(handles_lock);
  open_keys.erase((uintptr_t)key);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
  return query_value(key, name ? name : "", false, type, data, size);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
  return query_value(key, utf8_of(name), true, type, data, size);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE *data, DWORD size)
{
  if (!data && size)
    return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> bytes(data, data + size);
  // String data is cut at its first zero within size, for example "ab\0" with size 3 stores "ab";
  // other types keep all size bytes.
  if (is_string_type(type))
    bytes.assign(data, data + strnlen((const char *)data, size));
  return set_value(key, name ? name : "", type, std::move(bytes));
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE *data, DWORD size)
{
  if (!data && size)
    return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> bytes(data, data + size);
  if (is_string_type(type))
  {
    std::u16string w;
    // Reads little-endian UTF-16 units up to the first zero or the end of size, ignoring an odd
    // trailing byte, and stores the text as UTF-8.
    for (DWORD i = 0; i + 1 < size; i += 2)
    {
      char16_t c = char16_t(data[i] | data[i + 1] << 8);
      if (!c)
        break;
      w += c;
    }
    std::string text = utf8_of(w.c_str());
    bytes.assign(text.begin(), text.end());
  }
  return set_value(key, utf8_of(name), type, std::move(bytes));
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR name)
{
  // Removes the first value whose name matches without regard to case.
  return with_key(key, KEY_SET_VALUE, true, [&](RegKey &k) -> LSTATUS {
    for (size_t i = 0; i < k.values.size(); i++)
      if (same_name(k.values[i].name, name ? name : ""))
      {
        k.values.erase(k.values.begin() + i);
        return ERROR_SUCCESS;
      }
    return ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD, LPWSTR cls, LPDWORD cls_size,
  PFILETIME last_write)
{
  if (!name || !name_size)
    return ERROR_INVALID_PARAMETER;
  return with_key(key, KEY_ENUMERATE_SUB_KEYS, false, [&](RegKey &k) -> LSTATUS {
    // Each call reloads the file, so an index refers to the current order of sub-keys.
    if (index >= k.keys.size())
      return ERROR_NO_MORE_ITEMS;
    std::u16string w = utf16_of(k.keys[index].name);
    // A short buffer gets the needed size including the zero, and success returns the length
    // without it; class names are always empty and the write time is zero.
    if (*name_size < w.size() + 1)
    {
      *name_size = DWORD(w.size() + 1);
      return ERROR_MORE_DATA;
    }
    memcpy(name, w.c_str(), (w.size() + 1) * sizeof(char16_t));
    *name_size = DWORD(w.size());
    if (cls && cls_size && *cls_size)
      cls[0] = 0;
    if (cls_size)
      *cls_size = 0;
    if (last_write)
      *last_write = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

LSTATUS SHDeleteKeyA(HKEY key, LPCSTR sub_key) { return delete_tree(key, sub_key ? sub_key : ""); }

LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR sub_key) { return delete_tree(key, utf8_of(sub_key)); }
