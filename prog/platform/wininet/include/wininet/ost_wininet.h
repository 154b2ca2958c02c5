#pragma once
#include <win32/ost_win32_types.h>

// WinInet's FTP subset (passive transfers only), over libcurl. A connection logs in when it is
// made; the server's TLS is used when it offers it (its certificate must verify, else the
// connection fails rather than going on in the clear). Paths given to the connection are
// relative to the login folder; "/" names the login folder itself. Errors are reported through
// GetLastError with WinInet's codes; InternetGetLastResponseInfoA gives the thread's last
// error text (never a user name or password).

typedef void *HINTERNET;
typedef WORD INTERNET_PORT;

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_DEFAULT_FTP_PORT 21
#define INTERNET_SERVICE_FTP 1
#define INTERNET_FLAG_PASSIVE 0x08000000u
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000u
#define FTP_TRANSFER_TYPE_BINARY 0x00000002u
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#endif

#define INTERNET_OPTION_CONNECT_TIMEOUT 2
#define INTERNET_OPTION_RECEIVE_TIMEOUT 6

#define ERROR_NO_MORE_FILES 18L
#define ERROR_INTERNET_TIMEOUT 12002L
#define ERROR_INTERNET_EXTENDED_ERROR 12003L
#define ERROR_INTERNET_INTERNAL_ERROR 12004L
#define ERROR_INTERNET_INVALID_URL 12005L
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L
#define ERROR_INTERNET_LOGIN_FAILURE 12015L
#define ERROR_INTERNET_OPERATION_CANCELLED 12017L
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018L
#define ERROR_INTERNET_CANNOT_CONNECT 12029L
#define ERROR_INTERNET_CONNECTION_RESET 12031L
#define ERROR_INTERNET_SEC_INVALID_CERT 12169L

// Stand-in options. ABORT_CALLBACK (set on the root handle, taken by the handles made from it
// afterwards): a function of type InternetAbortCallback, asked at every transfer callback of
// every operation and at every InternetReadFile; a non-zero answer ends the operation with
// ERROR_INTERNET_OPERATION_CANCELLED.
// LISTING_LIMIT (root handle): the bytes of one folder listing read at most (default 4 MB).
// LISTING_CUT (queried on a find handle): a DWORD, 1 when its listing was cut at that limit.
#define OSTREL_INTERNET_OPTION_ABORT_CALLBACK 0x7F000001
#define OSTREL_INTERNET_OPTION_LISTING_LIMIT 0x7F000002
#define OSTREL_INTERNET_OPTION_LISTING_CUT 0x7F000003
typedef int (*InternetAbortCallback)();

typedef struct _FILETIME
{
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef struct _WIN32_FIND_DATAA
{
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_NORMAL 0x80

HINTERNET InternetOpenA(LPCSTR agent, DWORD access_type, LPCSTR proxy, LPCSTR proxy_bypass, DWORD flags);
// The server is a host name or address (IPv6 without brackets); port 0 means 21.
HINTERNET InternetConnectA(HINTERNET internet, LPCSTR server, INTERNET_PORT port, LPCSTR user, LPCSTR password,
  DWORD service, DWORD flags, DWORD_PTR context);
BOOL InternetCloseHandle(HINTERNET handle);
BOOL InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length);
BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length);
BOOL InternetGetLastResponseInfoA(LPDWORD error, LPSTR buffer, LPDWORD length);

// The folder must exist; the connection's current folder changes only then.
BOOL FtpSetCurrentDirectoryA(HINTERNET connection, LPCSTR folder);
// The plain files (and folders) of the current folder whose names match the search ('*' and
// '?', letters without regard to case; null or "*" for all), in server order, from LIST lines
// in Unix or DOS form. Names that do not fit cFileName are left out.
HINTERNET FtpFindFirstFileA(HINTERNET connection, LPCSTR search, LPWIN32_FIND_DATAA data, DWORD flags, DWORD_PTR context);
BOOL InternetFindNextFileA(HINTERNET find, LPVOID data);
// Only "REST <bytes>": the next FtpOpenFileA on the connection starts there, on a new connection.
BOOL FtpCommandA(HINTERNET connection, BOOL expect_response, DWORD flags, LPCSTR command, DWORD_PTR context,
  HINTERNET *command_handle);
// Opens a file of the current folder for reading; the transfer runs as InternetReadFile asks.
HINTERNET FtpOpenFileA(HINTERNET connection, LPCSTR name, DWORD access, DWORD flags, DWORD_PTR context);
// Blocks until bytes are there; 0 bytes read means the end of the file. A broken, stalled or
// aborted transfer fails (after handing out the bytes received before).
BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD to_read, LPDWORD read);

// One LIST line in Unix or DOS form: the name (the rest of the line after the date, blanks
// kept) and the size; folders answer is_folder. False for lines of no entry.
bool wininet_parse_list_line(const char *line, size_t len, const char *&name, size_t &name_len, uint64_t &size,
  bool &is_folder);
// '*' and '?' masks, letters without regard to case.
bool wininet_mask_matches(const char *mask, const char *name);
