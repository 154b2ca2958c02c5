// FTP client over WinInet's FTP functions: login, folders, listings and resumable downloads with
// progress.
#include "ftpClient.h"
#include "launcherLog.h"

#include <wininet/ost_wininet.h>
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <atomic>
#include <string>
#include <vector>

// Shared across threads. It is set by cancel_downloads, read by the abort callback and the
// download loop, and stays set until clear_download_cancel.
static std::atomic<int> download_cancel{0};

void cancel_downloads() { download_cancel.exchange(1); }
void clear_download_cancel() { download_cancel.exchange(0); }
bool download_cancel_requested() { return download_cancel.load() != 0; }

static int ftp_abort_requested() { return download_cancel_requested() ? 1 : 0; }

// 1 MiB (1048576 bytes); reads fill this much before each write to disk.
static constexpr size_t FTP_WRITE_BUFFER = 1u << 20;

FtpClient::FtpClient(FtpProgressCallback progress_cb) : progress(progress_cb)
{
  internet = InternetOpenA("Ostrel Smart Game Launcher", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  LAUNCHER_ASSERT(internet);
  InternetAbortCallback abort = ftp_abort_requested;
  InternetSetOptionA(internet, OSTREL_INTERNET_OPTION_ABORT_CALLBACK, &abort, sizeof(abort));
  DWORD limit = (DWORD)MAX_LIST_BYTES;
  InternetSetOptionA(internet, OSTREL_INTERNET_OPTION_LISTING_LIMIT, &limit, sizeof(limit));
  applyTimeouts(internet);
}

FtpClient::~FtpClient()
{
  disconnect();
  InternetCloseHandle(internet);
}

void FtpClient::applyTimeouts(void *handle)
{
  // The stall limit is set in seconds but applied in milliseconds: 30 becomes 30000.
  DWORD connect_ms = (DWORD)connectMs, receive_ms = (DWORD)stallSec * 1000;
  InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connect_ms, sizeof(connect_ms));
  InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive_ms, sizeof(receive_ms));
}

void FtpClient::setTimeouts(int connect_ms, int stall_sec)
{
  connectMs = connect_ms;
  stallSec = stall_sec;
  applyTimeouts(internet);
  // A connection that is already open gets the new limits too.
  if (connection)
    applyTimeouts(connection);
}

// One line naming what failed, the error number and the transfer's own text.
void FtpClient::logFailure(const char *what)
{
  // The error number is read first, before any further call can overwrite it. The server's reply
  // text is shown only when its number matches.
  DWORD code = GetLastError(), error = 0;
  char text[512] = "";
  DWORD len = sizeof(text);
  if (!InternetGetLastResponseInfoA(&error, text, &len) || error != code)
    text[0] = 0;
  launcher_log("FTP %s failed, error #%u%s%s", what, (unsigned)code, *text ? ": " : "", text);
}

// "host", "host:port", "[v6]" or "[v6]:port"; nothing that could change the URL's meaning.
static bool ftp_split_server(const char *server, std::string &host, long &port)
{
  // Examples: "[::1]:2121" gives host "::1" and port 2121; "files" gives port 21; "a:b:c" is
  // refused for its second colon. A port has 1 to 5 digits within 1..65535, so "0" and "99999"
  // both fail.
  std::string s = server ? server : "";
  port = 21;
  size_t colon = std::string::npos;
  if (!s.empty() && s[0] == '[')
  {
    size_t close = s.find(']');
    if (close == std::string::npos)
      return false;
    host = s.substr(0, close + 1);
    if (close + 1 < s.size())
    {
      if (s[close + 1] != ':')
        return false;
      colon = close + 1;
    }
  }
  else
  {
    colon = s.find(':');
    host = s.substr(0, colon);
    if (colon != std::string::npos && s.find(':', colon + 1) != std::string::npos)
      return false;
  }
  if (host.empty() || host.size() > 253)
    return false;
  bool bracketed = host[0] == '[';
  // For a bracketed host the brackets themselves are left out of the character check.
  for (size_t i = bracketed ? 1 : 0; i < host.size() - (bracketed ? 1 : 0); i++)
  {
    char c = host[i];
    if (!(isalnum((unsigned char)c) || c == '.' || c == '-' || c == '_' || (bracketed && c == ':')))
      return false;
  }
  if (bracketed)
  {
    // "[]" has only two characters and is refused.
    if (host.size() < 3)
      return false;
    host = host.substr(1, host.size() - 2);
  }
  if (colon != std::string::npos)
  {
    const char *p = s.c_str() + colon + 1;
    if (!*p || strlen(p) > 5)
      return false;
    port = 0;
    for (; *p; p++)
    {
      if (!isdigit((unsigned char)*p))
        return false;
      port = port * 10 + (*p - '0');
    }
    if (port < 1 || port > 65535)
      return false;
  }
  return true;
}

bool FtpClient::connect(const char *server, const char *user_name, const char *pass)
{
  // An existing connection is closed first. folder is emptied so that paths start again from the
  // login folder.
  if (connection)
    disconnect();
  std::string host;
  long port;
  if (!ftp_split_server(server, host, port))
  {
    launcher_log("bad FTP server name '%s'", server ? server : "");
    return false;
  }
  folder = nullptr;
  // An empty user or password is passed as null. Passive mode is used.
  connection = InternetConnectA(internet, host.c_str(), (INTERNET_PORT)port, user_name && *user_name ? user_name : nullptr,
    pass && *pass ? pass : nullptr, INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
  if (!connection)
  {
    logFailure("login");
    return false;
  }
  return true;
}

void FtpClient::disconnect()
{
  if (connection)
    InternetCloseHandle(connection);
  connection = nullptr;
}

// Joins a folder to the current one, resolving "." and ".." within the login folder's tree.
static bool ftp_join_folder(const char *current, const char *folder, std::string &out)
{
  // ".." removes the last part and fails above the top ("/x/../.." fails). "." and empty parts are
  // dropped. With current "a/b", "../c" gives "a/c". The result has no leading or trailing slash.
  std::vector<std::string> parts;
  bool absolute = folder[0] == '/';
  std::string all = absolute ? std::string(folder) : std::string(current) + "/" + folder;
  size_t i = 0;
  // i runs up to size inclusive so that the part after the last slash is handled; j = size then
  // ends the loop.
  while (i <= all.size())
  {
    size_t j = all.find('/', i);
    if (j == std::string::npos)
      j = all.size();
    std::string part = all.substr(i, j - i);
    if (part == "..")
    {
      if (parts.empty())
        return false;
      parts.pop_back();
    }
    else if (!part.empty() && part != ".")
      parts.push_back(part);
    i = j + 1;
  }
  out.clear();
  for (const std::string &p : parts)
    out += (out.empty() ? "" : "/") + p;
  return true;
}

bool FtpClient::changeFolder(const char *new_folder)
{
  if (!connection || !new_folder)
    return false;
  std::string joined;
  if (!ftp_join_folder(folder.str(), new_folder, joined))
    return false;
  // folder changes only after the server accepts the new path.
  if (!FtpSetCurrentDirectoryA(connection, ("/" + joined).c_str()))
  {
    logFailure("change of folder");
    return false;
  }
  folder = joined.c_str();
  return true;
}

bool FtpClient::listFiles(DynTab<FileInfo> &list, const char *mask)
{
  if (!connection)
    return false;
  WIN32_FIND_DATAA fd;
  HINTERNET find = FtpFindFirstFileA(connection, mask, &fd, 0, 0);
  if (!find)
  {
    // An empty listing is a success that appends nothing. The list is appended to, never cleared.
    if (GetLastError() == ERROR_NO_MORE_FILES)
      return true;
    logFailure("listing");
    return false;
  }
  DWORD cut = 0, len = sizeof(cut);
  if (InternetQueryOptionA(find, OSTREL_INTERNET_OPTION_LISTING_CUT, &cut, &len) && cut)
    launcher_log("FTP listing of '%s' cut at %u bytes", folder.str(), (unsigned)MAX_LIST_BYTES);
  int entries = 0;
  do
  {
    size_t name_len = strlen(fd.cFileName);
    // Folders and refused names are skipped without counting toward MAX_LIST_ENTRIES.
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !ftp_name_is_safe(fd.cFileName, name_len))
      continue;
    if (++entries > MAX_LIST_ENTRIES)
    {
      launcher_log("FTP listing of '%s' cut at %d entries", folder.str(), MAX_LIST_ENTRIES);
      break;
    }
    FileInfo info;
    info.name = fd.cFileName;
    // The size is joined from two 32-bit halves: high 1 with low 5 gives 4294967301.
    info.size = uint64_t(fd.nFileSizeHigh) << 32 | fd.nFileSizeLow;
    list.push_back(info);
  } while (InternetFindNextFileA(find, &fd));
  InternetCloseHandle(find);
  return true;
}

void FtpClient::reportProgress(uint64_t received)
{
  if (!progress)
    return;
  // An expected size of 0 reports 0, and the value is capped at 100. For example, 512 of 2048
  // bytes gives 25. The callback fires only when the percent changes.
  int percent = expectedSize ? (int)(received >= expectedSize ? 100 : received * 100 / expectedSize) : 0;
  if (percent == lastPercent)
    return;
  lastPercent = percent;
  progress(percent);
}

namespace
{
// The local file with the write buffer, which reads fill directly: written when it is full and
// at the end.
struct FtpLocalFile
{
  FILE *file = nullptr;
  std::vector<char> buffer;
  size_t used = 0;
  bool failed = false;

  // failed stays set once a write fails. used is reset even then.
  bool flush()
  {
    if (used && fwrite(buffer.data(), 1, used, file) != used)
      failed = true;
    used = 0;
    return !failed;
  }
};
} // namespace

bool FtpClient::download(const char *server_name, const char *local_path, bool overwrite)
{
  // An existing readable file is left alone and the call returns false when overwrite is off.
  if (!overwrite && access(local_path, R_OK) == 0)
    return false;
  if (!connection)
    return false;
  if (!ftp_name_is_safe(server_name, strlen(server_name)))
  {
    launcher_log("refused FTP file name '%s'", server_name);
    return false;
  }

  DynTab<FileInfo> listed;
  // The size comes from listing the exact name as a mask; the download then needs an entry with
  // exactly that name.
  listFiles(listed, server_name);
  if (download_cancel_requested())
  {
    launcher_log("download of %s cancelled", server_name);
    return false;
  }
  int found = -1;
  for (int i = 0; i < listed.size() && found < 0; i++)
    if (strcmp(listed[i].name.str(), server_name) == 0)
      found = i;
  if (found < 0)
  {
    launcher_log("couldn't open file %s on FTP: not listed", server_name);
    return false;
  }
  expectedSize = listed[found].size;
  // Starting at -1 makes the first report, of 0, always reach the callback.
  lastPercent = -1;

  FtpLocalFile out;
  out.file = fopen(local_path, "wb");
  if (!out.file)
  {
    launcher_log("couldn't create %s", local_path);
    return false;
  }
  out.buffer.resize(FTP_WRITE_BUFFER);
  reportProgress(0);

  uint64_t received = 0;
  bool ok = false, final_failure = false, too_long = false, cancelled = false;
  // This allows up to MAX_RESUMES + 1 attempts. Bytes still held in the buffer already count in
  // received, so REST resumes right after them and the file's order is kept.
  for (int attempt = 0; attempt <= MAX_RESUMES && !ok && !final_failure; attempt++)
  {
    if (attempt > 0)
      launcher_log("download of %s broke at %llu of %llu bytes, resuming", server_name, (unsigned long long)received,
        (unsigned long long)expectedSize);
    char rest[40];
    snprintf(rest, sizeof(rest), "REST %llu", (unsigned long long)received);
    if (received > 0 && !FtpCommandA(connection, FALSE, FTP_TRANSFER_TYPE_BINARY, rest, 0, nullptr))
      break;
    HINTERNET file = FtpOpenFileA(connection, server_name, GENERIC_READ,
      FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PASSIVE, 0);
    if (!file)
    {
      launcher_log("couldn't open file %s on FTP, error #%u", server_name, (unsigned)GetLastError());
      break;
    }
    for (;;)
    {
      // A full buffer is written out before the next read, which then fills its free tail.
      if (out.used == out.buffer.size() && !out.flush())
      {
        final_failure = true;
        break;
      }
      DWORD n = 0;
      if (!InternetReadFile(file, out.buffer.data() + out.used, (DWORD)(out.buffer.size() - out.used), &n))
      {
        DWORD e = GetLastError();
        // A cancel is final. A reset after all the listed bytes counts as success. Timeouts and
        // login or connect errors are final, while other errors let the next attempt resume.
        if (e == ERROR_INTERNET_OPERATION_CANCELLED)
          cancelled = final_failure = true;
        else if (received == expectedSize && e == ERROR_INTERNET_CONNECTION_RESET)
          ok = true; // every byte came before the break
        else
        {
          logFailure("transfer");
          final_failure = e == ERROR_INTERNET_TIMEOUT || e == ERROR_INTERNET_EXTENDED_ERROR ||
                          e == ERROR_INTERNET_LOGIN_FAILURE || e == ERROR_INTERNET_CANNOT_CONNECT;
        }
        break;
      }
      if (n == 0)
      {
        // A short transfer leaves both flags false, so the loop resumes from received.
        ok = received == expectedSize;
        break;
      }
      // A server sending more bytes than were listed ends the download as a failure.
      if (received + n > expectedSize)
      {
        too_long = final_failure = true;
        break;
      }
      out.used += n;
      received += n;
      reportProgress(received);
    }
    InternetCloseHandle(file);
  }
  if (cancelled)
    launcher_log("download of %s cancelled", server_name);
  else if (too_long)
    launcher_log("couldn't read file %s: longer than the listed %llu bytes", server_name, (unsigned long long)expectedSize);
  else if (out.failed)
    launcher_log("couldn't write %s", local_path);
  // The remaining buffer is written only when the transfer succeeded.
  if (ok && !out.flush())
  {
    launcher_log("couldn't write %s", local_path);
    ok = false;
  }
  if (fclose(out.file) != 0)
    ok = false;
  if (!ok)
  {
    if (!too_long && !cancelled)
      launcher_log("couldn't read file %s. %llu of %llu bytes", server_name, (unsigned long long)received,
        (unsigned long long)expectedSize);
    // After any failure the partly written file is deleted.
    remove(local_path);
  }
  return ok;
}

bool ftp_name_is_safe(const char *name, size_t len)
{
  // Refuses empty names, "." and "..". Below, control characters, DEL, both slashes and the colon
  // are refused, so "a:b" fails.
  if (len == 0 || (len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.'))
    return false;
  for (size_t i = 0; i < len; i++)
  {
    unsigned char c = (unsigned char)name[i];
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
      return false;
  }
  return true;
}

bool parse_ftp_list_line(const char *line, size_t len, SimpleString &name, uint64_t &size)
{
  const char *p;
  size_t name_len;
  bool is_folder;
  if (!wininet_parse_list_line(line, len, p, name_len, size, is_folder) || is_folder || !ftp_name_is_safe(p, name_len))
    return false;
  // p is bounded by name_len and not terminated, so the name is first copied with that length.
  std::string s(p, name_len);
  name = s.c_str();
  return true;
}

bool ftp_mask_matches(const char *mask, const char *name) { return wininet_mask_matches(mask, name); }
