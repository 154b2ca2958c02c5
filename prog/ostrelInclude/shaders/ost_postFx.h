#pragma once
#include <generic/ost_tab.h>
#include <math/ost_colorF.h>
#include <math/ost_point2.h>

class ShaderMesh;
class ShaderMaterial;
class BaseTexture;

class Mesh;

// The screen-covering quad: corners (-1, -1, 0), (1, -1, 0), (-1, 1, 0), (1, 1, 0), faces (0, 1, 2)
// and (1, 2, 3), smoothing group 1.
void build_postfx_quad_mesh(Mesh &quad);

// Full-screen passes: a screen-covering quad drawn with a shader material chosen by name.
class PostFxRenderer
{
public:
  PostFxRenderer() = default;
  PostFxRenderer(const PostFxRenderer &) = delete;
  PostFxRenderer &operator=(const PostFxRenderer &) = delete;
  ~PostFxRenderer() { clear(); }

  // Fatal "can't create ShaderMaterial for '%s'" when the shader class does not exist.
  void init(const char *shader_name);
  // Draws the quad in solid fill, then sets the fill mode back to the work cycle's wireframe
  // setting. The caller sets the target and the material's textures and variables.
  void render();
  void clear();

  ShaderMaterial *getMat() const { return material; }
  ShaderMesh *getMesh() const { return mesh; }

protected:
  ShaderMesh *mesh = nullptr;
  ShaderMaterial *material = nullptr;
};

// An N-tap texture filter: every output pixel is the sum of N samples of one source texture,
// each at its own offset and with its own per-channel weight. Built at run time as ps 1.1
// passes of up to 4 samples, the later ones added onto the first.
class GeneralFilterShader
{
public:
  struct Pass
  {
    int ps = -1, stateBlock = -1;
  };

  GeneralFilterShader() = default;
  explicit GeneralFilterShader(int num_taps) { init(num_taps); }
  GeneralFilterShader(const GeneralFilterShader &) = delete;
  GeneralFilterShader &operator=(const GeneralFilterShader &) = delete;
  ~GeneralFilterShader();

  // Driver failures while building are fatal with "Driver3d error:\n%s".
  void init(int num_taps);
  // offsets: numTaps texture-coordinate offsets; weights: numTaps weights, one per channel.
  void render(BaseTexture *target, BaseTexture *source, const Point2 *offsets, const Color4 *weights);
  void clear();
  static void clearPasses(Tab<Pass> &passes);

  int numTaps = 0;
  int tapsPerPass = 0;
  Tab<Pass> passes;
  int vprog = -1;
  bool holdsShared = false; // this filter's use of the shared corner buffer

  // The corner buffer and declaration shared by every filter, and the uses held on them.
  static int sharedUses();
  static int sharedVdecl();
};

// Engine token streams of one filter pass of n samples (1 to 4) and of the vertex program for
// passes of up to taps_per_pass samples.
void make_filter_pass_ps_tokens(int n, Tab<uint32_t> &out);
void make_filter_vprog_tokens(int taps_per_pass, Tab<uint32_t> &out);
