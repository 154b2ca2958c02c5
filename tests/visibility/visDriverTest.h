#pragma once
#include "../drv3d/drvTestUtil.h"
#include "visTestUtil.h"
#include <scene/ost_currentView.h>
#include <math/ost_tmatrixOps.h>
#include "../../prog/engine2/visibility/visibilityInternal.h"
#include <string>

// The sphere round a box.
inline BSphere3 sphere_of(const BBox3 &b)
{
  Point3 c = tmops::mul(tmops::add(b.lim[0], b.lim[1]), 0.5f);
  return BSphere3(c, tmops::length(tmops::sub(b.lim[1], c)));
}

// The driver brought up headless with the test dump ("data/occlusion.shd") and the level's
// checker; the camera looks along +z from the origin unless a test moves it.
class VisibilityDriverTest : public DriverTest
{
protected:
  void SetUp() override;
  void TearDown() override;
  // Brings the driver up and loads the dump made from the source text (the test dump when empty).
  void bringUpWithDump(const std::string &source = "");
  // The test dump's source with the first (or every) occurrence of a text replaced.
  static std::string dumpSourceWith(const std::string &from, const std::string &to, bool every);
  // Makes the global checker from the game-parameters text.
  void makeChecker(const char *game_params);
  // Camera at pos looking along forward (up near +y): current view, driver view, perspective.
  void placeCamera(const Point3 &pos, const Point3 &forward, float zn = 0.1f);

  VisibilityChecker checker;
};
