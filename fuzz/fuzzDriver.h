#pragma once
#include "../prog/engine2/drv3d/drv3dInternal.h"
#include "fuzzCommon.h"
#include <3d/ost_drv3d.h>
#include <d3d9/ost_d3d9_profile.h>
#include <ioSys/ost_dataBlock.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Included by the texture targets: the render driver brought up once, headless (SDL's offscreen driver on Mesa's llvmpipe),
// in a 64 x 64 window, on a profile whose textures stay small: a header asking for a big
// texture takes the refusal path instead of making llvmpipe fill hundreds of megabytes.
inline void fuzz_bring_up_driver()
{
  OstD3D9Profile profile = ost_d3d9_default_profile();
  profile.adapters[0].caps.MaxTextureWidth = profile.adapters[0].caps.MaxTextureHeight = 256;
  profile.adapters[0].caps.MaxVolumeExtent = 32;
  ost_d3d9_set_profile(profile);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("LP_NUM_THREADS", "1", 0);
  static DataBlock settings;
  static const char text[] = "video{ resolution:t=\"64x64\"; }";
  settings.loadFromText(text, (int)strlen(text));
  settings_block_getter = [] { return (const DataBlock *)&settings; };
  game_params_block_getter = [] { return (const DataBlock *)nullptr; };
  drv_adapter_select_sleep_msec = 0;
  windowed = true;
  HWND hwnd = nullptr;
  if (!init_driver() || !init_driver_window(nullptr, "OstrelFuzz", SW_SHOW, &hwnd, nullptr, "fuzz", nullptr, nullptr))
  {
    fprintf(stderr, "cannot bring the render driver up: %s\n", drv_last_error_raw());
    abort();
  }
  // A short stream is a fatal report in the game: the texture being loaded stays registered.
  fuzz_ignore_leaks();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_bring_up_driver();
  return 0;
}
