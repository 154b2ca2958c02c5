#pragma once

// The launcher's WAV sound player. It holds no sounds yet: the window pauses and resumes it and
// shutdown closes it.
class WavPlayer
{
public:
  void closeAll() {}
  void pauseAll() {}
  void resumeAll() {}
};
