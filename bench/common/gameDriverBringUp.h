// The game's frame benchmarks: the driver full screen (1280 x 720 unless given) without vertical
// sync (any device wrapper installed beforehand), with the game's shader dump and instancing up.
// `extra_settings`: further settings text the benchmark's scenes read.
#pragma once
#include "driverBringUp.h"
#include <game/gameShaderDump.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderVars.h>
#include <string>
#include <vector>

namespace benchdriver
{
inline bool bring_up_game_driver(const char *class_name, const char *title, std::vector<uint8_t> &dump,
  const char *resolution = "1280x720", const char *extra_settings = "")
{
  bench_resolution() = resolution;
  bench_extra_settings() = extra_settings;
  settings_block_getter = bench_settings;
  windowed = false;
  drv_adapter_select_sleep_msec = 0;
  HWND hwnd = nullptr;
  if (!init_driver() || !init_driver_window(nullptr, class_name, SW_SHOW, &hwnd, nullptr, title, nullptr, nullptr))
    return false;
  std::string err;
  if (!load_game_shader_dump(dump, err))
    return false;
  shvar_instancing_const_begin = find_shader_var_id("instancing_const_begin");
  shvar_instancing_const_end = find_shader_var_id("instancing_const_end");
  init_instancing(16);
  return true;
}
} // namespace benchdriver
