// varnok's input-replay file: every line parsed; an accepted file's events checked in range and
// in frame order, and its lines read again one by one to the same events.
#include "fuzzCommon.h"
#include <inputReplay.h>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  fuzz_guard([&] {
    std::vector<ReplayEvent> events;
    std::string error;
    if (!parse_input_replay((const char *)data, size, events, error))
    {
      if (error.empty() || !events.empty())
        __builtin_trap(); // a refused file names its line and keeps nothing
      return;
    }
    for (size_t i = 0; i < events.size(); i++)
    {
      const ReplayEvent &e = events[i];
      if (e.frame < 0 || e.line < 1 || (i && (e.frame < events[i - 1].frame || e.line <= events[i - 1].line)))
        __builtin_trap();
      if (e.pad < 0 || e.pad >= REPLAY_MAX_PADS)
        __builtin_trap();
    }
    // The lines of the events alone give the same events.
    std::string again;
    const char *text = (const char *)data;
    size_t start = 0;
    for (int line = 1; start < size; line++)
    {
      size_t end = start;
      while (end < size && text[end] != '\n')
        end++;
      for (const ReplayEvent &e : events)
        if (e.line == line)
          again.append(text + start, end - start).append("\n");
      start = end + 1;
    }
    std::vector<ReplayEvent> events2;
    if (!parse_input_replay(again.data(), again.size(), events2, error) || events2.size() != events.size())
      __builtin_trap();
    for (size_t i = 0; i < events.size(); i++)
      if (events2[i].kind != events[i].kind || events2[i].code != events[i].code || events2[i].x != events[i].x ||
          events2[i].y != events[i].y || events2[i].frame != events[i].frame || events2[i].down != events[i].down)
        __builtin_trap();
  });
  return 0;
}
