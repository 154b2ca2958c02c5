// Walker drawing: the opaque, transparent and debug passes, the lighting handed to the
// character, blob shadows and the shadow caster, and the screen labels of the debug views.
#include <gameWorld/ost_walker.h>
#include <gameWorld/ost_walkerIK.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_gameWorldServices.h>
#include <3d/ost_drv3d.h>
#include <anim/ost_animCharacter2.h>
#include <fx/ost_effectObject.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>

using namespace tmops;

// Draws a walker and its linked children in the opaque and transparent passes, only when the
// character reports itself in view, plus debug shapes for its capsule, origin and ground point.
// updateLighting takes a spherical-harmonic light sample at the character's LOD centre, falls back
// to the last good sample, and mixes a per-channel multiplier with additive extra light gathered
// by the addExtra calls. collectShadows posts blob spheres and a shadow caster whose draw callback
// re-runs render. The world-text helpers project a point with the matrix captured in
// beginWorldText and draw a shadowed label through a swappable 2D text sink that defaults to doing
// nothing.
void Walker::render()
{
  if (!animChar || !animChar->isInView())
    return;
  // The box is passed as six floats, min corner then max corner.
  BBox3 b = boundsFacet.getBoundingBox();
  float box[6] = {b.lim[0].x, b.lim[0].y, b.lim[0].z, b.lim[1].x, b.lim[1].y, b.lim[1].z};
  animChar->setBoundingBox(box);
  animChar->render(opacity);
  renderChildren();
}

void Walker::renderTrans()
{
  if (!animChar || !animChar->isInView())
    return;
  animChar->renderTrans(opacity);
  for (AnimCharLinked *c : children)
    if (c)
    {
      // Children take the walker's opacity before their transparent pass.
      c->opacity = opacity;
      c->renderTrans();
    }
  if (bleedFx)
    bleedFx->render(1);
}

void Walker::renderDebug()
{
  IWalkerDebugDraw &dd = walker_debug_draw();
  if (bodyParts)
    bodyParts->drawDebug();
  const WalkerCapsule &c = getClipCapsule();
  // The capsule is drawn yellowish while airborne and green when grounded.
  dd.capsule(c.a, c.b, c.radius, charState.inAirTime > 0.001f ? Z3DCOLOR(120, 120, 0, 120) : Z3DCOLOR(0, 120, 0, 120));
  Point3 o = charState.origin;
  dd.sphere(o, 0.1f, Z3DCOLOR(0xFFFFFFFFu));
  dd.sphere(o, 0.01f, Z3DCOLOR(0xFFFFFF00u));
  // The red dot marks the ground point, groundDist below the origin.
  dd.sphere(Point3(o.x, o.y - groundDist, o.z), 0.01f, Z3DCOLOR(0xFFFF0000u));
  if (legs)
  {
    legs->renderDebug();
    float off;
    if (legs->getBodyOffset(off))
      dd.line(Point3(o.x, o.y + off, o.z), o, Z3DCOLOR(0xFFFFFF00u));
  }
}

void WalkerLighting::updateLighting() { w->updateLighting(); }

void Walker::updateLighting()
{
  Point3 p(0, 0, 0);
  if (animChar)
    animChar->getLodCenter(p);
  p = add(p, lightingOffset);
  SH9 s;
  // The light cache is optional. When sampling fails, the last good sample is reused.
  if (get_light_sample_cached(useLightCache ? &lightCache : nullptr, p, s))
  {
    memcpy(lastLight, s.data(), sizeof(lastLight));
    hasLastLight = true;
  }
  else if (hasLastLight)
    memcpy(s.data(), lastLight, sizeof(lastLight));
  else
    memset(s.data(), 0, sizeof(SH9)); // nothing sampled yet: no level light
  bool hero = currentGameScene && currentGameScene->getHero() == this;
  addLevelLightsToSH(p, s, hero ? 1 : 0);
  float *f = s.data();
  // The 27 floats are 9 coefficients with 3 interleaved channels, so i % 3 picks the multiplier
  // channel: i = 4 uses lightMul.y. Extra light is added after scaling.
  for (int i = 0; i < 27; i++)
    f[i] = extraLight[i] + (&lightMul.x)[i % 3] * f[i];
  setLighting(s);
}

void Walker::resetExtraLight() { memset(extraLight, 0, sizeof(extraLight)); }

void Walker::addExtraLight(const Point3 &rel_pos, float radius, const Point3 &color)
{
  SH9 s;
  memcpy(s.data(), extraLight, sizeof(extraLight));
  // The sphere light takes the squared radius.
  sh_add_sphere_light(rel_pos, color, radius * radius, s);
  memcpy(extraLight, s.data(), sizeof(extraLight));
}

void Walker::addExtraAmbLight(const Point3 &color)
{
  // Ambient goes only into the first coefficient of each channel; 0.282095 is the constant band-0
  // SH basis value.
  extraLight[0] += color.x * 0.282095f;
  extraLight[1] += color.y * 0.282095f;
  extraLight[2] += color.z * 0.282095f;
}

void Walker::collectShadows()
{
  if (!drawShadow || !nodes->shadowSpheres.num)
    return;
  Point3 root(0, 0, 0);
  if (animChar)
    animChar->getPos(root, false);
  // Blob spheres clamp the ground distance at 5 below the root, but the caster gets the unclamped
  // groundDist.
  float y = root.y, g = fminf(groundDist, 5.f);
  addShadowSpheres(*nodes, y - g, opacity);
  bool hero = currentGameScene && currentGameScene->getHero() == this;
  game_world_services().shadowsAddCaster(boundsFacet.getBoundingSphere(), boundsFacet.getBoundingBox(),
    y - groundDist, &shadowDraw, hero);
}

void WalkerShadowDraw::draw() { w->render(); }

namespace
{
struct NoText2D final : IWorldText2D
{
  void getViewport(float &l, float &t, float &r, float &b) override { l = t = r = b = 0.f; }
  float textWidth(const char *) override { return 0.f; }
  void drawText(float, float, Z3DCOLOR, const char *) override {}
};
NoText2D no_text_2d;
IWorldText2D *cur_text_2d = &no_text_2d;
} // namespace

IWorldText2D &world_text_2d() { return *cur_text_2d; }
// Passing null restores the no-op sink. The previous sink is returned, or null when it was the
// no-op, so passing the result back restores the old state.
IWorldText2D *set_world_text_2d(IWorldText2D *t)
{
  IWorldText2D *old = cur_text_2d;
  cur_text_2d = t ? t : &no_text_2d;
  return old == &no_text_2d ? nullptr : old;
}

// Identity until beginWorldText captures the current combined matrix.
TMatrix4 world_text_view_proj = [] {
  TMatrix4 m;
  m.identity();
  return m;
}();

void beginWorldText()
{
  game_world_services().setWorldIdentity();
  get_combined_tm(world_text_view_proj);
}

void drawWorldText(float y_offset, const Point3 &p, const char *text)
{
  const float(*m)[4] = world_text_view_proj.m;
  // Row-vector transform; w comes from column 3.
  float x = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
  float y = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
  float w = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
  // Points behind the camera, NaN, or w above 100 are skipped.
  if (!(w > 0.f) || w > 100.f)
    return;
  // y is negated so screen y grows downward. The 1.2 margin lets labels near the edge still show.
  float nx = x / w, ny = -y / w;
  if (!(nx > -1.2f && nx < 1.2f && ny > -1.2f && ny < 1.2f))
    return;
  IWorldText2D &t = world_text_2d();
  float l, top, r, b;
  t.getViewport(l, top, r, b);
  // The label is centred on its text width and floored to whole pixels. A black copy one pixel
  // down-right is drawn first, so the white text sits on top of it.
  float sx = floorf((nx + 1.f) * (r - l) * 0.5f + l - t.textWidth(text) * 0.5f);
  float sy = floorf((ny + 1.f) * (b - top) * 0.5f + y_offset + top);
  t.drawText(sx + 1.f, sy + 1.f, Z3DCOLOR(0xFF000000u), text);
  t.drawText(sx, sy, Z3DCOLOR(0xFFFFFFFFu), text);
}
