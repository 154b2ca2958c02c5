// The motion background: the paused frame and the smearing backdrop.
#include "motionBackground.h"
#include "postfx.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <d3d9/ost_d3d9.h>
#include <debug/ost_fatal.h>
#include <shaders/ost_shaderMaterial.h>
#include <squirrel.h>
#include <stdio.h>
#include <string.h>

// Holds a captured frame in two 256 x 256 targets and blurs or smears it in place. Each pass
// renders tex1 into tex2 with the eight-tap blur material and swaps the two, so tex1 always holds
// the latest picture. Starting from script stores the direction and factors and requests a
// capture. motion_background_capture then copies the current target into tex1 and sets standing.
// While standing, act gathers time, update spends it on one smear pass, and draw copies tex1 out.
MotionBackground *motion_background = nullptr;
int game_pause_phase = 0;

static const int TAPS = 8;

void motion_background_create()
{
  // Creating again first frees the previous object and its targets.
  motion_background_destroy();
  MotionBackground *mb = new MotionBackground;
  motion_background = mb;
  const char *names[2] = {"motionBkgrnd@tex1", "motionBkgrnd@tex2"};
  BaseTexture **texs[2] = {&mb->tex1, &mb->tex2};
  TextureId *ids[2] = {&mb->id1, &mb->id2};
  for (int i = 0; i < 2; i++)
  {
    *texs[i] = create_postfx_target(256, 256, 0xF6, names[i], *ids[i]);
  }
  mb->blur.init("mirok_postfx_blur");
  mb->copy.init("simple_post_fx");
  mb->texVar = get_required_shader_var_id("tex");
  mb->texszVar = get_required_shader_var_id("texsz_consts");
  for (int i = 0; i < TAPS; i++)
  {
    char name[24];
    snprintf(name, sizeof(name), "weight%d", i);
    mb->weightVars[i] = get_required_shader_var_id(name);
    snprintf(name, sizeof(name), "texTm%d", i);
    mb->texTmVars[i] = get_required_shader_var_id(name);
  }
  Color4 texsz(0.5f, -0.5f, 0.501953125f, 0.501953125f);
  mb->blur.getMat()->setColor4Variable(mb->texszVar, texsz);
  mb->copy.getMat()->setColor4Variable(mb->texszVar, texsz);
}

void motion_background_destroy()
{
  MotionBackground *mb = motion_background;
  if (!mb)
    return;
  mb->blur.clear();
  mb->copy.clear();
  release_postfx_target(mb->tex2, mb->id2);
  release_postfx_target(mb->tex1, mb->id1);
  delete mb;
  motion_background = nullptr;
}

// Renders the blur material into tex2 from tex1, back to the remembered target, then swaps.
static void blur_into_tex2(MotionBackground &mb)
{
  // The caller's render targets are restored before the swap.
  RenderTargetDesc saved;
  get_render_target_desc(saved);
  mb.blur.getMat()->setTextureVariable(mb.texVar, mb.id1);
  set_render_target(mb.tex2, 0, false);
  mb.blur.render();
  set_render_target_desc(saved);
  std::swap(mb.tex1, mb.tex2);
  std::swap(mb.id1, mb.id2);
}

void motion_background_tap(int i, float b, float c, float d, float out[4])
{
  // s zooms about the centre, where 0.5 - 0.5 s keeps 0.5 fixed, and l runs from -0.5 to 0.5.
  // Example: d = 0.5 and i = 7 give s = 0.5625, l = 0.5 and out[2] = 0.5 b + 0.21875.
  float s = 1.f - float(i) * d / 8.f;
  float l = (float(i) - 3.5f) / 7.f;
  out[0] = out[1] = s;
  out[2] = l * b + 0.5f - 0.5f * s;
  out[3] = l * c + 0.5f - 0.5f * s;
}

void motion_background_blur_pass(float a, float b, float c, float d)
{
  MotionBackground *mb = motion_background;
  if (!mb)
    return;
  ShaderMaterial *m = mb->blur.getMat();
  for (int i = 0; i < TAPS; i++)
  {
    float t[4];
    motion_background_tap(i, b, c, d, t);
    // Each tap weighs a / 8, so the eight weights sum to a.
    m->setColor4Variable(mb->weightVars[i], Color4(a / 8, a / 8, a / 8, a / 8));
    m->setColor4Variable(mb->texTmVars[i], Color4(t[0], t[1], t[2], t[3]));
  }
  blur_into_tex2(*mb);
}

void start_motion_background(float dir_x, float dir_y, float spread, float shift)
{
  MotionBackground *mb = motion_background;
  if (!mb)
    return;
  mb->directionX = dir_x;
  mb->directionY = dir_y;
  mb->spreadFactor = spread;
  mb->shiftFactor = shift;
  mb->captureRequested = true;
}

void stop_motion_background()
{
  if (MotionBackground *mb = motion_background)
    mb->standing = mb->captureRequested = false;
}

void motion_background_capture()
{
  MotionBackground *mb = motion_background;
  // Standing begins only once a picture exists, so no time is gathered before the capture.
  if (!mb || !mb->captureRequested)
    return;
  copy_current_render_target(mb->tex1);
  mb->captureRequested = false;
  mb->standing = true;
}

void motion_background_act(float dt)
{
  if (motion_background_standing())
    motion_background->pendingTime += dt;
}

void motion_background_update()
{
  MotionBackground *mb = motion_background;
  if (!mb || mb->pendingTime <= 0)
    return;
  float t = mb->pendingTime;
  // Spread and shift grow with the elapsed time. Example: direction (1, 0), spread 0.1, shift 0.05
  // and t = 0.5 give tap offsets from 0.028125 (i = 0) to 0.071875 (i = 7). All offsets lie on one
  // side, so the picture drifts as it smears.
  float spreadX = mb->directionX * mb->spreadFactor * t, spreadY = mb->directionY * mb->spreadFactor * t;
  float shiftX = mb->directionX * mb->shiftFactor * t, shiftY = mb->directionY * mb->shiftFactor * t;
  ShaderMaterial *m = mb->blur.getMat();
  for (int i = 0; i < TAPS; i++)
  {
    // Equal weights of 1/8 sum to 1 and keep the brightness.
    m->setColor4Variable(mb->weightVars[i], Color4(0.125f, 0.125f, 0.125f, 0.125f));
    m->setColor4Variable(mb->texTmVars[i],
      Color4(1, 1, (float(i) + 0.5f) * spreadX / 8 + shiftX, (float(i) + 0.5f) * spreadY / 8 + shiftY));
  }
  blur_into_tex2(*mb);
  // The pending time is spent, so the next pass covers only later time.
  mb->pendingTime = 0;
}

void motion_background_draw()
{
  MotionBackground *mb = motion_background;
  if (!mb)
    return;
  clearview(2 | 4, Z3DCOLOR(0), 1.0f);
  mb->copy.getMat()->setTextureVariable(mb->texVar, mb->id1);
  mb->copy.render();
}

static bool script_numbers(HSQUIRRELVM v, int first, int count, float *out)
{
  // The stack must hold exactly the receiver plus count values; for start that means slots 2 to 5
  // and a top of 5. Integers are read as floats.
  if (sq_gettop(v) != first + count - 1)
    return false;
  for (int i = 0; i < count; i++)
  {
    SQObjectType t = sq_gettype(v, first + i);
    SQFloat f = 0;
    if ((t != OT_INTEGER && t != OT_FLOAT) || SQ_FAILED(sq_getfloat(v, first + i, &f)))
      return false;
    out[i] = float(f);
  }
  return true;
}

static SQInteger sq_start_motion_background(HSQUIRRELVM v)
{
  float a[4];
  if (!script_numbers(v, 2, 4, a))
    return sq_throwerror(v, "Incorrect function argument");
  start_motion_background(a[0], a[1], a[2], a[3]);
  return 0;
}

static SQInteger sq_stop_motion_background(HSQUIRRELVM v)
{
  // Only the receiver may be on the stack.
  if (sq_gettop(v) != 1)
    return sq_throwerror(v, "Incorrect function argument");
  stop_motion_background();
  return 0;
}

static void new_function(HSQUIRRELVM vm, const char *name, SQFUNCTION fn)
{
  sq_pushstring(vm, name, -1);
  sq_newclosure(vm, fn, 0);
  // The new slot goes into the table three below the top, which is the root table the caller
  // pushed.
  sq_newslot(vm, -3, SQFalse);
}

void bind_motion_background_script_api(HSQUIRRELVM vm)
{
  sq_pushroottable(vm);
  new_function(vm, "start_motion_background", sq_start_motion_background);
  new_function(vm, "stop_motion_background", sq_stop_motion_background);
  sq_pop(vm, 1);
}
