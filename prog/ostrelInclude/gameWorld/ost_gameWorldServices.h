#pragma once
#include <gameWorld/ost_runtimeClass.h>
#include <math/ost_bbox.h>
#include <math/ost_bsphere.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>

class DataBlock;
class Walker;

// What the game world uses of its neighbours (characters and AI, game rendering, the game
// application and the render driver), as one replaceable interface. The default does nothing
// and answers neutral values; the game installs the real services, tests a recording double.
class GameWorldServices
{
public:
  virtual ~GameWorldServices() = default;

  // Navigation graph: the counted singleton each game scene holds; reset makes it empty.
  virtual void navGraphAcquire() {}
  virtual void navGraphRelease() {}
  virtual void navGraphReset() {}
  // The obstacle sensors' probing turn passes to the next sensor (once per game-scene act).
  virtual void obstacleSensorsAdvanceTurn() {}

  // Non-zero while the game is paused.
  virtual int pausePhase() { return 0; }
  // The main loop's game-speed factor.
  virtual void setGameSpeedFactor(float /*f*/) {}

  // Game rendering.
  virtual void shadowsAddCaster(const BSphere3 &, const BBox3 &, float /*ground*/, void * /*draw_cb*/, bool /*hero*/) {}
  virtual void shadowsAddSphere(const Point3 & /*c*/, float /*r*/, float /*height*/, float /*intensity*/) {}
  virtual void spawnBloodFx(const Point3 & /*pos*/, const Point3 & /*dir*/, float /*amount*/) {}

  // Render driver and shader state around the scene passes.
  virtual void setWorldIdentity() {}
  virtual void resetShaderStateCache() {}
  virtual void restoreFixedStates() {}
  // Visibility test of the main view (range, frustum, occlusion); without a checker the game
  // world tests nothing.
  virtual bool hasVisibilityChecker() { return false; }
  virtual bool isVisible(const BBox3 &, const BSphere3 &, float /*dist_factor*/, uint32_t & /*vis_cache*/) { return true; }

  // The game settings ("settings.blk"); null without them.
  virtual const DataBlock *gameSettings() { return nullptr; }

  // Characters: gives the walker its controller by kind (0 player, 1 AI, 2 network player, 3
  // none), places it at tm and sets it up from its description; the game's walker creation.
  // Without the characters nothing is made.
  virtual void createObjs(Walker * /*w*/, int /*kind*/, const TMatrix & /*tm*/, const char * /*blk*/,
    const char * /*res1*/, const char * /*res2*/, const char * /*res3*/)
  {
  }
  // The level script's name, handed to its "isIsl".
  virtual const char *levelScriptName() { return ""; }
};

GameWorldServices &game_world_services();
// Installs the services (null: the neutral default); answers the previous ones.
GameWorldServices *set_game_world_services(GameWorldServices *s);

// The camera's world matrix of the current frame (its third row is the forward axis), the view
// matrix and the camera position.
extern TMatrix cur_view_itm, cur_view_tm;
extern Point3 cur_view_pos;

// The game application's game-finished flag: raised by scripts, cleared on level load.
extern bool gameFinished;
// False when the level script's "isIsl" (level script name) answers true; true without a
// script machine or without that function.
bool level_is_not_isl();
// The services' createObjs.
void create_walker_objs(Walker *w, int kind, const TMatrix &tm, const char *blk, const char *res1 = nullptr,
  const char *res2 = nullptr, const char *res3 = nullptr);
// Navigation-graph water values copied by walkers (two 3-component values).
extern Point3 waterParams[2];
