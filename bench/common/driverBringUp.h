// The render driver brought up for a benchmark: a 64 x 64 window (or the resolution given) without
// vertical sync, from settings of its own.
#pragma once
#include "../../prog/engine2/drv3d/drv3dInternal.h"
#include <ioSys/ost_dataBlock.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <string.h>
#include <string>

namespace benchdriver
{
inline const char *&bench_resolution()
{
  static const char *resolution = "64x64";
  return resolution;
}

// Further settings blocks a benchmark's scene reads (its start scene), appended as text.
inline std::string &bench_extra_settings()
{
  static std::string extra;
  return extra;
}

inline const DataBlock *bench_settings()
{
  static DataBlock *settings = nullptr;
  if (!settings)
  {
    settings = new DataBlock;
    std::string text = std::string("video{ resolution:t=\"") + bench_resolution() + "\"; } directx{ novsync:b=yes; } " +
      bench_extra_settings();
    settings->loadFromText(text.c_str(), (int)text.size());
  }
  return settings;
}

inline bool bring_up_driver(const char *class_name, const char *title, const char *resolution = "64x64")
{
  bench_resolution() = resolution;
  settings_block_getter = bench_settings;
  windowed = true;
  drv_adapter_select_sleep_msec = 0;
  HWND hwnd = nullptr;
  return init_driver() && init_driver_window(nullptr, class_name, SW_SHOW, &hwnd, nullptr, title, nullptr, nullptr);
}
} // namespace benchdriver
