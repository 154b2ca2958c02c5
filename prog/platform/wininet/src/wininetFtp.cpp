// WinInet's FTP subset over libcurl: handles, login, folders, listings and pulled file reads.
#include <wininet/ost_wininet.h>
#include <curl/curl.h>
#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <mutex>
#include <string>
#include <vector>

namespace
{
enum HandleKind
{
  // A non-zero start value, so a cleared or unrelated kind is not taken for a handle; the four
  // kinds must stay consecutive, as InternetCloseHandle checks a range.
  KIND_ROOT = 0x494e5231,
  KIND_CONNECTION,
  KIND_FIND,
  KIND_FILE
};

struct InetHandle
{
  int kind;
  explicit InetHandle(int k) : kind(k) {}
  virtual ~InetHandle() { kind = 0; }
};

// Copied from root to connection in InternetConnectA and from connection to file in FtpOpenFileA,
// so an option set later reaches only handles made afterwards.
struct InetSettings
{
  long connectMs = 60000;
  // Seconds under 1 byte/s before a transfer ends, and also the wait allowed for each server
  // reply.
  long stallSec = 60;
  InternetAbortCallback abort = nullptr;
  // 4194304 bytes of listing text at most.
  size_t listingLimit = 4u << 20;
};

struct RootHandle : InetHandle
{
  InetSettings settings;
  RootHandle() : InetHandle(KIND_ROOT) {}
};

struct ConnectionHandle : InetHandle
{
  InetSettings settings;
  std::string base; // "ftp://host:port/"
  std::string user, password;
  std::string folder; // relative to the login folder, "" or "a/b"
  // Set by FtpCommandA's REST and reset to 0 by the next FtpOpenFileA that gets past its setup.
  int64_t resumeFrom = 0;
  // Reused, after a reset, for every blocking operation of this connection.
  CURL *curl = nullptr;
  CURLM *multi = nullptr; // its connection pool keeps the login for the connection's operations
  ConnectionHandle() : InetHandle(KIND_CONNECTION) {}
  ~ConnectionHandle() override
  {
    if (curl)
      curl_easy_cleanup(curl);
    if (multi)
      curl_multi_cleanup(multi);
  }
};

struct FindHandle : InetHandle
{
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
  bool cut = false;
  FindHandle() : InetHandle(KIND_FIND) {}
};

struct FileHandle : InetHandle
{
  CURL *curl = nullptr;
  // Not owned: the destructor only removes the transfer from it, so a file handle must be closed
  // before its connection, whose destructor cleans the multi up.
  CURLM *multi = nullptr; // the connection's
  // The rest of one write that the reading call could not take, handed out from pendingPos
  // on; while it lasts the transfer is paused, so it never holds more than one write.
  std::vector<char> pending;
  size_t pendingPos = 0;
  bool paused = false;
  // Non-null only inside InternetReadFile, while file_write may copy straight into it.
  char *target = nullptr; // the reading call's buffer while it waits
  size_t targetSize = 0, targetUsed = 0;
  bool done = false;
  // The transfer's final code once done is set; CURLE_OK with nothing left means end of file.
  CURLcode result = CURLE_OK;
  InetSettings settings;
  FileHandle() : InetHandle(KIND_FILE) {}
  ~FileHandle() override
  {
    if (multi && curl)
      curl_multi_remove_handle(multi, curl);
    if (curl)
      curl_easy_cleanup(curl);
  }
};

// Per thread, like GetLastError, so one thread's failure text is never replaced by another's.
thread_local std::string last_response;
thread_local DWORD last_response_error = 0;

template <class T>
T *handle_as(HINTERNET h, int kind)
{
  InetHandle *p = (InetHandle *)h;
  if (!p || p->kind != kind)
  {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return (T *)p;
}

void global_init()
{
  static std::once_flag once;
  // libcurl's global setup runs once, however many root handles are opened.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

DWORD map_error(CURLcode rc)
{
  // Server refusals become EXTENDED_ERROR with the detail in the response text, TLS problems
  // SEC_INVALID_CERT, broken transfers CONNECTION_RESET, and anything unlisted INTERNAL_ERROR.
  switch (rc)
  {
    case CURLE_OK: return ERROR_SUCCESS;
    case CURLE_COULDNT_RESOLVE_HOST: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_LOGIN_DENIED: return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_QUOTE_ERROR: return ERROR_INTERNET_EXTENDED_ERROR;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED: return ERROR_INTERNET_SEC_INVALID_CERT;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT: return ERROR_INTERNET_CONNECTION_RESET;
    default: return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// Records the failure for GetLastError and InternetGetLastResponseInfoA.
void fail_with(CURLcode rc, const char *url, const char *detail)
{
  DWORD e = map_error(rc);
  last_response_error = e;
  // The libcurl error buffer's text is preferred; an empty one falls back to the generic text for
  // the code.
  last_response = std::string(url) + ": " + (detail && *detail ? detail : curl_easy_strerror(rc));
  SetLastError(e);
}

int transfer_info(void *settings, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
  InternetAbortCallback abort = ((InetSettings *)settings)->abort;
  // A non-zero answer makes libcurl stop the transfer with CURLE_ABORTED_BY_CALLBACK.
  return abort && abort() ? 1 : 0;
}

// Folder parts and file names escaped, so a name can't add commands or change the host.
bool append_escaped(CURL *curl, std::string &url, const std::string &path)
{
  size_t i = 0;
  // Each part between slashes is escaped alone and the slashes are kept, e.g. a b/c.txt becomes
  // a%20b/c.txt; a trailing slash is kept too, which makes libcurl treat the URL as a folder.
  while (i <= path.size())
  {
    size_t slash = path.find('/', i);
    size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > i)
    {
      char *e = curl_easy_escape(curl, path.data() + i, (int)(end - i));
      if (!e)
        return false;
      url += e;
      curl_free(e);
    }
    if (slash == std::string::npos)
      break;
    url += '/';
    i = slash + 1;
  }
  return true;
}

void set_common(CURL *c, const std::string &url, ConnectionHandle *conn, InetSettings *settings, char *errbuf)
{
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its time-outs, which matters with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
  // TLS when the server offers it, plain FTP otherwise.
  curl_easy_setopt(c, CURLOPT_USE_SSL, (long)CURLUSESSL_TRY);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, settings->connectMs);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, settings->stallSec);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, settings->stallSec);
  if (!conn->user.empty())
  {
    curl_easy_setopt(c, CURLOPT_USERNAME, conn->user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, conn->password.c_str());
  }
  // Progress must be on for the abort callback to be called.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, transfer_info);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, settings);
  // Cleared so that an empty buffer after a failure means libcurl gave no detail.
  errbuf[0] = 0;
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
}

struct TextSink
{
  std::string text;
  size_t limit = 0;
  bool cut = false;
};

size_t text_write(char *data, size_t size, size_t count, void *user)
{
  TextSink *t = (TextSink *)user;
  size_t n = size * count;
  // Takes bytes up to the limit, then answers 0, which libcurl treats as a write failure and stops
  // the listing; perform turns that into success when cut is set.
  if (t->text.size() + n > t->limit)
  {
    t->text.append(data, t->limit - t->text.size());
    t->cut = true;
    return 0;
  }
  t->text.append(data, n);
  return n;
}

size_t discard_write(char *, size_t size, size_t count, void *) { return size * count; }

// Until one of libcurl's sockets is ready or its own next time-out is due. curl_multi_wait, not
// curl_multi_poll: this libcurl's poll leaves out the socket of an FTP data connection being
// opened and so sleeps its whole time-out before every transfer.
void wait_for_curl(CURLM *multi)
{
  long ms = -1;
  curl_multi_timeout(multi, &ms);
  // Zero means libcurl has work due now.
  if (ms == 0)
    return;
  // No time-out of its own: libcurl waits on its sockets alone (a bound keeps a lost wake-up short).
  int numfds = 0;
  curl_multi_wait(multi, nullptr, 0, ms < 0 || ms > INT_MAX ? 1000 : (int)ms, &numfds);
}

// One blocking operation on the connection's own handle: a check of the path (no body), or the
// listing of a folder into the sink.
bool perform(ConnectionHandle *conn, const std::string &path, TextSink *listing)
{
  CURL *c = conn->curl;
  std::string url = conn->base;
  if (!append_escaped(c, url, path))
  {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return false;
  }
  char errbuf[CURL_ERROR_SIZE];
  // Clears every option of the previous operation, such as NOBODY or the write target.
  curl_easy_reset(c);
  set_common(c, url, conn, &conn->settings, errbuf);
  curl_easy_setopt(c, CURLOPT_NOBODY, listing ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, listing ? text_write : discard_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, listing);
  // Kept if the handle cannot be added or the multi fails, so those cases report a broken
  // connection.
  CURLcode rc = CURLE_RECV_ERROR;
  if (curl_multi_add_handle(conn->multi, c) == CURLM_OK)
  {
    for (bool done = false; !done;)
    {
      int running = 0;
      if (curl_multi_perform(conn->multi, &running) != CURLM_OK)
        break;
      int left = 0;
      while (CURLMsg *m = curl_multi_info_read(conn->multi, &left))
        if (m->msg == CURLMSG_DONE && m->easy_handle == c)
        {
          rc = m->data.result;
          done = true;
        }
      if (!done)
        wait_for_curl(conn->multi);
    }
    // Removed after every run so the easy handle can be reset and added again; the multi keeps the
    // logged-in connection.
    curl_multi_remove_handle(conn->multi, c);
  }
  // A listing cut at the limit stops with a write error, but the text read so far is still used.
  if (rc == CURLE_WRITE_ERROR && listing && listing->cut)
    return true;
  if (rc != CURLE_OK)
  {
    fail_with(rc, url.c_str(), errbuf);
    return false;
  }
  return true;
}

// The login folder is the empty path; any other folder gets a trailing slash so the URL names a
// folder, e.g. a/b becomes a/b/.
std::string folder_path(const std::string &folder) { return folder.empty() ? std::string() : folder + "/"; }

// Straight into the waiting reader's buffer; the rest of the write waits for the next read. A
// write that comes while a rest still waits pauses the transfer (libcurl keeps that write and
// hands it again when the reader resumes the transfer).
size_t file_write(char *data, size_t size, size_t count, void *user)
{
  FileHandle *f = (FileHandle *)user;
  size_t n = size * count;
  // Pausing makes libcurl keep this write and hand it again on resume, so pending never holds more
  // than one write.
  if (f->pendingPos < f->pending.size())
  {
    f->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  size_t direct = 0;
  if (f->target)
  {
    direct = f->targetSize - f->targetUsed;
    if (direct > n)
      direct = n;
    memcpy(f->target + f->targetUsed, data, direct);
    f->targetUsed += direct;
  }
  // E.g. a 1000-byte read and a 4096-byte write copy 1000 bytes now and keep 3096 in pending; with
  // no reader waiting, all of it is kept.
  f->pending.assign(data + direct, data + n);
  f->pendingPos = 0;
  return n;
}

// Hands out what waits from an earlier write; false when nothing does.
bool take_pending(FileHandle *f, LPVOID buffer, DWORD to_read, LPDWORD read)
{
  size_t avail = f->pending.size() - f->pendingPos;
  if (!avail)
    return false;
  size_t n = avail < to_read ? avail : to_read;
  memcpy(buffer, f->pending.data() + f->pendingPos, n);
  f->pendingPos += n;
  *read = (DWORD)n;
  return true;
}

int fold(char c) { return tolower((unsigned char)c); }

bool next_word(const char *&p, const char *end, const char *&word, size_t &len)
{
  while (p < end && (*p == ' ' || *p == '\t'))
    p++;
  if (p >= end)
    return false;
  word = p;
  while (p < end && *p != ' ' && *p != '\t')
    p++;
  len = size_t(p - word);
  return true;
}

bool parse_size(const char *p, size_t len, uint64_t &size)
{
  // At most 19 digits, which always fits in 64 bits.
  if (len == 0 || len > 19)
    return false;
  size = 0;
  for (size_t i = 0; i < len; i++)
  {
    if (!isdigit((unsigned char)p[i]))
      return false;
    size = size * 10 + (uint64_t)(p[i] - '0');
  }
  return true;
}
} // namespace

bool wininet_parse_list_line(const char *line, size_t len, const char *&name, size_t &name_len, uint64_t &size,
  bool &is_folder)
{
  // A CRLF line's carriage return is not part of the name.
  if (len && line[len - 1] == '\r')
    len--;
  const char *p = line, *end = line + len;
  const char *w[8];
  size_t wl[8];
  if (!next_word(p, end, w[0], wl[0]))
    return false;
  // The Unix form starts with a 10-character mode whose first letter is a file type; anything else
  // is tried as DOS.
  bool unix_form = strchr("-dlcbps", w[0][0]) && wl[0] == 10;
  // Unix has mode, links, owner, group, size and three more words before the name; DOS has date,
  // time and size.
  int need = unix_form ? 8 : 3;
  for (int words = 1; words < need; words++)
    if (!next_word(p, end, w[words], wl[words]))
      return false;
  size = 0;
  if (unix_form)
  {
    // Links, devices, pipes and sockets give no entry.
    if (w[0][0] != '-' && w[0][0] != 'd')
      return false;
    is_folder = w[0][0] == 'd';
    if (!parse_size(w[4], wl[4], size))
      return false;
  }
  else
  {
    // DOS form: date, time, size or "<DIR>", name.
    if (!isdigit((unsigned char)w[0][0]) || !isdigit((unsigned char)w[1][0]))
      return false;
    is_folder = wl[2] == 5 && !memcmp(w[2], "<DIR>", 5);
    if (!is_folder && !parse_size(w[2], wl[2], size))
      return false;
  }
  // The name is the rest of the line after one separator run; it may hold blanks.
  while (p < end && (*p == ' ' || *p == '\t'))
    p++;
  name = p;
  name_len = size_t(end - p);
  // A line with nothing after its last field gives no entry.
  return name_len > 0;
}

bool wininet_mask_matches(const char *mask, const char *name)
{
  // Greedy match with backtracking to the last '*': on a mismatch the star takes one more
  // character of the name and matching restarts after it, e.g. *.txt against a.b.TXT succeeds once
  // the star holds a.b.
  const char *star = nullptr, *resume = nullptr;
  while (*name)
  {
    if (*mask == '*')
    {
      star = mask++;
      resume = name;
    }
    else if (*mask == '?' || (*mask && fold(*mask) == fold(*name)))
    {
      mask++;
      name++;
    }
    else if (star)
    {
      mask = star + 1;
      name = ++resume;
    }
    else
      return false;
  }
  // Trailing stars match the empty rest of the name.
  while (*mask == '*')
    mask++;
  return *mask == 0;
}

HINTERNET InternetOpenA(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD)
{
  global_init();
  return new RootHandle;
}

HINTERNET InternetConnectA(HINTERNET internet, LPCSTR server, INTERNET_PORT port, LPCSTR user, LPCSTR password,
  DWORD service, DWORD, DWORD_PTR)
{
  RootHandle *root = handle_as<RootHandle>(internet, KIND_ROOT);
  if (!root)
    return nullptr;
  if (service != INTERNET_SERVICE_FTP || !server || !*server)
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ConnectionHandle *conn = new ConnectionHandle;
  conn->settings = root->settings;
  // Any colon marks an IPv6 address, which the URL must bracket.
  bool v6 = strchr(server, ':') != nullptr;
  std::string host = v6 ? std::string("[") + server + "]" : std::string(server);
  conn->base = "ftp://" + host + ":" + std::to_string(port ? (unsigned)port : 21u) + "/";
  conn->user = user ? user : "";
  conn->password = password ? password : "";
  conn->curl = curl_easy_init();
  conn->multi = curl_multi_init();
  // The empty-path check logs in at once, so a bad server or login fails here rather than at the
  // first operation.
  if (!conn->curl || !conn->multi || !perform(conn, "", nullptr))
  {
    // If a libcurl handle could not be made there is no recorded error, so out-of-memory is
    // reported.
    DWORD e = conn->curl && conn->multi ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    delete conn;
    SetLastError(e);
    return nullptr;
  }
  return conn;
}

BOOL InternetCloseHandle(HINTERNET handle)
{
  InetHandle *h = (InetHandle *)handle;
  if (!h || h->kind < KIND_ROOT || h->kind > KIND_FILE)
  {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete h;
  return TRUE;
}

static InetSettings *settings_of(HINTERNET handle)
{
  InetHandle *h = (InetHandle *)handle;
  if (!h)
    return nullptr;
  if (h->kind == KIND_ROOT)
    return &((RootHandle *)h)->settings;
  if (h->kind == KIND_CONNECTION)
    return &((ConnectionHandle *)h)->settings;
  return nullptr;
}

BOOL InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length)
{
  InetSettings *s = settings_of(handle);
  if (!s || !buffer)
  {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD value = 0;
  // The value is read only when length is exactly 4 bytes; otherwise the numeric options take 0.
  if (length == sizeof(DWORD))
    memcpy(&value, buffer, sizeof(value));
  switch (option)
  {
    case INTERNET_OPTION_CONNECT_TIMEOUT: s->connectMs = value; return TRUE;
    // Milliseconds to whole seconds, at least 1, e.g. 2500 gives 2 and 500 gives 1.
    case INTERNET_OPTION_RECEIVE_TIMEOUT: s->stallSec = value < 1000 ? 1 : value / 1000; return TRUE;
    case OSTREL_INTERNET_OPTION_LISTING_LIMIT: s->listingLimit = value; return TRUE;
    case OSTREL_INTERNET_OPTION_ABORT_CALLBACK:
      // The buffer holds the function pointer itself, so length must be a pointer's size.
      if (length != sizeof(InternetAbortCallback))
        break;
      memcpy(&s->abort, buffer, sizeof(s->abort));
      return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length)
{
  FindHandle *f = handle_as<FindHandle>(handle, KIND_FIND);
  if (!f || option != OSTREL_INTERNET_OPTION_LISTING_CUT || !buffer || !length || *length < sizeof(DWORD))
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD cut = f->cut ? 1 : 0;
  memcpy(buffer, &cut, sizeof(cut));
  *length = sizeof(DWORD);
  return TRUE;
}

BOOL InternetGetLastResponseInfoA(LPDWORD error, LPSTR buffer, LPDWORD length)
{
  if (error)
    *error = last_response_error;
  if (!length)
    return FALSE;
  // The length must leave room for the terminator; on failure it is set to the size needed with
  // it, e.g. 10 characters need 11, while success answers the length without it.
  if (!buffer || *length <= last_response.size())
  {
    *length = (DWORD)last_response.size() + 1;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(buffer, last_response.c_str(), last_response.size() + 1);
  *length = (DWORD)last_response.size();
  return TRUE;
}

BOOL FtpSetCurrentDirectoryA(HINTERNET connection, LPCSTR folder)
{
  ConnectionHandle *conn = handle_as<ConnectionHandle>(connection, KIND_CONNECTION);
  if (!conn || !folder)
    return FALSE;
  std::string path = folder;
  // A leading slash starts from the login folder; otherwise the path is added to the current
  // folder, and an empty one means the login folder.
  if (!path.empty() && path[0] == '/')
    path.erase(0, 1);
  else if (!conn->folder.empty() && !path.empty())
    path = conn->folder + "/" + path;
  // Trailing slashes are dropped so folder keeps the a/b form, e.g. current a and argument b/ give
  // a/b.
  while (!path.empty() && path.back() == '/')
    path.pop_back();
  // The folder is checked on the server before it is taken.
  if (!perform(conn, folder_path(path), nullptr))
    return FALSE;
  conn->folder = path;
  return TRUE;
}

HINTERNET FtpFindFirstFileA(HINTERNET connection, LPCSTR search, LPWIN32_FIND_DATAA data, DWORD, DWORD_PTR)
{
  ConnectionHandle *conn = handle_as<ConnectionHandle>(connection, KIND_CONNECTION);
  if (!conn)
    return nullptr;
  TextSink sink;
  sink.limit = conn->settings.listingLimit;
  if (!perform(conn, folder_path(conn->folder), &sink))
    return nullptr;
  FindHandle *find = new FindHandle;
  find->cut = sink.cut;
  std::string &text = sink.text;
  // A cut listing may end in a partial line, which is dropped along with everything after the last
  // newline.
  if (sink.cut)
  {
    size_t end = text.rfind('\n');
    text.resize(end == std::string::npos ? 0 : end + 1);
  }
  size_t pos = 0;
  while (pos < text.size())
  {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos)
      end = text.size();
    const char *name;
    size_t name_len;
    uint64_t size;
    bool folder;
    // The name must leave room for the terminator in cFileName and hold no NUL; fd is zeroed, so
    // the copy ends terminated.
    if (wininet_parse_list_line(text.data() + pos, end - pos, name, name_len, size, folder) && name_len < MAX_PATH &&
        !memchr(name, 0, name_len))
    {
      WIN32_FIND_DATAA fd;
      memset(&fd, 0, sizeof(fd));
      memcpy(fd.cFileName, name, name_len);
      fd.dwFileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
      fd.nFileSizeLow = (DWORD)size;
      fd.nFileSizeHigh = (DWORD)(size >> 32);
      if (!search || wininet_mask_matches(search, fd.cFileName))
        find->entries.push_back(fd);
    }
    pos = end + 1;
  }
  if (find->entries.empty())
  {
    delete find;
    SetLastError(ERROR_NO_MORE_FILES);
    return nullptr;
  }
  if (data)
    *data = find->entries[0];
  // The first entry is already handed out; InternetFindNextFileA goes on from the second.
  find->next = 1;
  return find;
}

BOOL InternetFindNextFileA(HINTERNET handle, LPVOID data)
{
  FindHandle *find = handle_as<FindHandle>(handle, KIND_FIND);
  if (!find)
    return FALSE;
  if (find->next >= find->entries.size())
  {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  if (data)
    memcpy(data, &find->entries[find->next], sizeof(WIN32_FIND_DATAA));
  find->next++;
  return TRUE;
}

BOOL FtpCommandA(HINTERNET connection, BOOL, DWORD, LPCSTR command, DWORD_PTR, HINTERNET *command_handle)
{
  ConnectionHandle *conn = handle_as<ConnectionHandle>(connection, KIND_CONNECTION);
  if (!conn)
    return FALSE;
  if (command_handle)
    *command_handle = nullptr;
  long long from = -1;
  char tail = 0;
  // %c matches only when something follows the number, so a count of exactly 1 means a bare
  // number, e.g. REST 100 is taken but REST 100x or a trailing blank is not.
  if (command && sscanf(command, "REST %lld%c", &from, &tail) == 1 && from >= 0)
  {
    conn->resumeFrom = from;
    return TRUE;
  }
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

HINTERNET FtpOpenFileA(HINTERNET connection, LPCSTR name, DWORD access, DWORD, DWORD_PTR)
{
  ConnectionHandle *conn = handle_as<ConnectionHandle>(connection, KIND_CONNECTION);
  if (!conn)
    return nullptr;
  if (!name || !*name || access != GENERIC_READ)
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  FileHandle *f = new FileHandle;
  f->settings = conn->settings;
  f->curl = curl_easy_init();
  f->multi = conn->multi;
  std::string url = conn->base;
  if (!f->curl || !f->multi || !append_escaped(f->curl, url, folder_path(conn->folder) + name))
  {
    delete f;
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return nullptr;
  }
  // Set by set_common and then detached, since this transfer runs in later calls; its failures
  // fall back to libcurl's generic text.
  static thread_local char errbuf[CURL_ERROR_SIZE];
  set_common(f->curl, url, conn, &f->settings, errbuf);
  curl_easy_setopt(f->curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(f->curl, CURLOPT_WRITEFUNCTION, file_write);
  curl_easy_setopt(f->curl, CURLOPT_WRITEDATA, f);
  // Lets single writes of up to 256 KiB reach file_write.
  curl_easy_setopt(f->curl, CURLOPT_BUFFERSIZE, 256L * 1024);
  if (conn->resumeFrom > 0)
  {
    curl_easy_setopt(f->curl, CURLOPT_RESUME_FROM_LARGE, (curl_off_t)conn->resumeFrom);
    // A resumed transfer goes on a new connection instead of the pooled one.
    curl_easy_setopt(f->curl, CURLOPT_FRESH_CONNECT, 1L);
  }
  conn->resumeFrom = 0;
  // Nothing moves yet; the transfer advances only inside InternetReadFile.
  curl_multi_add_handle(f->multi, f->curl);
  return f;
}

BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD to_read, LPDWORD read)
{
  FileHandle *f = handle_as<FileHandle>(file, KIND_FILE);
  if (!f || !read)
    return FALSE;
  *read = 0;
  // Every read is a transfer callback too: bytes already received are not handed out after an abort.
  if (transfer_info(&f->settings, 0, 0, 0, 0))
  {
    fail_with(CURLE_ABORTED_BY_CALLBACK, "", nullptr);
    return FALSE;
  }
  // Bytes left from an earlier write go out first, without driving the transfer.
  if (take_pending(f, buffer, to_read, read))
    return TRUE;
  f->target = (char *)buffer;
  f->targetSize = to_read;
  f->targetUsed = 0;
  // Resuming may call file_write at once, so target must be set before it.
  if (f->paused)
  {
    f->paused = false;
    curl_easy_pause(f->curl, CURLPAUSE_CONT); // the held write may land in the buffer at once
  }
  // Drives the transfer until this read got bytes, a write left bytes waiting, or the transfer
  // ended.
  while (f->targetUsed == 0 && f->pendingPos == f->pending.size() && !f->done)
  {
    int running = 0;
    if (curl_multi_perform(f->multi, &running) != CURLM_OK)
    {
      f->done = true;
      f->result = CURLE_RECV_ERROR;
      break;
    }
    int left = 0;
    while (CURLMsg *m = curl_multi_info_read(f->multi, &left))
      if (m->msg == CURLMSG_DONE && m->easy_handle == f->curl)
      {
        f->done = true;
        f->result = m->data.result;
      }
    if (f->targetUsed == 0 && f->pendingPos == f->pending.size() && !f->done)
      wait_for_curl(f->multi);
  }
  f->target = nullptr;
  // Bytes received are handed out before any failure; the failure is reported by a later read.
  if (f->targetUsed)
  {
    *read = (DWORD)f->targetUsed;
    return TRUE;
  }
  if (take_pending(f, buffer, to_read, read))
    return TRUE;
  if (f->result != CURLE_OK)
  {
    char *url = nullptr;
    curl_easy_getinfo(f->curl, CURLINFO_EFFECTIVE_URL, &url);
    fail_with(f->result, url ? url : "", nullptr);
    return FALSE;
  }
  // Done with CURLE_OK and nothing left: end of file, with read at 0.
  return TRUE;
}
