// Game Explorer stand-in: a games list file, a denied-users file, GUIDs and desktop-entry links.
#include <gameux/ost_gameux.h>
#include <ioSys/ost_dataBlock.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

// Creates each missing folder along an absolute path, one prefix at a time: for "/a/b" it calls
// mkdir on "/a", then on "/a/b". EEXIST is passed over; any other mkdir failure stops with false.
static bool make_folders(const std::string &path)
{
  // Starting at 1 skips the leading '/', so no empty prefix is tried; i == size makes the whole
  // path the last prefix even without a trailing '/'.
  for (size_t i = 1; i <= path.size(); i++)
    if (i == path.size() || path[i] == '/')
    {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    }
  // EEXIST also comes back when a plain file has that name, so the final stat checks that a folder
  // stands there.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

HRESULT gameux_common_app_data(int csidl_flags, const char *sub, std::string &out)
{
  const char *env = getenv("OSTREL_COMMON_APPDATA");
  // A relative or empty value falls back to the default. Trailing slashes are trimmed so that
  // "/x/" and "/x" give the same folder, while a lone "/" is kept.
  out = env && env[0] == '/' ? env : "/var/lib/ostrel/common";
  while (out.size() > 1 && out.back() == '/')
    out.pop_back();
  if (sub && *sub)
    out += std::string("/") + sub;
  // Checked before any folder is made, so an over-long path creates nothing.
  if (out.size() >= MAX_PATH)
    return E_FAIL;
  // 0x8000 is the CSIDL_FLAG_CREATE bit. Without it the path is only built, and whether it exists
  // is not checked.
  if ((csidl_flags & 0x8000) && !make_folders(out))
    return E_FAIL;
  return S_OK;
}

bool gameux_library_present()
{
  const char *env = getenv("OSTREL_GAME_EXPLORER");
  // Only the exact text "1" counts; "true" or "yes" leave the library absent.
  return env && strcmp(env, "1") == 0;
}

std::string gameux_account_name()
{
  struct passwd pw, *found = nullptr;
  char buf[4096];
  // getpwuid_r can return 0 with found null when the uid has no entry, so both are checked. The
  // name lives in buf and is copied into the returned string.
  if (getpwuid_r(getuid(), &pw, buf, sizeof(buf), &found) != 0 || !found || !found->pw_name)
    return std::string();
  return found->pw_name;
}

HRESULT CoCreateGuid(GUID *out)
{
  if (!out)
    return E_INVALIDARG;
  uint8_t b[16];
  size_t got = 0;
  // getrandom may fill fewer bytes than asked or be cut short by a signal. The loop asks again
  // until all 16 bytes are filled, retries on EINTR, and gives up on any other error or a zero
  // count.
  while (got < sizeof(b))
  {
    ssize_t n = getrandom(b + got, sizeof(b) - got, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return E_FAIL;
    got += (size_t)n;
  }
  b[6] = (b[6] & 0x0F) | 0x40; // version 4
  // The top two bits of byte 8 become 10, the RFC 4122 variant, to go with the version nibble set
  // above.
  b[8] = (b[8] & 0x3F) | 0x80;
  // The bytes are copied in memory order, so Data1 to Data3 take the host's byte order; the string
  // form prints them as numbers.
  memcpy(&out->Data1, b, 4);
  memcpy(&out->Data2, b + 4, 2);
  memcpy(&out->Data3, b + 6, 2);
  memcpy(out->Data4, b + 8, 8);
  return S_OK;
}

std::string gameux_guid_string(const GUID &g)
{
  char s[40];
  // The text is 38 characters (two braces, 32 hex digits and four dashes), so with its terminator
  // it fits s[40].
  snprintf(s, sizeof(s), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned)g.Data1, g.Data2,
    g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return s;
}

bool gameux_parse_guid(const char *text, GUID *out)
{
  // out is cleared first, so a failed parse leaves zeros. out must not be null.
  memset(out, 0, sizeof(*out));
  if (!text)
    return false;
  unsigned v[11];
  // The widths cap each field but do not force it, so a shorter hex run still parses. The closing
  // brace is never checked, because sscanf counts only conversions.
  if (sscanf(text, "{%8X-%4X-%4X-%2X%2X-%2X%2X%2X%2X%2X%2X}", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
        &v[7], &v[8], &v[9], &v[10]) != 11)
    return false;
  out->Data1 = v[0];
  out->Data2 = (uint16_t)v[1];
  out->Data3 = (uint16_t)v[2];
  for (int i = 0; i < 8; i++)
    out->Data4[i] = (uint8_t)v[3 + i];
  return true;
}

// The games list, read and written under a lock file so installers in parallel keep both games.
namespace
{
// Holds the games list and its lock for one call. open takes the lock and loads the list, save
// writes the whole list back, and the destructor closes the descriptor, which drops the lock.
struct GamesFile
{
  std::string folder, path;
  int lock = -1;
  DataBlock blk;
  bool open()
  {
    if (gameux_common_app_data(0x8000, "ostrel/gameux", folder) != S_OK)
      return false;
    path = folder + "/games.blk";
    lock = ::open((folder + "/games.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // flock waits until any other holder lets go. The lock is held from load through save, so two
    // writers cannot interleave.
    if (lock < 0 || flock(lock, LOCK_EX) != 0)
      return false;
    // A missing list counts as empty. A list that exists but fails to load fails the whole call.
    if (access(path.c_str(), F_OK) == 0)
      return blk.load(path.c_str());
    return true;
  }
  bool save()
  {
    return save_blk_text_whole(blk, path.c_str()) == 0;
  }
  ~GamesFile()
  {
    if (lock >= 0)
      close(lock);
  }
};
} // namespace

HRESULT GameExplorer::VerifyAccess(const char *gdf_path, BOOL *has_access)
{
  if (!gdf_path || !has_access)
    return E_INVALIDARG;
  *has_access = FALSE;
  // Access depends only on the account name; gdf_path is checked for null and nothing more. An
  // unknown account or an over-long path gives E_FAIL with access FALSE.
  std::string name = gameux_account_name(), folder;
  if (name.empty() || gameux_common_app_data(0, "ostrel/gameux/denied_users", folder) != S_OK)
    return E_FAIL;
  *has_access = TRUE;
  FILE *f = fopen(folder.c_str(), "rb");
  // When there is no deny list, every account has access.
  if (!f)
    return S_OK;
  char line[512];
  while (fgets(line, sizeof(line), f))
  {
    // The line end is cut so that "player\n" compares equal to "player". A line longer than 511
    // bytes is read in pieces, and each piece is compared on its own.
    line[strcspn(line, "\r\n")] = 0;
    // The loop goes on after a match; any matching line leaves access FALSE.
    if (name == line)
      *has_access = FALSE;
  }
  fclose(f);
  return S_OK;
}

HRESULT GameExplorer::AddGame(const char *gdf_path, const char *install_folder, int scope, const GUID &instance)
{
  if (!gdf_path || !install_folder)
    return E_INVALIDARG;
  GamesFile games;
  if (!games.open())
    return E_FAIL;
  std::string id = gameux_guid_string(instance);
  // Every block is searched, whatever its name, using the braces form of the GUID as the key.
  for (int i = 0; i < games.blk.blockCount(); i++)
    if (strcmp(games.blk.getBlock(i)->getStr("guid", ""), id.c_str()) == 0)
    {
      // The same instance again: its entry is brought up to date.
      games.blk.getBlock(i)->setStr("gdf", gdf_path);
      // For a repeated instance only the two paths change; scope keeps its first value.
      games.blk.getBlock(i)->setStr("install", install_folder);
      return games.save() ? S_OK : E_FAIL;
    }
  DataBlock *g = games.blk.addNewBlock("game");
  g->setStr("guid", id.c_str());
  g->setStr("gdf", gdf_path);
  g->setStr("install", install_folder);
  g->setInt("scope", scope);
  return games.save() ? S_OK : E_FAIL;
}

HRESULT GameExplorer::RemoveGame(const GUID &instance)
{
  GamesFile games;
  if (!games.open())
    return E_FAIL;
  std::string id = gameux_guid_string(instance);
  bool found = false;
  // Walking backwards keeps the indexes of blocks not yet visited valid as matches are removed, so
  // every entry of the instance goes.
  for (int i = games.blk.blockCount() - 1; i >= 0; i--)
    if (strcmp(games.blk.getBlock(i)->getStr("guid", ""), id.c_str()) == 0)
    {
      games.blk.removeBlockById(i);
      found = true;
    }
  // When nothing is removed, nothing is written: the call answers S_FALSE and the file is left as
  // it was.
  if (!found)
    return S_FALSE;
  return games.save() ? S_OK : E_FAIL;
}

HRESULT gameux_create_explorer(GameExplorer **out)
{
  if (!out)
    return E_INVALIDARG;
  *out = gameux_library_present() ? new GameExplorer : nullptr;
  // The caller owns the object and frees it with gameux_release_explorer.
  return *out ? S_OK : REGDB_E_CLASSNOTREG;
}

void gameux_release_explorer(GameExplorer *ge) { delete ge; }

HRESULT gameux_exec_query(const char *wql, std::string &instance_id)
{
  instance_id.clear();
  static const char head[] = "SELECT * FROM GAME WHERE GDFBinaryPath = \"";
  // Only this exact prefix is understood, case and spacing included.
  if (!gameux_library_present() || !wql || strncmp(wql, head, sizeof(head) - 1) != 0)
    return E_FAIL;
  // The quoted path with its doubled separators made single again.
  std::string path;
  const char *p = wql + sizeof(head) - 1;
  for (; *p && *p != '"'; p++)
  {
    // A doubled backslash becomes one and a single one is kept, so the query text C:\\g\\a.gdf
    // yields C:\g\a.gdf.
    if (*p == '\\' && p[1] == '\\')
      p++;
    path += *p;
  }
  // The closing quote must be the query's last character. Text after it, or no closing quote at
  // all, gives E_FAIL.
  if (*p != '"' || p[1])
    return E_FAIL;
  // Opening takes the exclusive lock and may create the folder, even though the query only reads.
  GamesFile games;
  if (!games.open())
    return E_FAIL;
  // The first matching entry in file order wins, and the comparison is exact and case-sensitive.
  for (int i = 0; i < games.blk.blockCount(); i++)
    if (strcmp(games.blk.getBlock(i)->getStr("gdf", ""), path.c_str()) == 0)
    {
      instance_id = games.blk.getBlock(i)->getStr("guid", "");
      return S_OK;
    }
  return S_FALSE;
}

// Desktop-entry quoting of one Exec argument.
static std::string exec_quote(const char *s)
{
  std::string q = "\"";
  for (; *s; s++)
  {
    // Within a quoted Exec argument, the desktop entry format needs a backslash before ", `, $ and
    // \.
    if (strchr("\"`$\\", *s))
      q += '\\';
    q += *s;
  }
  return q + "\"";
}

HRESULT gameux_create_shortcut(const char *target, const char *args, const char *work_folder, const char *file)
{
  if (!target || !file)
    return E_INVALIDARG;
  std::string text = "[Desktop Entry]\nType=Application\nName=Play\nExec=" + exec_quote(target);
  // Only the target is quoted; args are added as given, so quoting them is up to the caller.
  if (args && *args)
    text += std::string(" ") + args;
  text += "\n";
  if (work_folder && *work_folder)
    text += std::string("Path=") + work_folder + "\n";
  FILE *f = fopen(file, "wb");
  if (!f)
    return E_FAIL;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose always runs, and a failure while flushing on close also fails the call.
  ok = fclose(f) == 0 && ok;
  return ok ? S_OK : E_FAIL;
}
