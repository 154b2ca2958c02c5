#pragma once
#include <math/ost_color.h>
#include <string>
#include <vector>

// Subtitles of a full-screen movie, "%s.sub.blk": font, colour, and lines shown from `from`
// up to (not including) `to` milliseconds of play time (to -1: until the end).
struct MovieSubtitleLine
{
  std::string text;
  int from, to;
};

struct MovieSubtitles
{
  int fontId = -1;
  Z3DCOLOR color = Z3DCOLOR(255, 255, 255, 255);
  std::vector<MovieSubtitleLine> lines;
};

// The process-wide set the movie loop draws.
MovieSubtitles &movie_subtitles();
// Resolves a font name to a GUI font id (-1 when not loaded); null resolves every name to -1.
extern int (*movie_subtitle_font_id)(const char *name);

// Fills the set from the file; a sub-block named after the language gives a line's times.
// A missing file leaves the set empty (false).
bool load_movie_subtitles(const char *file_name, const char *lang);
void free_movie_subtitles();
// The first line in file order with from <= time < to (to compared unsigned), or null.
const MovieSubtitleLine *find_movie_subtitle(int time_ms);

// Breaks a subtitle text into lines of at most max_width (measured by the callback over a
// piece of the text): a line ends at the last blank (space, tab, line feed, carriage return)
// before it gets wider; a word wider on its own stays whole. Answers the lines as
// (offset, length) pairs; none for a null text or one of 1024 characters or more.
struct SubtitleMeasure
{
  virtual float width(const char *text, int len) = 0;

protected:
  ~SubtitleMeasure() = default;
};
std::vector<std::pair<int, int>> break_subtitle_text(const char *text, float max_width, SubtitleMeasure &m);
