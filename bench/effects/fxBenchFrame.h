// What the effect benchmarks share: the driver in a 1 x 1 window with the game's shader dump and
// the effect renderer up (the camera at (0, 0, -1) looking along +z), and one timed frame of an
// effect (update, pass 2 inside a scene, the draws finished).
#pragma once
#include "../common/driverBringUp.h"
#include <game/gameShaderDump.h>
#include <3d/ost_drv3d.h>
#include <scene/ost_currentView.h>
#include <shaders/ost_fxInterface.h>
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace fxbench
{
inline PFNGLFINISHPROC gl_finish;
inline std::vector<uint8_t> dump;

inline bool setup(const char *class_name, const char *title)
{
  if (!benchdriver::bring_up_driver(class_name, title, "1x1"))
    return false;
  gl_finish = (PFNGLFINISHPROC)SDL_GL_GetProcAddress("glFinish");
  std::string err;
  if (!load_game_shader_dump(dump, err))
  {
    fprintf(stderr, "%s\n", err.c_str());
    return false;
  }
  FxInterface::maxQuads = 4096;
  FxInterface::maxFaces = 2048;
  FxInterface::init();
  set_current_view(Point3(0, 0, -1), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1));
  return true;
}

template <class Fx>
void frame(Fx &fx, float dt)
{
  fx.update(dt);
  beginscene();
  fx.render(2);
  endscene();
  gl_finish();
}
} // namespace fxbench
