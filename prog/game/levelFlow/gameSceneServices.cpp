// The game world's services around drawing and play: the pause and the game speed, the walkers'
// shadows and blood, the shader state the scene passes set around entity drawing, the main view's
// visibility test, the settings and the level's script name.
#include "gameLevelLoad.h"
#include <gameFx.h>
#include <motionBackground.h>
#include <shadows.h>
#include <3d/ost_drv3d.h>
#include <gameWorld/ost_levelPhysics.h>
#include <gameWorld/ost_walker.h>
#include <ioSys/ost_dataBlock.h>
#include <scene/ost_visibility.h>
#include <shaders/ost_renderElemCache.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <deque>

namespace
{
// A walker's draw object as a shadow caster: the depth splits draw the walker through it.
struct WalkerCaster final : ShadowRenderObject
{
  WalkerShadowDraw *draw = nullptr;
  void renderShadow() override { draw->draw(); }
};
// Reused from shadow frame to shadow frame; a deque keeps those handed out in place while it grows.
std::deque<WalkerCaster> walker_casters;
size_t walker_casters_used = 0;
unsigned walker_casters_frame = 0;
} // namespace

int GameSceneServices::pausePhase() { return game_pause_phase; }
void GameSceneServices::setGameSpeedFactor(float f) { time_speed = f; }

void GameSceneServices::shadowsAddCaster(const BSphere3 &sphere, const BBox3 &box, float ground, void *draw_cb, bool)
{
  if (!draw_cb)
    return;
  if (walker_casters_frame != shadows.frame)
  {
    walker_casters_frame = shadows.frame;
    walker_casters_used = 0;
  }
  if (walker_casters_used == walker_casters.size())
    walker_casters.emplace_back();
  WalkerCaster &c = walker_casters[walker_casters_used++];
  c.draw = static_cast<WalkerShadowDraw *>(draw_cb);
  shadows_add_caster(sphere.c, sphere.r, box, ground, &c);
}

void GameSceneServices::shadowsAddSphere(const Point3 &c, float r, float height, float intensity)
{
  shadows_add_sphere(c, r, height, intensity);
}

// The graphics setting "blood" is the game world's bloodEnabled, which the spray reads.
void GameSceneServices::spawnBloodFx(const Point3 &pos, const Point3 &dir, float amount)
{
  spawn_bullet_hit_fx(pos, dir, amount);
}

void GameSceneServices::setWorldIdentity()
{
  TMatrix ident;
  ident.identity();
  if (!settm(TM_WORLD, ident))
    set_last_error("settm");
}

void GameSceneServices::resetShaderStateCache() { reset_shader_state_cache(); }
void GameSceneServices::restoreFixedStates() { restore_fixed_pipeline_states(); }

bool GameSceneServices::hasVisibilityChecker() { return visibility_checker != nullptr; }

bool GameSceneServices::isVisible(const BBox3 &box, const BSphere3 &sphere, float dist_factor, uint32_t &vis_cache)
{
  if (!visibility_checker)
    return true;
  // the cache word keeps the frustum plane that last rejected the object
  int plane = int(vis_cache);
  bool seen = visibility_checker->isVisible(sphere, box, &plane, dist_factor) != 0;
  vis_cache = uint32_t(plane);
  return seen;
}

const DataBlock *GameSceneServices::gameSettings()
{
  return settings_block_getter ? settings_block_getter() : nullptr;
}

const char *GameSceneServices::levelScriptName()
{
  scriptName = get_scene_name();
  return scriptName.str();
}
