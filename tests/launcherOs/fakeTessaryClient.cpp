// Test program standing for the online-service client: holds the client mutex, shows the
// client window and answers the launcher's requests.
//   fake_tessary_client <folder> [logged] [nick] [hang]
// "logged" answers request 3 with 1; "nick" (with a word after it) writes that nick for
// request 4 and answers 1; "hang" publishes the window and never reads a message. Every
// request is appended to <folder>/requests ("code" lines; request 5 adds the id and version);
// <folder>/ready appears once the window is up.
#include <sdlwin/ost_winuser.h>
#include <win32/ost_win32_mapping.h>
#include <win32/ost_win32_mutex.h>
#include <win32/ost_win32.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace
{
std::string folder, nick;
bool logged = false;
UINT client_message = 0;

void record(const std::string &line)
{
  if (FILE *f = fopen((folder + "/requests").c_str(), "ab"))
  {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

// The text of a client memory: UTF-16 up to its zero or its end (ASCII is enough here).
std::string memory_text(const char *name, DWORD bytes)
{
  std::string out;
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, name);
  if (!m)
    return "?";
  if (const char16_t *v = (const char16_t *)MapViewOfFile(m, FILE_MAP_READ, 0, 0, bytes))
  {
    for (DWORD i = 0; i < bytes / 2 && v[i]; i++)
      out += (char)v[i];
    UnmapViewOfFile(v);
  }
  CloseHandle(m);
  return out;
}

LRESULT CALLBACK client_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
  if (msg != client_message)
    return msg >= WM_USER ? 0 : DefWindowProcW(hwnd, msg, wp, lp);
  std::string line = std::to_string((long long)wp);
  LRESULT answer = 0;
  if (wp == 3)
    answer = logged;
  else if (wp == 4 && !nick.empty())
  {
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 130,
      "Tessary_client_crossprocess_mapping_nick__");
    if (char16_t *v = m ? (char16_t *)MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 130) : nullptr)
    {
      memset(v, 0, 130);
      for (size_t i = 0; i < nick.size() && i < 64; i++)
        v[i] = (unsigned char)nick[i];
      UnmapViewOfFile(v);
      answer = 1;
    }
    if (m)
      CloseHandle(m);
  }
  else if (wp == 5)
    line += " " + memory_text("Tessary_client_crossprocess_mapping_guid__", 74) + " " +
            memory_text("Tessary_client_crossprocess_mapping_version__", 64);
  record(line);
  return answer;
}
} // namespace

int main(int argc, char **argv)
{
  if (argc < 2)
    return 2;
  folder = argv[1];
  bool hang = false;
  for (int i = 2; i < argc; i++)
    if (!strcmp(argv[i], "logged"))
      logged = true;
    else if (!strcmp(argv[i], "hang"))
      hang = true;
    else if (!strcmp(argv[i], "nick") && i + 1 < argc)
      nick = argv[++i];
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Tessary_client_mutex__");
  client_message = RegisterWindowMessageA("Tessary_client_crossprocess_msg__");
  WNDCLASSW wc = {};
  wc.lpfnWndProc = client_proc;
  wc.lpszClassName = u"Tessary_main_window_class__";
  if (!mutex || !RegisterClassW(&wc))
    return 3;
  HWND w = CreateWindowExW(0, u"Tessary_main_window_class__", u"Tessary", 0, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
  if (!w)
    return 4;
  if (FILE *f = fopen((folder + "/ready").c_str(), "wb"))
    fclose(f);
  if (hang)
    for (;;)
      pause();
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0)
    DispatchMessageW(&m);
  CloseHandle(mutex);
  return 0;
}
