#pragma once
#include <generic/ost_dynTab.h>
#include <util/ost_simpleString.h>
#include <stddef.h>
#include <stdint.h>
#include <string>

// The updater's blocking FTP client over WinInet's FTP functions: passive mode, anonymous unless
// a user is given, TLS when the server offers it. One client per transfer job, used by one thread. Names from
// the server are never trusted as paths: listing entries that are not plain file names are
// dropped, and a download must match the size its listing gave.

typedef void (*FtpProgressCallback)(int percent);

class FtpClient
{
public:
  struct FileInfo
  {
    SimpleString name;
    uint64_t size = 0;
  };

  static constexpr int MAX_LIST_ENTRIES = 10000;
  static constexpr size_t MAX_LIST_BYTES = 4u << 20;
  static constexpr int MAX_RESUMES = 3;

  explicit FtpClient(FtpProgressCallback progress);
  ~FtpClient();
  FtpClient(const FtpClient &) = delete;
  FtpClient &operator=(const FtpClient &) = delete;

  // Server is "host" (port 21) or "host:port"; an empty user logs in anonymously.
  bool connect(const char *server, const char *user, const char *password);
  void disconnect();
  bool isConnected() const { return connection != nullptr; }
  // Relative to the current folder, or absolute with a leading "/"; kept only when it exists.
  bool changeFolder(const char *folder);
  const char *currentFolder() const { return folder.str(); }
  // Appends the plain files of the current folder whose names match the mask ('*' and '?',
  // letters without regard to case; null matches all), in server order.
  bool listFiles(DynTab<FileInfo> &list, const char *mask);
  bool download(const char *server_name, const char *local_path, bool overwrite);

  // Time-outs of later operations: connecting, and a transfer that moves no byte for this long.
  void setTimeouts(int connect_ms, int stall_sec);

private:
  void reportProgress(uint64_t received);
  void applyTimeouts(void *handle);
  void logFailure(const char *what);

  void *internet = nullptr;   // the root handle
  void *connection = nullptr; // null when not connected
  SimpleString folder; // "/"-separated, relative to the login folder; empty at the start
  FtpProgressCallback progress;
  uint64_t expectedSize = 0;
  int lastPercent = -1;
  int connectMs = 20000;
  int stallSec = 30;
};

// Asks every running download to stop at its next transfer callback. The flag stays set until
// clear_download_cancel, which each transfer job calls when it starts.
void cancel_downloads();
void clear_download_cancel();
bool download_cancel_requested();

// One line of a LIST answer (Unix or DOS form). True for a plain file whose name is safe to
// use: not empty, ".", "..", no "/", "\", ":" or control characters.
bool parse_ftp_list_line(const char *line, size_t len, SimpleString &name, uint64_t &size);
bool ftp_name_is_safe(const char *name, size_t len);
bool ftp_mask_matches(const char *mask, const char *name);
