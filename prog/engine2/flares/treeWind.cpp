// Tree wind matrices: eight damped random oscillators written as four rotations in camera axes.
#include "flaresInternal.h"
#include <ioSys/ost_dataBlock.h>
#include <scene/ost_treeWind.h>
#include <shaders/ost_shaderVars.h>
#include <stdio.h>

// Keeps four slots of two damped oscillators, one per parameter set ("rocking" and "rustling"),
// steps them every frame from one shared linear congruential seed, and turns each slot's two
// angles into three rotated camera axes for the windMatrix shader variables. init_tree_wind reads
// the seed and parameters, zeroes every oscillator and looks up the twelve variable ids.
// update_tree_wind and set_tree_wind_shader_vars then work on that state.
TreeWind tree_wind = {12345, {{0.05f, 1, 0, 0.05f}, {0.2f, 1, 0, 0.05f}}, {}, {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}}};

static void read_params(const DataBlock *blk, const char *name, TreeWindParams &p, const TreeWindParams &def)
{
  const DataBlock *b = blk ? blk->getBlockByName(name) : nullptr;
  p.amp = b ? b->getReal("amp", def.amp) : def.amp;
  p.pk = b ? b->getReal("pk", def.pk) : def.pk;
  p.ik = b ? b->getReal("ik", def.ik) : def.ik;
  p.dk = b ? b->getReal("dk", def.dk) : def.dk;
}

void init_tree_wind(const DataBlock *blk)
{
  TreeWind &w = tree_wind;
  // A missing block or key gives the same seed 12345 as the static initializer.
  w.seed = uint32_t(blk ? blk->getInt("seed", 12345) : 12345);
  read_params(blk, "rocking", w.params[TREE_WIND_ROCKING], {0.05f, 1, 0, 0.05f});
  read_params(blk, "rustling", w.params[TREE_WIND_RUSTLING], {0.2f, 1, 0, 0.05f});
  for (auto &slot : w.osc)
    for (TreeWindOscillator &o : slot)
      o = {0, 0, 0};
  static const char axes[3] = {'X', 'Y', 'Z'};
  for (int i = 0; i < 4; i++)
    for (int a = 0; a < 3; a++)
    {
      char name[32];
      snprintf(name, sizeof(name), "windMatrix%d%c", i + 1, axes[a]);
      int id = find_shader_var_id(name);
      // An id is kept only when a global variable exists for it; otherwise it is -1, which
      // set_tree_wind_shader_vars skips.
      w.varId[i][a] = find_global_shader_var(id) >= 0 ? id : -1;
    }
}

static int next_random(uint32_t &seed)
{
  // Linear congruential step; the result is bits 16 to 30 of the seed, in 0..32767.
  seed = seed * 1103515245u + 12345u;
  return int((seed >> 16) & 0x7FFF);
}

void update_tree_wind(float dt)
{
  // Steps longer than 0.1 s are clamped so one long frame cannot throw the oscillators far.
  if (dt > 0.1f)
    dt = 0.1f;
  TreeWind &w = tree_wind;
  for (auto &slot : w.osc)
    for (int k = 0; k < 2; k++)
    {
      TreeWindOscillator &o = slot[k];
      const TreeWindParams &p = w.params[k];
      float d = o.target - o.angle;
      // t is a random target in [-amp, amp): random 0 gives -amp, and 32767 gives 32766/32768 of
      // amp.
      float t = (2 * next_random(w.seed) - 32768) * p.amp / 32768;
      float angle = o.angle + o.velocity * dt;
      float velocity =
        o.velocity + p.pk * dt * (p.ik * (2 * d - o.velocity * dt) - p.dk * o.velocity + (t - o.angle));
      o = {angle, t, velocity};
      // A speed above 1 resets the oscillator to rest.
      if (fabsf(velocity) > 1)
        o = {0, 0, 0};
    }
}

void set_tree_wind_shader_vars()
{
  using namespace tmops;
  const CurrentView &v = current_view;
  for (int i = 0; i < 4; i++)
  {
    float a = tree_wind.osc[i][TREE_WIND_ROCKING].angle, b = tree_wind.osc[i][TREE_WIND_RUSTLING].angle;
    float ca = cosf(a), sa = sinf(a), cb = cosf(b), sb = sinf(b);
    // Combined rotation by angles a and b. Each row weights the camera's right, up and forward
    // axes, and the third resulting axis is negated before upload.
    const float m[3][3] = {{cb * ca, -sa, sb * ca}, {cb * sa, ca, sb * sa}, {-sb, 0, cb}};
    Point3 vec[3];
    for (int r = 0; r < 3; r++)
      vec[r] = add(add(mul(v.right, m[r][0]), mul(v.up, m[r][1])), mul(v.forward, m[r][2]));
    vec[2] = mul(vec[2], -1);
    for (int r = 0; r < 3; r++)
      if (tree_wind.varId[i][r] >= 0)
        set_global_shader_color4(tree_wind.varId[i][r], vec[r].x, vec[r].y, vec[r].z, 0);
  }
}
