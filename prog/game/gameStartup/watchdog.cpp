// The start-up scene: the loading picture and the video test's time limit.
#include "gameSettings.h"
#include "gameStartup.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_renderTarget.h>
#include <scene/ost_fullscreenTexture.h>

ResolutionWatchdogScene resolution_watchdog;

// A negative confirmStart means no video test is pending; once the start-up clock passes
// confirmStart by VIDEO_CONFIRM_TIMEOUT_MSEC, the launcher is started and the game quits without
// returning.
void ResolutionWatchdogScene::act()
{
  if (confirmStart >= 0 && startup_clock_msec() > confirmStart + VIDEO_CONFIRM_TIMEOUT_MSEC)
    launch_program_and_quit("launcher.exe");
}

void ResolutionWatchdogScene::draw()
{
  set_backbuffer_target();
  int w = 0, h = 0;
  get_screen_size(w, h);
  setview(0, 0, w, h, 0, 1);
  // The picture is loaded on the first draw after selection, named for the current screen size,
  // and loaded again after deselected clears it.
  if (!picture)
  {
    pictureId = add_managed_texture(get_loading_picture_name(w, h));
    picture = acquire_managed_texture(pictureId);
  }
  if (picture)
    draw_fullscreen_texture(picture);
}

void ResolutionWatchdogScene::deselected(EngineScene *)
{
  // The id is released only when a picture was acquired.
  if (picture)
    release_managed_texture(pictureId);
  picture = nullptr;
  pictureId = BAD_TEXTUREID;
  release_fullscreen_texture_shaders();
}
