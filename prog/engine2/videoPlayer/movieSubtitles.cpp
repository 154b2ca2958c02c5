/*
 * Holds one process-wide set of timed subtitle lines read from a data block, found by play time,
 * and splits text into lines that fit a width. load_movie_subtitles frees the previous set first,
 * so a failed load leaves an empty set with no font and white text.
 */
#include <videoPlayer/ost_movieSubtitles.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <localization/ost_localization.h>
#include <string.h>

int (*movie_subtitle_font_id)(const char *name) = nullptr;

MovieSubtitles &movie_subtitles()
{
  // Shared by the loader, the lookup and the movie player's drawing.
  static MovieSubtitles set;
  return set;
}

void free_movie_subtitles()
{
  MovieSubtitles &s = movie_subtitles();
  s.lines.clear();
  s.lines.shrink_to_fit();
  s.fontId = -1;
  s.color = Z3DCOLOR(255, 255, 255, 255);
}

bool load_movie_subtitles(const char *file_name, const char *lang)
{
  free_movie_subtitles();
  DataBlock blk;
  // A movie without subtitles is usual: a missing file is no settings error.
  if (!file_name || !file_exists(file_name) || !blk.load(file_name))
    return false;
  MovieSubtitles &s = movie_subtitles();
  const char *font = blk.getStr("font", nullptr);
  // The font id stays -1 without a font name or a font hook.
  s.fontId = font && movie_subtitle_font_id ? movie_subtitle_font_id(font) : -1;
  s.color = blk.getZ3dcolor("color", Z3DCOLOR(255, 255, 255, 255));
  // Only sub-blocks named "line" are read, in file order; a "loc" key takes precedence over
  // "text".
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock *b = blk.getBlock(i);
    if (strcmp(b->getBlockName(), "line") != 0)
      continue;
    MovieSubtitleLine line;
    if (const char *key = b->getStr("loc", nullptr))
      line.text = get_localized_text(get_localized_text_id(key));
    else
      line.text = b->getStr("text", "");
    // A sub-block named after the language overrides the line's own from and to.
    const DataBlock *times = lang && *lang ? b->getBlockByName(lang) : nullptr;
    if (!times)
      times = b;
    line.from = times->getInt("from", 0);
    // A missing "to" gives -1, which the lookup compares as unsigned, so the line never ends.
    line.to = times->getInt("to", -1);
    s.lines.push_back(std::move(line));
  }
  return true;
}

const MovieSubtitleLine *find_movie_subtitle(int time_ms)
{
  // The first covering line wins, so where lines overlap the earlier one in the file is shown.
  for (const MovieSubtitleLine &l : movie_subtitles().lines)
    if (l.from <= time_ms && (unsigned)time_ms < (unsigned)l.to)
      return &l;
  return nullptr;
}

namespace
{
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
} // namespace

// Returns (offset, length) pairs. A line's first word is always taken, even when wider than
// max_width; later words join only while the line fits. "aa bb cc" with room for "aa bb" gives
// (0,5) and (6,2); text of 1024 characters or more gives none.
std::vector<std::pair<int, int>> break_subtitle_text(const char *text, float max_width, SubtitleMeasure &m)
{
  std::vector<std::pair<int, int>> lines;
  if (!text)
    return lines;
  int len = (int)strnlen(text, 1024);
  if (len >= 1024)
    return lines;
  int start = 0;
  while (start < len)
  {
    int lastBreak = -1, end = start;
    for (;;)
    {
      int wordEnd = end;
      while (wordEnd < len && is_blank(text[wordEnd]))
        wordEnd++;
      while (wordEnd < len && !is_blank(text[wordEnd]))
        wordEnd++;
      if (lastBreak >= 0 && m.width(text + start, wordEnd - start) > max_width)
        break;
      end = wordEnd;
      if (end >= len)
        break;
      lastBreak = end; // the blank after this word ends the line when the next word overflows
    }
    if (end >= len)
    {
      lines.push_back({start, len - start});
      break;
    }
    lines.push_back({start, lastBreak - start});
    start = lastBreak + 1; // the blank that broke the line is dropped
  }
  return lines;
}
