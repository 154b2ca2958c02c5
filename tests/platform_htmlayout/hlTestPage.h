#pragma once
#include <htmlayout/ost_htmlayout.h>
#include <htmlayout/ost_htmlayout_behavior.h>
#include <map>
#include <string>
#include <vector>

// A headless window with a page: serves files for load requests, records notifications, and
// sends mouse and key input. An EventLog attached to every element records what reaches it.
struct HlTestPage
{
  HWND hwnd;
  std::map<std::string, std::vector<uint8_t>> files; // answered at once
  std::vector<std::string> waiting;                   // asked for, left unanswered
  bool holdRequests = false;                          // leave requests for missing files waiting, not discarded
  std::vector<std::string> requests;
  std::vector<std::string> behaviors; // "id:name" per attach-behaviour notification
  int completes = 0;

  // An empty text leaves the window without a document until load.
  explicit HlTestPage(const std::string &html, int width = 200, int height = 100, bool hold = false);
  ~HlTestPage();
  void load(const std::string &html);

  HELEMENT root() const;
  HELEMENT byId(const char *id) const;
  std::string html(HELEMENT he) const;
  std::string text(HELEMENT he) const;
  UINT state(HELEMENT he) const;

  void move(int x, int y);
  void down(int x, int y);
  void up(int x, int y);
  void click(int x, int y)
  {
    down(x, y);
    up(x, y);
  }
  // A point whose element (by hit test) has the id; asserts that there is one.
  POINT at(const char *id) const;
  void clickOn(const char *id)
  {
    POINT p = at(id);
    click(p.x, p.y);
  }
  void key(UINT msg, UINT code);
  void type(const char *text);

  std::vector<uint32_t> paint(int width, int height);
};

std::string hl_test_utf8(const char16_t *s);
std::string hl_test_id(HELEMENT he);
// A control's string value, or "<kind N>" for a value of another kind.
std::string hl_test_value(HELEMENT he);

struct EventLog
{
  std::vector<std::string> log;
  std::map<std::string, BOOL> answers; // by element id: the answer to behaviour events
  bool mouse = true;

  static BOOL CALLBACK proc(LPVOID tag, HELEMENT he, UINT evtg, LPVOID prms);
  void attachAll(HELEMENT root);
  void clear() { log.clear(); }
};
