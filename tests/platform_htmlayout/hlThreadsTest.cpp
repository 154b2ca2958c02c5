/*
 * Runs a worker thread that keeps reading one page while the main thread changes it. On each pass
 * the worker counts the buttons whose id matches a pattern, reads the input's value and reads the
 * list's markup. Meanwhile the main thread makes 60 passes: it replaces the list's buttons, sets
 * the input's value and paints. The worker counts its passes in an atomic, so the main thread can
 * wait until enough reads have overlapped before stopping and joining it.
 */
#include "hlTestPage.h"
#include <atomic>
#include <gtest/gtest.h>
#include <string.h>
#include <thread>

namespace
{
// Counts each visited element that has an id attribute into the int that param points to.
BOOL CALLBACK hl_threads_count(HELEMENT he, LPVOID param)
{
  LPCWSTR id = nullptr;
  HTMLayoutGetAttributeByName(he, "id", &id);
  if (id)
    ++*(int *)param;
  return FALSE;
}
} // namespace

// A worker reads the page (lookups by id, markup, values) while the UI thread rewrites it and paints.
TEST(HlThreads, ReadsOnAWorkerBesideChangesOnTheUiThread)
{
  HlTestPage page("<body style='margin:0'><div id='list'><button id='addon_load_a'>a</button></div>"
                  "<input id='ed' value='x'></body>", 120, 60);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread worker([&] {
    while (!stop)
    {
      int found = 0;
      HTMLayoutVisitElements(page.root(), "button", "id", u"addon_load_*", hl_threads_count, &found, 0);
      HELEMENT ed = page.byId("ed");
      HLVALUE v;
      if (ed && HTMLayoutControlGetValue(ed, &v) == HLDOM_OK)
        HTMLayoutValueClear(&v);
      HELEMENT list = page.byId("list");
      if (list && HTMLayout_UseElement(list) == HLDOM_OK)
      {
        LPBYTE bytes = nullptr;
        HTMLayoutGetElementHtml(list, &bytes, FALSE);
        HTMLayout_UnuseElement(list);
      }
      reads++;
    }
  });
  for (int i = 0; i < 60; i++)
  {
    HELEMENT list = page.byId("list");
    std::string markup;
    for (int k = 0; k <= i % 5; k++)
      markup += "<button id='addon_load_" + std::to_string(k) + "'>" + std::to_string(i) + "</button>";
    HTMLayoutSetElementHtml(list, (LPCBYTE)markup.data(), (DWORD)markup.size(), SIH_REPLACE_CONTENT);
    HLVALUE v;
    HTMLayoutValueInit(&v);
    HTMLayoutValueInt(&v, i);
    HTMLayoutControlSetValue(page.byId("ed"), &v);
    HTMLayoutValueClear(&v);
    std::vector<uint32_t> pixels = page.paint(120, 60);
    ASSERT_FALSE(pixels.empty());
  }
  // At least 20 worker passes must finish before the stop, so the reads really ran beside the
  // rewrites and were not skipped by a fast main loop.
  while (reads < 20)
    std::this_thread::yield();
  stop = true;
  worker.join();
  int found = 0;
  HTMLayoutVisitElements(page.root(), "button", "id", u"addon_load_*", hl_threads_count, &found, 0);
  // The last pass has i = 59, so 59 % 5 = 4 and the inner loop wrote addon_load_0 to addon_load_4,
  // which makes five matches.
  EXPECT_EQ(found, 59 % 5 + 1);
}
