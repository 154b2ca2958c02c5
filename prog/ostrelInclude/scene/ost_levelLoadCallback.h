#pragma once

// Progress callback of level and scene loading: readers call checkpoint at fixed points with
// their source file and line; the answer false asks a reader that can stop early to stop.
class LevelLoadCallback
{
public:
  virtual bool checkpoint(const char *file, int line) = 0;
  virtual void sleep(int ms) = 0;

protected:
  ~LevelLoadCallback() = default;
};
