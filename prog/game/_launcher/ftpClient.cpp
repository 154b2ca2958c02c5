// FTP client over libcurl: login, folders, listings and resumable downloads with progress.
#include "ftpClient.h"
#include "launcherLog.h"

#include <curl/curl.h>
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <atomic>
#include <mutex>
#include <vector>

static std::atomic<int> download_cancel{0};

void cancel_downloads() { download_cancel.exchange(1); }
void clear_download_cancel() { download_cancel.exchange(0); }
bool download_cancel_requested() { return download_cancel.load() != 0; }

static constexpr size_t FTP_WRITE_BUFFER = 1u << 20;

struct FtpClient::Transfer
{
  FtpClient *client = nullptr;
  std::string *text = nullptr; // listing
  size_t textLimit = 0;
  bool textCut = false;
  FILE *file = nullptr; // download
  std::vector<char> buffer;
  bool writeFailed = false;
  bool tooLong = false;
  uint64_t received = 0;
  uint64_t limit = 0;
  CURLcode lastCode = CURLE_OK;

  bool flush()
  {
    if (buffer.empty())
      return true;
    if (fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size())
      writeFailed = true;
    buffer.clear();
    return !writeFailed;
  }
};

size_t ftp_client_write(char *data, size_t size, size_t count, void *user)
{
  FtpClient::Transfer *t = (FtpClient::Transfer *)user;
  size_t n = size * count;
  if (t->text)
  {
    if (t->text->size() + n > t->textLimit)
    {
      t->text->append(data, t->textLimit - t->text->size());
      t->textCut = true;
      return 0;
    }
    t->text->append(data, n);
    return n;
  }
  if (t->received + n > t->limit)
  {
    t->tooLong = true;
    return 0;
  }
  if (t->buffer.size() + n > FTP_WRITE_BUFFER && !t->flush())
    return 0;
  t->buffer.insert(t->buffer.end(), data, data + n);
  t->received += n;
  t->client->reportProgress(t->received);
  return n;
}

static int ftp_transfer_info(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
  return download_cancel_requested() ? 1 : 0;
}

static void ftp_global_init()
{
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

FtpClient::FtpClient(FtpProgressCallback progress_cb) : progress(progress_cb) { ftp_global_init(); }

FtpClient::~FtpClient() { disconnect(); }

void FtpClient::setTimeouts(int connect_ms, int stall_sec)
{
  connectMs = connect_ms;
  stallSec = stall_sec;
}

// "host", "host:port", "[v6]" or "[v6]:port"; nothing that could change the URL's meaning.
static bool ftp_split_server(const char *server, std::string &host, long &port)
{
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
  for (size_t i = bracketed ? 1 : 0; i < host.size() - (bracketed ? 1 : 0); i++)
  {
    char c = host[i];
    if (!(isalnum((unsigned char)c) || c == '.' || c == '-' || c == '_' || (bracketed && c == ':')))
      return false;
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
  if (curl)
    disconnect();
  std::string host;
  long port;
  if (!ftp_split_server(server, host, port))
  {
    launcher_log("bad FTP server name '%s'", server ? server : "");
    return false;
  }
  char url[300];
  snprintf(url, sizeof(url), "ftp://%s:%ld/", host.c_str(), port);
  baseUrl = url;
  user = user_name && *user_name ? user_name : nullptr;
  password = pass && *pass ? pass : nullptr;
  folder = nullptr;
  curl = curl_easy_init();
  if (!curl)
    return false;
  Transfer t;
  t.client = this;
  if (!perform("", &t, false, 0))
  {
    disconnect();
    return false;
  }
  return true;
}

void FtpClient::disconnect()
{
  if (curl)
    curl_easy_cleanup((CURL *)curl);
  curl = nullptr;
}

// Folder parts and file names are escaped, so a name can't add commands or change the host.
static bool ftp_append_escaped(CURL *curl, std::string &url, const char *path)
{
  const char *p = path;
  while (*p)
  {
    const char *slash = strchr(p, '/');
    size_t len = slash ? size_t(slash - p) : strlen(p);
    if (len)
    {
      char *e = curl_easy_escape(curl, p, (int)len);
      if (!e)
        return false;
      url += e;
      curl_free(e);
    }
    if (!slash)
      break;
    url += '/';
    p = slash + 1;
  }
  return true;
}

bool FtpClient::perform(const char *url_path, Transfer *t, bool body, int64_t resume_from)
{
  CURL *c = (CURL *)curl;
  std::string url = baseUrl.str();
  if (!ftp_append_escaped(c, url, url_path))
    return false;
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(c, CURLOPT_USE_SSL, (long)CURLUSESSL_TRY);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, (long)connectMs);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, (long)stallSec);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, (long)stallSec);
  if (!user.empty())
  {
    curl_easy_setopt(c, CURLOPT_USERNAME, user.str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.str());
  }
  curl_easy_setopt(c, CURLOPT_NOBODY, body ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, ftp_client_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, ftp_transfer_info);
  if (resume_from > 0)
  {
    curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, (curl_off_t)resume_from);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  }
  CURLcode rc = curl_easy_perform(c);
  t->lastCode = rc;
  if (rc != CURLE_OK && rc != CURLE_WRITE_ERROR && rc != CURLE_ABORTED_BY_CALLBACK)
    launcher_log("FTP %s: %s", url.c_str(), curl_easy_strerror(rc));
  return rc == CURLE_OK;
}

// Joins a folder to the current one, resolving "." and ".." within the login folder's tree.
static bool ftp_join_folder(const char *current, const char *folder, std::string &out)
{
  std::vector<std::string> parts;
  bool absolute = folder[0] == '/';
  std::string all = absolute ? std::string(folder) : std::string(current) + "/" + folder;
  size_t i = 0;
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
  if (!curl || !new_folder)
    return false;
  std::string joined;
  if (!ftp_join_folder(folder.str(), new_folder, joined))
    return false;
  Transfer t;
  t.client = this;
  if (!perform(joined.empty() ? "" : (joined + "/").c_str(), &t, false, 0))
    return false;
  folder = joined.c_str();
  return true;
}

bool FtpClient::fetchListing(std::string &text)
{
  Transfer t;
  t.client = this;
  t.text = &text;
  t.textLimit = MAX_LIST_BYTES;
  std::string path = folder.str();
  if (!path.empty())
    path += "/";
  bool ok = perform(path.c_str(), &t, true, 0);
  if (t.textCut)
  {
    launcher_log("FTP listing of '%s' cut at %u bytes", folder.str(), (unsigned)MAX_LIST_BYTES);
    size_t end = text.rfind('\n');
    text.resize(end == std::string::npos ? 0 : end + 1);
    return true;
  }
  return ok;
}

bool FtpClient::listFiles(DynTab<FileInfo> &list, const char *mask)
{
  if (!curl)
    return false;
  std::string text;
  if (!fetchListing(text))
    return false;
  int entries = 0;
  size_t pos = 0;
  while (pos < text.size())
  {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos)
      end = text.size();
    FileInfo info;
    if (parse_ftp_list_line(text.data() + pos, end - pos, info.name, info.size))
    {
      if (++entries > MAX_LIST_ENTRIES)
      {
        launcher_log("FTP listing of '%s' cut at %d entries", folder.str(), MAX_LIST_ENTRIES);
        break;
      }
      if (!mask || ftp_mask_matches(mask, info.name.str()))
        list.push_back(info);
    }
    pos = end + 1;
  }
  return true;
}

void FtpClient::reportProgress(uint64_t received)
{
  if (!progress)
    return;
  int percent = expectedSize ? (int)(received >= expectedSize ? 100 : received * 100 / expectedSize) : 0;
  if (percent == lastPercent)
    return;
  lastPercent = percent;
  progress(percent);
}

bool FtpClient::download(const char *server_name, const char *local_path, bool overwrite)
{
  if (!overwrite && access(local_path, R_OK) == 0)
    return false;
  if (!curl)
    return false;
  if (!ftp_name_is_safe(server_name, strlen(server_name)))
  {
    launcher_log("refused FTP file name '%s'", server_name);
    return false;
  }

  DynTab<FileInfo> listed;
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
  lastPercent = -1;

  FILE *f = fopen(local_path, "wb");
  if (!f)
  {
    launcher_log("couldn't create %s", local_path);
    return false;
  }
  Transfer t;
  t.client = this;
  t.file = f;
  t.limit = expectedSize;
  t.buffer.reserve(FTP_WRITE_BUFFER);
  reportProgress(0);

  std::string path = folder.str();
  path += (path.empty() ? "" : "/") + std::string(server_name);
  bool ok = false;
  for (int attempt = 0; attempt <= MAX_RESUMES; attempt++)
  {
    bool done = perform(path.c_str(), &t, true, (int64_t)t.received);
    if (t.lastCode == CURLE_ABORTED_BY_CALLBACK)
    {
      launcher_log("download of %s cancelled", server_name);
      break;
    }
    if (t.writeFailed)
    {
      launcher_log("couldn't write %s", local_path);
      break;
    }
    if (t.tooLong)
    {
      launcher_log("couldn't read file %s: longer than the listed %llu bytes", server_name,
        (unsigned long long)expectedSize);
      break;
    }
    if (t.received == expectedSize && (done || t.lastCode == CURLE_PARTIAL_FILE))
    {
      ok = true;
      break;
    }
    if (t.lastCode == CURLE_OPERATION_TIMEDOUT || t.lastCode == CURLE_REMOTE_FILE_NOT_FOUND ||
        t.lastCode == CURLE_LOGIN_DENIED || t.lastCode == CURLE_COULDNT_CONNECT)
      break;
    if (attempt < MAX_RESUMES)
      launcher_log("download of %s broke at %llu of %llu bytes, resuming", server_name,
        (unsigned long long)t.received, (unsigned long long)expectedSize);
  }
  if (ok && !t.flush())
    ok = false;
  if (fclose(f) != 0)
    ok = false;
  if (!ok)
  {
    if (!t.tooLong && t.lastCode != CURLE_ABORTED_BY_CALLBACK)
      launcher_log("couldn't read file %s. %llu of %llu bytes", server_name, (unsigned long long)t.received,
        (unsigned long long)expectedSize);
    remove(local_path);
  }
  return ok;
}

bool ftp_name_is_safe(const char *name, size_t len)
{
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

static bool ftp_parse_size(const char *p, size_t len, uint64_t &size)
{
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

// Splits off the next blank-separated word; answers false at the end of the line.
static bool ftp_next_word(const char *&p, const char *end, const char *&word, size_t &len)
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

bool parse_ftp_list_line(const char *line, size_t len, SimpleString &name, uint64_t &size)
{
  if (len && line[len - 1] == '\r')
    len--;
  const char *p = line, *end = line + len;
  const char *w[8];
  size_t wl[8];
  int words = 0;
  if (!ftp_next_word(p, end, w[0], wl[0]))
    return false;
  words = 1;
  bool unix_form = strchr("-dlcbps", w[0][0]) && wl[0] == 10;
  int need = unix_form ? 8 : 3;
  for (; words < need; words++)
    if (!ftp_next_word(p, end, w[words], wl[words]))
      return false;
  const char *size_word = unix_form ? w[4] : w[2];
  size_t size_len = unix_form ? wl[4] : wl[2];
  if (unix_form && w[0][0] != '-')
    return false;
  if (!unix_form)
  {
    // DOS form: date, time, size or "<DIR>", name.
    if (!isdigit((unsigned char)w[0][0]) || !isdigit((unsigned char)w[1][0]))
      return false;
  }
  if (!ftp_parse_size(size_word, size_len, size))
    return false;
  // The name is the rest of the line after one separator run; it may hold blanks.
  while (p < end && (*p == ' ' || *p == '\t'))
    p++;
  size_t name_len = size_t(end - p);
  if (!ftp_name_is_safe(p, name_len))
    return false;
  std::string s(p, name_len);
  name = s.c_str();
  return true;
}

static int ftp_fold(char c) { return tolower((unsigned char)c); }

bool ftp_mask_matches(const char *mask, const char *name)
{
  const char *star = nullptr, *resume = nullptr;
  while (*name)
  {
    if (*mask == '*')
    {
      star = mask++;
      resume = name;
    }
    else if (*mask == '?' || (*mask && ftp_fold(*mask) == ftp_fold(*name)))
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
  while (*mask == '*')
    mask++;
  return *mask == 0;
}
