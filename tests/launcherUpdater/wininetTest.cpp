/*
 * Tests the WinInet-style FTP layer in three ways: its listing-line parser on fixed Unix and DOS
 * lines, its refusal of null or wrong-kind handles, and, against a loopback FtpTestServer serving
 * a temporary directory, the error each failing operation sets and the exact bytes reads return.
 * Handles nest as root, then connection, then find or file handle, and are closed innermost first.
 * Each served test fills its directory before constructing the server on that path.
 */
#include "ftpTestServer.h"
#include <wininet/ost_wininet.h>
#include <gtest/gtest.h>

// A Unix line keeps spaces inside the name and drops the trailing carriage return, and a DOS <DIR>
// line gives a folder of size 0. A symlink line, a non-numeric size, a "total" header and a line
// whose name is empty must all fail.
TEST(WinInetListLine, UnixAndDosLinesGiveNameSizeAndKind)
{
  struct Case
  {
    const char *line;
    bool ok;
    const char *name;
    uint64_t size;
    bool folder;
  } cases[] = {
    {"-rw-r--r--   1 owner group 1234 Jan 01 00:00 a b.zip\r", true, "a b.zip", 1234, false},
    {"drwxr-xr-x   2 owner group 4096 Jan 01 00:00 sub", true, "sub", 4096, true},
    {"lrwxrwxrwx   1 owner group 4 Jan 01 00:00 l -> x", false, "", 0, false},
    {"01-02-24  10:00AM       <DIR>          folder", true, "folder", 0, true},
    {"01-02-24  10:00AM             77 file.txt", true, "file.txt", 77, false},
    {"-rw-r--r--   1 owner group 12x Jan 01 00:00 bad", false, "", 0, false},
    {"total 12", false, "", 0, false},
    {"-rw-r--r--   1 owner group 5 Jan 01 00:00 ", false, "", 0, false},
  };
  for (const Case &c : cases)
  {
    const char *name = nullptr;
    size_t len = 0;
    uint64_t size = 0;
    bool folder = false;
    // ASSERT stops at the first wrong success flag, because name, len, size and folder are only
    // checked when the parse is expected to succeed.
    ASSERT_EQ(wininet_parse_list_line(c.line, strlen(c.line), name, len, size, folder), c.ok) << c.line;
    if (!c.ok)
      continue;
    EXPECT_EQ(std::string(name, len), c.name) << c.line;
    EXPECT_EQ(size, c.size) << c.line;
    EXPECT_EQ(folder, c.folder) << c.line;
  }
}

TEST(WinInetHandles, WrongHandlesAreRefusedWithTheirError)
{
  // Clearing the last error first makes sure each check sees the error set by the call just made,
  // not one left over.
  SetLastError(0);
  EXPECT_FALSE(InternetCloseHandle(nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FtpSetCurrentDirectoryA(nullptr, "x"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  HINTERNET root = InternetOpenA("test", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  ASSERT_NE(root, nullptr);
  // The handle from InternetOpenA is a root and not a connection, so FTP operations on it are
  // refused with ERROR_INVALID_HANDLE.
  EXPECT_EQ(FtpOpenFileA(root, "x", GENERIC_READ, 0, 0), nullptr) << "a root is no connection";
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(InternetQueryOptionA(root, OSTREL_INTERNET_OPTION_LISTING_CUT, nullptr, nullptr));
  EXPECT_TRUE(InternetCloseHandle(root));
}

// Against the loopback server: each failure answers WinInet's error, and the response text
// names no password.
TEST(WinInetServed, OperationsAnswerWinInetErrors)
{
  LauncherTempDir served;
  mkdir((served / "empty").c_str(), 0755);
  launcher_write_file(served / "a.txt", "0123456789");
  FtpTestServer server(served.path);
  ASSERT_NE(server.port, 0);
  HINTERNET root = InternetOpenA("test", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  // Bounding connect and receive to 2000 ms lets a stalled server fail the test instead of hanging
  // it.
  DWORD ms = 2000;
  ASSERT_TRUE(InternetSetOptionA(root, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof(ms)));
  ASSERT_TRUE(InternetSetOptionA(root, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof(ms)));

  // The server is expected to refuse this named login. Afterwards the stored response text must
  // contain neither the user name nor the password.
  EXPECT_EQ(InternetConnectA(root, "127.0.0.1", (INTERNET_PORT)server.port, "admin", "pw-secret-9", INTERNET_SERVICE_FTP,
              INTERNET_FLAG_PASSIVE, 0),
    nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_LOGIN_FAILURE);
  char text[512];
  DWORD len = sizeof(text), error = 0;
  ASSERT_TRUE(InternetGetLastResponseInfoA(&error, text, &len));
  EXPECT_EQ(error, (DWORD)ERROR_INTERNET_LOGIN_FAILURE);
  EXPECT_EQ(std::string(text).find("pw-secret-9"), std::string::npos) << text;
  EXPECT_EQ(std::string(text).find("admin"), std::string::npos) << text;

  HINTERNET conn = InternetConnectA(root, "127.0.0.1", (INTERNET_PORT)server.port, nullptr, nullptr,
    INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
  ASSERT_NE(conn, nullptr);
  EXPECT_FALSE(FtpSetCurrentDirectoryA(conn, "missing"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_EXTENDED_ERROR);
  ASSERT_TRUE(FtpSetCurrentDirectoryA(conn, "empty"));
  WIN32_FIND_DATAA fd;
  // A null pattern in the empty directory gives no handle and ERROR_NO_MORE_FILES, not a handle
  // with nothing in it.
  EXPECT_EQ(FtpFindFirstFileA(conn, nullptr, &fd, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
  ASSERT_TRUE(FtpSetCurrentDirectoryA(conn, "/"));
  // "*.TXT" must match "a.txt", so matching ignores case. The "empty" folder does not match, so
  // the next call finds nothing more.
  HINTERNET find = FtpFindFirstFileA(conn, "*.TXT", &fd, 0, 0);
  ASSERT_NE(find, nullptr);
  EXPECT_STREQ(fd.cFileName, "a.txt");
  EXPECT_EQ(fd.nFileSizeLow, 10u);
  EXPECT_FALSE(InternetFindNextFileA(find, &fd));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
  InternetCloseHandle(find);

  // DELE is refused with ERROR_NOT_SUPPORTED. REST 4 sets where the next FtpOpenFileA starts: in
  // "0123456789" that is "456789", read as "456", then "789", then n == 0.
  EXPECT_FALSE(FtpCommandA(conn, FALSE, FTP_TRANSFER_TYPE_BINARY, "DELE a.txt", 0, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
  ASSERT_TRUE(FtpCommandA(conn, FALSE, FTP_TRANSFER_TYPE_BINARY, "REST 4", 0, nullptr));
  HINTERNET file = FtpOpenFileA(conn, "a.txt", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
  ASSERT_NE(file, nullptr);
  std::string got;
  char buf[3];
  DWORD n = 0;
  while (InternetReadFile(file, buf, sizeof(buf), &n) && n)
    got.append(buf, n);
  EXPECT_EQ(got, "456789") << "resumed at byte 4, read in pieces of the caller's size";
  InternetCloseHandle(file);

  // Opening a missing file still yields a handle. The failure only appears at the first read, as
  // ERROR_INTERNET_EXTENDED_ERROR.
  file = FtpOpenFileA(conn, "missing.txt", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(InternetReadFile(file, buf, sizeof(buf), &n));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_EXTENDED_ERROR);
  InternetCloseHandle(file);
  InternetCloseHandle(conn);

  // The test expects nothing to listen on loopback port 1, so the connect must fail with
  // ERROR_INTERNET_CANNOT_CONNECT.
  EXPECT_EQ(InternetConnectA(root, "127.0.0.1", 1, nullptr, nullptr, INTERNET_SERVICE_FTP, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_CANNOT_CONNECT);
  InternetCloseHandle(root);
}

// Reads of any size get the file's bytes in order: what one write brings beyond the reader's
// buffer waits (the transfer paused meanwhile) and comes with the next reads.
TEST(WinInetServed, ReadsOfAnySizeGetEveryByteInOrder)
{
  LauncherTempDir served;
  // 3 << 20 is 3,145,728 bytes. Adding i >> 12 shifts the pattern every 4096 bytes, so a repeated
  // or reordered block no longer compares equal.
  std::string data(3u << 20, '\0');
  for (size_t i = 0; i < data.size(); i++)
    data[i] = char((i * 131 + (i >> 12)) & 0xFF);
  launcher_write_file(served / "big.bin", data);
  FtpTestServer server(served.path);
  ASSERT_NE(server.port, 0);
  HINTERNET root = InternetOpenA("test", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  HINTERNET conn = InternetConnectA(root, "127.0.0.1", (INTERNET_PORT)server.port, nullptr, nullptr,
    INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
  ASSERT_NE(conn, nullptr);
  // 4093 divides into neither 4096 nor 3 MiB, so reads end at odd offsets. 1 << 20 takes exactly
  // three full reads before n == 0.
  for (DWORD piece : {4093u, 100000u, 1u << 20})
  {
    HINTERNET file = FtpOpenFileA(conn, "big.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(file, nullptr);
    std::string got;
    std::vector<char> buf(piece);
    DWORD n = 0;
    while (InternetReadFile(file, buf.data(), piece, &n) && n)
    {
      EXPECT_LE(n, piece);
      got.append(buf.data(), n);
    }
    // Comparing with == keeps a failure message to the piece size and byte count instead of
    // printing megabytes of data.
    EXPECT_TRUE(got == data) << "pieces of " << piece << ": " << got.size() << " bytes";
    InternetCloseHandle(file);
  }
  InternetCloseHandle(conn);
  InternetCloseHandle(root);
}
