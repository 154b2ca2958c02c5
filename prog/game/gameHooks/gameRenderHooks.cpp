// The frame's render hooks: before the frame is drawn and in the transparent pass.
#include "gameHooks.h"
#include <AI/aiDebugDraw.h>
#include <AI/aiController.h>
#include <dynLights.h>
#include <physDebugView.h>
#include <worldRenderer.h>
#include <debug/ost_debug3d.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_gameWorldServices.h>
#include <gameWorld/ost_levelLighting.h>
#include <scene/ost_currentView.h>
#include <shaders/ost_renderElemCache.h>

// Two frame render hooks. The first runs before drawing: it sets the dynamic lights' shader values
// at the camera when they are supported, rebuilds the level's light list from the dynamic lights,
// then refreshes the scene's lighting and runs its before-render step. The second runs in the
// transparent pass: it draws the scene's transparent and optional debug passes, then the debug
// views, each gated by its switch and by its service being filled.
void game_before_render_hook(int time_ms)
{
  if (dyn_lights.supported)
    dyn_lights_set_shader_vars(current_view.pos);
  // Clearing the list before the export means it holds only this frame's exported lights.
  levelLights.clear();
  dyn_lights_export();
  if (GameScene *scene = currentGameScene)
  {
    scene->updateLighting();
    scene->beforeRender(time_ms);
  }
}

void game_render_trans_hook()
{
  const GameHookServices &s = game_hook_services;
  GameScene *scene = currentGameScene;
  if (scene)
  {
    scene->renderTrans();
    if (game_scene_debug)
      scene->renderDebug();
  }
  if (phys_debug_enabled && s.drawDestructiblesDebug)
    s.drawDestructiblesDebug();
  if (world_renderer)
  {
    // Pending instanced draws are flushed and the shader state cache reset before the debug
    // drawing that follows, but only when a world renderer exists.
    if (is_instancing_enabled())
      flush_instancing();
    reset_shader_state_cache();
  }
  // Only entities whose controller belongs to the AI controller class are passed to drawAiDebug;
  // null entities and null controllers are skipped.
  if (scene && s.drawAiDebug)
    for (GameEntity *e : scene->entities)
      if (e && e->controller && is_object_of_class(e->controller.get(), &ai_controller_class_desc))
        s.drawAiDebug(static_cast<AIController *>(e->controller.get()));
  if (nav_debug_enabled)
    nav_debug_draw(ai_debug_draw(), current_view.pos);
  draw_fading_debug_lines();
  if (game_splines_debug && s.drawSplinesDebug)
    s.drawSplinesDebug();
}
