// General script functions: includes, control values, paths, registry, programs, versions,
// localized texts and the language.
#include "scriptFunctions.h"
#include "configValues.h"
#include "docInterface.h"
#include "fileManager.h"
#include "launcherLog.h"
#include "launcherScript.h"
#include "launcherSettings.h"
#include "launcherUtils.h"
#include <ioSys/ost_files.h>
#include <localization/ost_localization.h>
#include <registry/ost_registry.h>
#include <sdlwin/ost_winuser.h>
#include <sqstdaux.h>
#include <win32/ost_win32_process.h>
#include <win32/ost_win32_shell.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <chrono>
#include <thread>
#include <vector>

String shared_result_string;

// A null text becomes the empty string, so text results routed through here never reach the script
// as null. The pointer stays valid only until the next share call.
static const char *share(const char *text)
{
  shared_result_string = text ? text : "";
  return shared_result_string.str();
}
static const char *share(const String &text) { return share(text.str()); }

// Casting to LONG first makes the widening sign-extend: -2147483647 becomes 0xFFFFFFFF80000001 on
// a 64-bit build, the same value as HKEY_CURRENT_USER there.
static HKEY root_key(int root) { return (HKEY)(ULONG_PTR)(LONG)root; }

void includeScript(const char *name)
{
  // Must only be called after the script file manager exists. A name the manager cannot find is
  // ignored without any message.
  LAUNCHER_ASSERT(script_file_manager);
  MemGeneralLoadCB *cb = script_file_manager->getFile(name);
  if (!cb)
    return;
  // The loaded data is copied with its explicit size, so the compiler gets a terminated text even
  // if the buffer has no terminator.
  String text((const char *)cb->data(), cb->size());
  try
  {
    SquirrelRef closure = SquirrelVM::compileBuffer(text.str(), "console_buffer");
    if (closure.isNull())
      return;
    // A compile or run error is caught below. It is logged with the script call stack, and the
    // include just ends, so the calling script continues.
    SquirrelVM::runScript(closure);
  }
  catch (const SquirrelError &e)
  {
    launcher_log("Squirrel error %s", e.desc.c_str());
    sqstd_printcallstack(SquirrelVM::getVMPtr());
  }
}

void setValue(const char *id, SquirrelRef value)
{
  // Only integer, float, bool and string are forwarded to the typed setter. Null, tables, arrays
  // and other kinds change nothing.
  switch (value.getType())
  {
    case OT_INTEGER: setValueInt(id, value.toInt()); break;
    case OT_FLOAT: setValueReal(id, value.toFloat()); break;
    case OT_BOOL: setValueBool(id, value.toBool()); break;
    case OT_STRING: setValueStr(id, value.toString()); break;
    default: break;
  }
}

SquirrelRef getValue(const char *id, SquirrelRef)
{
  ControlValue cv;
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  // A failed read or an unknown value kind gives an empty reference instead of a value.
  if (!read_control_value(id, cv))
    return SquirrelRef();
  switch (cv.kind)
  {
    case CONTROL_VALUE_INT: sq_pushinteger(v, cv.i); break;
    case CONTROL_VALUE_REAL: sq_pushfloat(v, cv.f); break;
    case CONTROL_VALUE_STRING: sq_pushstring(v, cv.s.str(), -1); break;
    case CONTROL_VALUE_BOOL: sq_pushbool(v, cv.b); break;
    default: return SquirrelRef();
  }
  SquirrelRef r;
  // Taking the reference before the pop keeps the value alive. The pop returns the VM stack to its
  // height at entry, so repeated calls do not grow it.
  r.setFromStack(-1);
  sq_pop(v, 1);
  return r;
}

const char *makeFullPath(const char *folder, const char *name) { return share(make_path(folder, name)); }

const char *getFolder(const char *path)
{
  String p(path);
  path_folder(p);
  return share(p);
}

const char *getCurDir()
{
  char buf[4096];
  // If getcwd fails, for example on a path longer than the buffer, the result is the empty string.
  return share(getcwd(buf, sizeof(buf)) ? buf : "");
}

bool windowExists(const char *class_name, const char *title) { return FindWindowA(class_name, title) != nullptr; }

bool regKeyExists(int root, const char *key)
{
  HKEY k;
  // The key is opened only for querying, so a key that exists but denies query access counts as
  // missing.
  if (RegOpenKeyExA(root_key(root), key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
    return false;
  RegCloseKey(k);
  return true;
}

// Reads a value of the one accepted type into buf (sized to it); false otherwise.
static bool read_reg_value(int root, const char *key, const char *value, DWORD want, std::vector<BYTE> &buf)
{
  HKEY k;
  if (RegOpenKeyExA(root_key(root), key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = 0;
  bool ok = RegQueryValueExA(k, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == want;
  if (ok)
  {
    buf.assign(size + 1, 0);
    ok = RegQueryValueExA(k, value, nullptr, &type, buf.data(), &size) == ERROR_SUCCESS && type == want;
    buf.resize(size);
  }
  RegCloseKey(k);
  return ok;
}

const char *getRegString(int root, const char *key, const char *value, const char *def)
{
  std::vector<BYTE> buf;
  if (!read_reg_value(root, key, value, REG_SZ, buf))
    return share(def);
  // strnlen stops at the first zero or at the buffer's end: data "abc\0" of size 4 gives "abc". A
  // missing value, a non-REG_SZ value or an unopenable key gives def.
  return share(String((const char *)buf.data(), (int)strnlen((const char *)buf.data(), buf.size())));
}

int getRegInt(int root, const char *key, const char *value, int def)
{
  std::vector<BYTE> buf;
  // Only a REG_DWORD of exactly 4 bytes is accepted. A stored value above 0x7FFFFFFF reads back
  // negative.
  if (!read_reg_value(root, key, value, REG_DWORD, buf) || buf.size() != 4)
    return def;
  int r;
  memcpy(&r, buf.data(), 4);
  return r;
}

static bool write_reg_value(int root, const char *key, const char *value, DWORD type, const void *data, DWORD size)
{
  HKEY k;
  // RegCreateKeyExA opens the key if it exists and creates it otherwise, so writing into a new
  // path needs no separate create step.
  if (RegCreateKeyExA(root_key(root), key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return false;
  bool ok = RegSetValueExA(k, value, 0, type, (const BYTE *)data, size) == ERROR_SUCCESS;
  RegCloseKey(k);
  return ok;
}

bool setRegString(int root, const char *key, const char *value, const char *text)
{
  // The size includes the terminating zero, as REG_SZ data expects.
  return write_reg_value(root, key, value, REG_SZ, text, (DWORD)strlen(text) + 1);
}

bool setRegInt(int root, const char *key, const char *value, int number)
{
  // The int's 4 bytes are stored as a DWORD, so -1 is written as 0xFFFFFFFF.
  return write_reg_value(root, key, value, REG_DWORD, &number, 4);
}

bool deleteRegKey(int root, const char *path)
{
  String p(path);
  // One trailing backslash is removed first: "Software\\Foo\\" deletes Foo under "Software". A
  // path with no backslash returns false, so a key directly under the root is never deleted.
  if (p.length() && p.str()[p.length() - 1] == '\\')
    p.truncate(p.length() - 1);
  const char *slash = strrchr(p.str(), '\\');
  if (!slash)
    return false;
  String parent(p.str(), int(slash - p.str()));
  HKEY k;
  if (RegOpenKeyExA(root_key(root), parent.str(), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS)
    return false;
  // SHDeleteKeyA removes the subkey together with all of its subkeys and values.
  bool ok = SHDeleteKeyA(k, slash + 1) == ERROR_SUCCESS;
  RegCloseKey(k);
  return ok;
}

bool deleteRegValue(int root, const char *key, const char *value)
{
  HKEY k;
  if (RegOpenKeyExA(root_key(root), key, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS)
    return false;
  bool ok = RegDeleteValueA(k, value) == ERROR_SUCCESS;
  RegCloseKey(k);
  return ok;
}

// Copies the references into consecutive slots of script_callbacks from first on. The four
// register functions use slots 0-6, 7-9, 10-16 and 17-20, without overlapping. Any script value,
// null included, is accepted for each slot.
static void store_slots(int first, std::initializer_list<const SquirrelRef *> values)
{
  for (const SquirrelRef *r : values)
    script_callbacks[first++] = *r;
}
void registerCallbacks(SquirrelRef a, SquirrelRef b, SquirrelRef c, SquirrelRef d, SquirrelRef e, SquirrelRef f,
  SquirrelRef g)
{
  store_slots(0, {&a, &b, &c, &d, &e, &f, &g});
}
void registerFtpCallbacks(SquirrelRef a, SquirrelRef b, SquirrelRef c) { store_slots(7, {&a, &b, &c}); }
void registerFtpCallbacks2(SquirrelRef a, SquirrelRef b, SquirrelRef c, SquirrelRef d, SquirrelRef e, SquirrelRef f,
  SquirrelRef g)
{
  store_slots(10, {&a, &b, &c, &d, &e, &f, &g});
}
void registerContentCallbacks(SquirrelRef a, SquirrelRef b, SquirrelRef c, SquirrelRef d)
{
  store_slots(17, {&a, &b, &c, &d});
}

const char *getMyDocuments()
{
  char path[MAX_PATH];
  // CSIDL_FLAG_CREATE creates the local application-data folder if it is missing. On failure the
  // result is the empty string.
  if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
    return share("");
  return share(make_path(path, ""));
}

bool fileExists(const char *path) { return file_exists(path); }

// Negative waits are treated as 0. The sleep blocks the thread that runs the script.
void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0)); }

bool shellExecute(const char *file, const char *params, const char *folder, int show)
{
  String dir(folder);
  // An empty folder falls back to the folder of the file being opened.
  if (dir.empty())
  {
    dir = file;
    path_folder(dir);
  }
  HINSTANCE r = ShellExecuteA(nullptr, "open", file, params, dir.str(), show);
  // ShellExecuteA reports success with a value above 32; smaller values are error codes.
  return (intptr_t)r > 32;
}

// Fields split at dots (empty ones skipped), each read as atoi reads.
static std::vector<int> version_fields(const char *text)
{
  std::vector<int> out;
  String copy(text);
  if (copy.empty())
    return out;
  char *save = nullptr;
  // strtok_r skips empty fields, so "1..2" gives {1, 2}. atoi makes "3a" into 3 and a non-numeric
  // field into 0.
  for (char *tok = strtok_r(copy.data_ptr(), ".", &save); tok;
       tok = strtok_r(nullptr, ".", &save))
    out.push_back(atoi(tok));
  return out;
}

// Fields are compared as numbers, then the longer list is the greater: "1.10" vs "1.9" gives 1,
// and "1.2" vs "1.2.0" gives -1.
int compareStrVersion(const char *a, const char *b)
{
  std::vector<int> fa = version_fields(a), fb = version_fields(b);
  for (size_t i = 0; i < fa.size() && i < fb.size(); i++)
    if (fa[i] != fb[i])
      return fa[i] < fb[i] ? -1 : 1;
  if (fa.size() == fb.size())
    return 0;
  return fa.size() < fb.size() ? -1 : 1;
}

const char *getLocText(const char *key)
{
  const LocalizedTextEntry *e = find_launcher_loc_entry(key);
  if (!e)
    return share("");
  // A missing key gives the empty string, but a known key with no text reaches the script as null.
  return e->text ? share(e->text) : nullptr;
}

const char *getLocTextEx(const char *key, const char *def)
{
  const LocalizedTextEntry *e = find_launcher_loc_entry(key);
  if (!e)
    return share("");
  // def is used only when the key exists without text. A missing key still gives the empty string.
  return share(e->text ? e->text : def);
}

// Only sets the flag; the restart itself is not performed here.
void restartLauncher() { launcher_settings.restartRequested = true; }
void setLanguage(const char *lang) { set_language_in_registry(lang); }
// The text is returned directly, not copied through share.
const char *getLanguage() { return get_launcher_language(); }
