/*
 * Checks the registry emulation, which keeps each root in its own file: current-user keys under
 * XDG_DATA_HOME and machine keys in the folder named by OSTREL_MACHINE_REGISTRY. The fixture
 * points both into a fresh temporary directory for each test and deletes that directory
 * afterwards, so no test sees another's keys. readStr and setStr each wrap an open or create, a
 * query or set, and a close into one call, and report marker strings or false instead of error
 * codes. The tests cover a second process, case-insensitive names, value types and buffer sizes,
 * subtree deletion, deleted and closed handles, wide and UTF-8 forms, a damaged file, an
 * unwritable machine folder and two writing threads.
 */
#include <registry/ost_registry.h>
#include <gtest/gtest.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

// Each test gets its own user data home and machine folder.
class Registry : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/ostrel_registry_XXXXXX";
    // mkdtemp fills in the XXXXXX inside tmpl and returns tmpl. The path is copied into home
    // before tmpl goes out of scope.
    home = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", (home + "/user").c_str(), 1);
    setenv("OSTREL_MACHINE_REGISTRY", (home + "/machine").c_str(), 1);
  }
  void TearDown() override
  {
    // FTW_DEPTH visits a directory's contents before the directory itself, so remove empties each
    // folder before deleting it. FTW_PHYS stops symbolic links from being followed, and 8 caps the
    // number of descriptors nftw keeps open.
    nftw(home.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 8,
      FTW_DEPTH | FTW_PHYS);
  }
  // The first query passes no buffer and learns only the type and the byte size; the second reads
  // into a buffer of exactly that size. The size counts the terminating NUL, which is dropped:
  // "Russian" comes back as 8 bytes and becomes 7 characters. If the key fails to open the result
  // is "<no key>"; if the value is missing or has a type other than want_type it is "<no value>".
  static std::string readStr(HKEY root, const char *key, const char *name, DWORD want_type = REG_SZ)
  {
    HKEY k;
    if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
      return "<no key>";
    DWORD type = 0, size = 0;
    std::string out = "<no value>";
    if (RegQueryValueExA(k, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == want_type)
    {
      std::vector<char> buf(size);
      if (RegQueryValueExA(k, name, nullptr, &type, (LPBYTE)buf.data(), &size) == ERROR_SUCCESS)
        out = std::string(buf.data(), size ? size - 1 : 0);
    }
    RegCloseKey(k);
    return out;
  }
  static bool setStr(HKEY root, const char *key, const char *name, const char *value, DWORD type = REG_SZ)
  {
    HKEY k;
    // A nonzero result from the create call is an error code, which becomes false here.
    if (RegCreateKeyExA(root, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &k, nullptr))
      return false;
    // The length passed includes the NUL, so the stored size matches the size readStr later strips
    // one byte from.
    LSTATUS r = RegSetValueExA(k, name, 0, type, (const BYTE *)value, DWORD(strlen(value) + 1));
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
  }
  std::string home;
};

TEST_F(Registry, ValuesReadBackInASecondProcess)
{
  ASSERT_TRUE(setStr(HKEY_CURRENT_USER, "Software\\Molvany", "language", "Russian"));
  ASSERT_TRUE(setStr(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessary", "folder", "/opt/tessary"));
  // The child reads with differently cased key and value names, which checks that lookups ignore
  // case. It also checks that a machine key is not visible under the user root. The result travels
  // back as the exit status, and the parent then checks that it sees the child's "German".
  pid_t pid = fork();
  if (pid == 0)
  {
    bool ok = readStr(HKEY_CURRENT_USER, "software\\MOLVANY", "LANGUAGE") == "Russian" &&
              readStr(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessary", "folder") == "/opt/tessary" &&
              readStr(HKEY_CURRENT_USER, "SOFTWARE\\Tessary", "folder") == "<no key>";
    ok = ok && setStr(HKEY_CURRENT_USER, "Software\\Molvany", "language", "German");
    // _exit leaves without running the exit handlers and destructors copied from the parent
    // process.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readStr(HKEY_CURRENT_USER, "Software\\Molvany", "language"), "German");
  struct stat st;
  EXPECT_EQ(stat((home + "/user/ostrel/registry/HKEY_CURRENT_USER.blk").c_str(), &st), 0);
  EXPECT_EQ(stat((home + "/machine/HKEY_LOCAL_MACHINE.blk").c_str(), &st), 0);
}

TEST_F(Registry, TypesAreKeptApart)
{
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
    ERROR_SUCCESS);
  DWORD dw = 0xDEADBEEF;
  uint64_t qw = 0x1122334455667788ull;
  ASSERT_EQ(RegSetValueExA(k, "dword", 0, REG_DWORD, (const BYTE *)&dw, 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, "qword", 0, REG_QWORD, (const BYTE *)&qw, 8), ERROR_SUCCESS);
  // "%HOME%\\x" is 8 characters, so 9 bytes includes the NUL; likewise the 12 characters of the
  // "sz" string plus NUL make 13.
  ASSERT_EQ(RegSetValueExA(k, "expand", 0, REG_EXPAND_SZ, (const BYTE *)"%HOME%\\x", 9), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, "sz", 0, REG_SZ, (const BYTE *)"q\"uote~\nline", 13), ERROR_SUCCESS);
  // An empty name sets the key's default value, which readStr later reads back with a null name.
  ASSERT_EQ(RegSetValueExA(k, "", 0, REG_SZ, (const BYTE *)"default", 8), ERROR_SUCCESS);
  // A REG_DWORD given only 2 bytes is refused instead of being stored short.
  EXPECT_EQ(RegSetValueExA(k, "bad", 0, REG_DWORD, (const BYTE *)&dw, 2), ERROR_INVALID_PARAMETER);
  RegCloseKey(k);

  // readStr asks for REG_SZ by default, and the REG_EXPAND_SZ value is not converted, so it reads
  // as missing until its own type is asked for.
  EXPECT_EQ(readStr(HKEY_CURRENT_USER, "Software\\Test", "expand"), "<no value>");
  EXPECT_EQ(readStr(HKEY_CURRENT_USER, "Software\\Test", "expand", REG_EXPAND_SZ), "%HOME%\\x");
  EXPECT_EQ(readStr(HKEY_CURRENT_USER, "Software\\Test", "sz"), "q\"uote~\nline");
  EXPECT_EQ(readStr(HKEY_CURRENT_USER, "Software\\Test", nullptr), "default");

  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExA(k, "qword", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_QWORD);
  EXPECT_EQ(size, 8u);
  uint64_t q = 0;
  ASSERT_EQ(RegQueryValueExA(k, "qword", nullptr, &type, (LPBYTE)&q, &size), ERROR_SUCCESS);
  EXPECT_EQ(q, qw);
  DWORD d = 0;
  size = 4;
  ASSERT_EQ(RegQueryValueExA(k, "dword", nullptr, &type, (LPBYTE)&d, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(d, 0xDEADBEEF);
  char small[3];
  size = sizeof(small);
  // A 3-byte buffer cannot hold the 13-byte string: the call fails with ERROR_MORE_DATA and sets
  // size to the 13 bytes needed.
  EXPECT_EQ(RegQueryValueExA(k, "sz", nullptr, &type, (LPBYTE)small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 13u);
  EXPECT_EQ(RegQueryValueExA(k, "missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegSetValueExA(k, "x", 0, REG_DWORD, (const BYTE *)&d, 4), ERROR_ACCESS_DENIED) << "opened to query only";
  RegCloseKey(k);
}

TEST_F(Registry, DeleteKeyRemovesTheSubtreeAndValuesGoOneByOne)
{
  ASSERT_TRUE(setStr(HKEY_CURRENT_USER, "Software\\Test\\A\\Deep", "v", "1"));
  ASSERT_TRUE(setStr(HKEY_CURRENT_USER, "Software\\Test\\B", "v", "2"));
  ASSERT_TRUE(setStr(HKEY_CURRENT_USER, "Software\\Keep", "v", "3"));

  HKEY parent;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_SET_VALUE, &parent), ERROR_SUCCESS);
  // "TEST" matches "Test" regardless of case and removes A, A\Deep and B along with it. A second
  // delete then finds nothing, and an empty name is refused rather than deleting the parent
  // itself.
  EXPECT_EQ(SHDeleteKeyA(parent, "TEST"), ERROR_SUCCESS);
  EXPECT_EQ(SHDeleteKeyA(parent, "Test"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SHDeleteKeyA(parent, ""), ERROR_INVALID_PARAMETER);
  RegCloseKey(parent);
  EXPECT_EQ(readStr(HKEY_CURRENT_USER, "Software\\Test\\A\\Deep", "v"), "<no key>");
  EXPECT_EQ(readStr(HKEY_CURRENT_USER, "Software\\Test", "v"), "<no key>");
  EXPECT_EQ(readStr(HKEY_CURRENT_USER, "Software\\Keep", "v"), "3");

  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Keep", 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
  // Value names also ignore case: deleting "V" removes "v".
  EXPECT_EQ(RegDeleteValueA(k, "V"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(k, "v"), ERROR_FILE_NOT_FOUND);
  // The key of an open handle deleted by someone else.
  EXPECT_EQ(SHDeleteKeyA(HKEY_CURRENT_USER, "Software\\Keep"), ERROR_SUCCESS);
  // The handle still points at the key removed by the other delete, and using it reports
  // ERROR_KEY_DELETED instead of bringing the key back.
  EXPECT_EQ(RegDeleteValueA(k, "v"), ERROR_KEY_DELETED);
  RegCloseKey(k);
  // Once a handle is closed, it is rejected both for a second close and as the parent for an open.
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(k, "x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, WideCallsEnumerateAndConvert)
{
  const char16_t *base = u"Software\\Microsoft\\Windows\\CurrentVersion\\GameUX\\GamesToFindOnWindowsUpgrade";
  HKEY k, sub;
  DWORD disp = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, base, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &k, &disp),
    ERROR_SUCCESS);
  // disp reports that the first call created the key and the second, further down, only opened it.
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  const char16_t *guids[] = {u"{01234567-89AB-CDEF-0123-456789ABCDEF}", u"{FEDCBA98-7654-3210-FEDC-BA9876543210}"};
  for (const char16_t *g : guids)
  {
    ASSERT_EQ(RegCreateKeyExW(k, g, 0, nullptr, 0, KEY_WRITE, nullptr, &sub, &disp), ERROR_SUCCESS);
    const char16_t path[] = u"C:\\Games\\Varnok\\launcher.exe \u00E9";
    // sizeof(path) counts the terminating char16_t, so the stored byte size includes it; the query
    // below expects the same size back.
    ASSERT_EQ(RegSetValueExW(sub, u"GDFBinaryPath", 0, REG_SZ, (const BYTE *)path, sizeof(path)), ERROR_SUCCESS);
    RegCloseKey(sub);
  }
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, base, 0, nullptr, 0, KEY_READ, nullptr, &sub, &disp), ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  RegCloseKey(sub);

  char16_t name[256];
  DWORD n = 256;
  // Index 1 returns the second GUID. A 10-character buffer cannot hold a 38-character GUID name,
  // so that call returns ERROR_MORE_DATA, and index 2 is past the end of the two subkeys.
  ASSERT_EQ(RegEnumKeyExW(k, 1, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, n), guids[1]);
  n = 10;
  EXPECT_EQ(RegEnumKeyExW(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  n = 256;
  EXPECT_EQ(RegEnumKeyExW(k, 2, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  ASSERT_EQ(RegOpenKeyExW(k, guids[0], 0, KEY_READ, &sub), ERROR_SUCCESS);
  char16_t value[260];
  DWORD size = sizeof(value), type = 0;
  // The value is found under an all-lowercase name, and size comes back in bytes including the
  // terminator.
  ASSERT_EQ(RegQueryValueExW(sub, u"gdfbinarypath", nullptr, &type, (LPBYTE)value, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::u16string(value), u"C:\\Games\\Varnok\\launcher.exe \u00E9");
  EXPECT_EQ(size, sizeof(u"C:\\Games\\Varnok\\launcher.exe \u00E9"));
  RegCloseKey(sub);
  // The narrow form of the same value is UTF-8.
  std::string narrow(readStr(HKEY_LOCAL_MACHINE,
    "Software\\Microsoft\\Windows\\CurrentVersion\\GameUX\\GamesToFindOnWindowsUpgrade\\"
    "{01234567-89AB-CDEF-0123-456789ABCDEF}",
    "GDFBinaryPath"));
  EXPECT_EQ(narrow, "C:\\Games\\Varnok\\launcher.exe \xC3\xA9");
  EXPECT_EQ(SHDeleteKeyW(k, guids[0]), ERROR_SUCCESS);
  n = 256;
  // Once the first subkey is deleted, the remaining one moves to index 0.
  ASSERT_EQ(RegEnumKeyExW(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, n), guids[1]);
  RegCloseKey(k);
}

TEST_F(Registry, ABrokenFileIsNeitherReadNorOverwritten)
{
  std::string dir = home + "/user/ostrel/registry";
  ASSERT_TRUE(setStr(HKEY_CURRENT_USER, "Software\\X", "v", "1"));
  // The file written by the earlier setStr is replaced with text that cannot be parsed. Opening a
  // key then reports ERROR_BADDB, a new write fails, and the file still holds exactly that text.
  FILE *f = fopen((dir + "/HKEY_CURRENT_USER.blk").c_str(), "wb");
  fputs("key{ name:t=\"unterminated", f);
  fclose(f);
  HKEY k;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\X", 0, KEY_READ, &k), ERROR_BADDB);
  EXPECT_FALSE(setStr(HKEY_CURRENT_USER, "Software\\Y", "v", "2"));
  f = fopen((dir + "/HKEY_CURRENT_USER.blk").c_str(), "rb");
  char buf[64] = {};
  fread(buf, 1, sizeof(buf) - 1, f);
  fclose(f);
  EXPECT_STREQ(buf, "key{ name:t=\"unterminated");
}

TEST_F(Registry, AnUnwritableMachineFolderDeniesChanges)
{
  // A folder under /proc cannot be created, so creating a machine key is denied and opening one
  // finds nothing.
  setenv("OSTREL_MACHINE_REGISTRY", "/proc/ostrel_no_such_folder", 1);
  HKEY k;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\X", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
    ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\X", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA((HKEY)(ULONG_PTR)0x80000006u, "x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA((HKEY)(ULONG_PTR)0x80000001u, "", 0, KEY_READ, &k), ERROR_SUCCESS) << "32-bit root value";
  RegCloseKey(k);
}

TEST_F(Registry, TwoThreadsWritingLoseNoValue)
{
  // Each thread writes 20 names of its own under the same key, and setStr's results go unchecked
  // here. All 40 names must read back afterwards, so neither thread's writes to the shared file
  // may wipe out the other's.
  auto writer = [](int t) {
    for (int i = 0; i < 20; i++)
    {
      std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
      setStr(HKEY_CURRENT_USER, "Software\\Race", name.c_str(), "x");
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  for (int t = 0; t < 2; t++)
    for (int i = 0; i < 20; i++)
    {
      std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(readStr(HKEY_CURRENT_USER, "Software\\Race", name.c_str()), "x") << name;
    }
}
