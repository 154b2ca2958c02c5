#pragma once
#include <guiLua/ost_guiVisuals.h>
#include <vector>

// The 2D pass around a drawing of the driver's own: its logical size and viewport stack are
// kept and given back, so that clipped nodes around the visual stay intact; the top viewport
// becomes the clip rectangle (screen pixels) of that drawing.
struct SuspendedGuiPass
{
  bool open = false;
  float logicalW = 0.f, logicalH = 0.f;
  std::vector<StdGuiRender::Rect> viewports; // pushed after the pass's own, innermost first
  StdGuiRender::Rect clip = {0, 0, 0, 0};
  float scaleX = 1.f, scaleY = 1.f;

  void suspend();
  void resume();
};
