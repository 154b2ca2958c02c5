/*
 * Tests the 3D debug drawing module against a recording driver. It covers batching of buffered
 * lines, the line counts of primitives, the matrices and render states that begin and end set, how
 * failed draws are handled, the self-contained draw_* helpers, fading lines, gamma ramps, sprites,
 * and the pixels that actually reach the window. The DebugDraw fixture resets every transform and
 * the fading queue, opens a scene and clears the recorder's log, so each test sees only its own
 * calls. Recorded draws are read back by casting their vertex bytes to DebugLineVertex or to
 * floats.
 */
#include "../drv3d/drawRecorder.h"
#include <3d/ost_drvShaders.h>
#include <debug/ost_debug3d.h>
#include <workCycle/ost_driverHooks.h>
#include <string.h>

namespace
{
const Z3DCOLOR RED(255, 0, 0, 255), GREEN(0, 255, 0, 255);

class DebugDraw : public RecordedDriverTest
{
protected:
  void SetUp() override
  {
    // The base SetUp goes first because it provides the device that settm and beginscene use.
    RecordedDriverTest::SetUp();
    TMatrix4 ident;
    ident.identity();
    settm(TM_WORLD, ident);
    settm(TM_VIEW, ident);
    settm(TM_PROJ, ident);
    debug_transform.identity();
    fading_debug_lines.clearAndShrink();
    fading_debug_frame = 0;
    ASSERT_TRUE(beginscene());
    // The log is cleared last so the states set during setup do not count against the test.
    rec().clearLog();
  }
  void TearDown() override
  {
    // Lines still held are flushed while the device still exists, before the base TearDown.
    flush_debug_lines();
    fading_debug_lines.clearAndShrink();
    RecordedDriverTest::TearDown();
    // The cached shaders are forgotten so each test creates its own, which the creation counts in
    // one test rely on.
    forget_debug_shaders();
  }
  // Reinterprets the bytes of a recorded user-pointer draw as line vertices.
  static const DebugLineVertex *verts(const DrawRecorder::UpDraw &d) { return (const DebugLineVertex *)d.bytes.data(); }
  // Present and read the window back (alpha forced to 255).
  std::vector<DWORD> pixels() { return presentedPixels(realDevice()); }
};

TEST_F(DebugDraw, TheFiveThousandthLineSendsAllAndTheNextStartsANewBatch)
{
  begin_debug_draw(true);
  debug_transform.m[3][0] = 10.f; // every point moves by 10 along x
  for (int i = 0; i < 4999; i++)
    add_debug_line(Point3(i, 0, 0), Point3(i, 1, 0), RED, GREEN);
  // Fewer than 5000 lines stay in the buffer without drawing.
  EXPECT_TRUE(rec().draws.empty());
  EXPECT_EQ(debug_lines_held(), 4999);
  add_debug_line(Point3(0, 0, 0), Point3(0, 0, 1), RED, RED);
  // The 5000th line sends the whole buffer as one line-list draw; count is the number of lines and
  // each vertex takes 16 bytes.
  ASSERT_EQ(rec().draws.size(), 1u);
  EXPECT_EQ(rec().draws[0].type, D3DPT_LINELIST);
  EXPECT_EQ(rec().draws[0].count, 5000u);
  EXPECT_EQ(rec().draws[0].stride, 16u);
  const DebugLineVertex *v = verts(rec().draws[0]);
  EXPECT_FLOAT_EQ(v[2 * 7].x, 17.f);
  EXPECT_FLOAT_EQ(v[2 * 7 + 1].y, 1.f);
  EXPECT_EQ(v[0].color, RED.u);
  EXPECT_EQ(v[1].color, GREEN.u);
  EXPECT_EQ(debug_lines_held(), 0);
  add_debug_line(Point3(0, 0, 0), Point3(1, 0, 0), RED, RED);
  EXPECT_EQ(rec().draws.size(), 1u);
  end_debug_draw();
  // The line added after the batch is drawn only by end_debug_draw, as its own one-line draw.
  ASSERT_EQ(rec().draws.size(), 2u);
  EXPECT_EQ(rec().draws[1].count, 1u);
  // An empty buffer draws nothing.
  flush_debug_lines();
  EXPECT_EQ(rec().draws.size(), 2u);
}

TEST_F(DebugDraw, PrimitivesAddTheirLineCounts)
{
  struct Case
  {
    const char *what;
    void (*add)();
    unsigned lines;
  } cases[] = {
    {"sphere", [] { add_debug_sphere(Point3(1, 2, 3), 2.f, RED); }, 75},
    {"sphere of radius 0", [] { add_debug_sphere(Point3(1, 2, 3), 0.f, RED); }, 75},
    {"sphere of radius -0.5", [] { add_debug_sphere(Point3(1, 2, 3), -0.5f, RED); }, 0},
    {"circle", [] { add_debug_circle(Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 0, 2), 1.f, RED); }, 26},
    {"circle of negative radius", [] { add_debug_circle(Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), -1, RED); }, 0},
    {"box", [] { add_debug_box(BBox3{{Point3(0, 0, 0), Point3(1, 2, 3)}}, RED); }, 12},
    {"polyline of 4", [] {
       Point3 p[4] = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0)};
       add_debug_polyline(4, p, RED);
     }, 3},
    {"polyline of 1", [] {
       Point3 p(0, 0, 0);
       add_debug_polyline(1, &p, RED);
     }, 0},
    {"polyline without points", [] { add_debug_polyline(5, nullptr, RED); }, 0},
  };
  for (const Case &c : cases)
  {
    begin_debug_draw(true);
    rec().clearLog();
    c.add();
    // A sphere is 75 lines even with radius 0, and none with a negative radius. A box is its 12
    // edges, a polyline of n points gives n - 1 lines, and a null point array gives none.
    EXPECT_EQ(unsigned(debug_lines_held()), c.lines) << c.what;
    end_debug_draw();
    // end_debug_draw issues a draw only when it has lines to send.
    EXPECT_EQ(rec().draws.size(), c.lines ? 1u : 0u) << c.what;
  }
}

TEST_F(DebugDraw, CollapsedSphereSitsOnItsCentreAndSphereLinesAreOnTheirCircles)
{
  begin_debug_draw(true);
  add_debug_sphere(Point3(1, 2, 3), 0.f, RED);
  end_debug_draw();
  ASSERT_EQ(rec().draws.size(), 1u);
  const DebugLineVertex *v = verts(rec().draws[0]);
  for (int i = 0; i < 150; i++)
    ASSERT_TRUE(v[i].x == 1.f && v[i].y == 2.f && v[i].z == 3.f) << i;

  rec().clearLog();
  begin_debug_draw(true);
  add_debug_sphere(Point3(0, 0, 0), 2.f, RED);
  end_debug_draw();
  v = verts(rec().draws[0]);
  // The first 144 vertices (72 lines) lie at distance 2 from the origin, so x² + y² + z² = 4. The
  // last six are the diameters along x, y and z.
  for (int i = 0; i < 144; i++) // the circles
    EXPECT_NEAR(v[i].x * v[i].x + v[i].y * v[i].y + v[i].z * v[i].z, 4.f, 1e-4f) << i;
  EXPECT_FLOAT_EQ(v[144].x, -2.f); // the x diameter
  EXPECT_FLOAT_EQ(v[145].x, 2.f);
  EXPECT_FLOAT_EQ(v[149].z, 2.f);
}

TEST_F(DebugDraw, BeginLoadsTheTransposedCombinedMatrixAndSetsIdentityWorld)
{
  TMatrix4 world, view, proj;
  world.identity();
  world.m[3][0] = 5.f;
  view.identity();
  view.m[3][1] = 2.f;
  proj.identity();
  proj.m[0][0] = 0.5f;
  settm(TM_WORLD, world);
  settm(TM_VIEW, view);
  settm(TM_PROJ, proj);
  begin_debug_draw(false);
  // begin_debug_draw loads one 4x4 matrix, 16 floats, into the vertex shader constants.
  ASSERT_EQ(rec().vsConsts.size(), 16u);
  // World is now the identity: c0 = first column of view x proj, c1 = second column.
  EXPECT_FLOAT_EQ(rec().vsConsts[0], 0.5f);
  // 0 here, not 5, shows that the world translation was left out once world became the identity.
  EXPECT_FLOAT_EQ(rec().vsConsts[3], 0.f);
  EXPECT_FLOAT_EQ(rec().vsConsts[4 + 1], 1.f);
  // The view's y offset of 2 lands in the last element of row c1 because the matrix is transposed.
  EXPECT_FLOAT_EQ(rec().vsConsts[4 + 3], 2.f);
  EXPECT_FLOAT_EQ(rec().vsConsts[12 + 3], 1.f);
  TMatrix4 now;
  ASSERT_TRUE(gettm(TM_WORLD, &now));
  EXPECT_FLOAT_EQ(now.m[3][0], 0.f);
  // While drawing, depth writes are off, blending is one/zero and the alpha test is off;
  // end_debug_draw turns depth writes back on and blending off.
  EXPECT_EQ(renderStateValue(D3DRS_ZWRITEENABLE), 0);
  EXPECT_EQ(renderStateValue(D3DRS_SRCBLEND), D3DBLEND_ONE);
  EXPECT_EQ(renderStateValue(D3DRS_DESTBLEND), D3DBLEND_ZERO);
  EXPECT_EQ(renderStateValue(D3DRS_ALPHATESTENABLE), 0);
  end_debug_draw();
  EXPECT_EQ(renderStateValue(D3DRS_ZWRITEENABLE), 1);
  EXPECT_EQ(renderStateValue(D3DRS_ALPHABLENDENABLE), 0);
  EXPECT_EQ(renderStateValue(D3DRS_SEPARATEALPHABLENDENABLE), 0);
  // The shaders are made once.
  begin_debug_draw(true);
  end_debug_draw();
  EXPECT_EQ(rec().vsCreates, 1);
  EXPECT_EQ(rec().psCreates, 1);
}

TEST_F(DebugDraw, FailedDrawsAreRecordedExceptALostDeviceAndTheBufferEmpties)
{
  begin_debug_draw(true);
  rec().failDraws = D3DERR_DEVICELOST;
  set_last_error("before");
  add_debug_line(Point3(0, 0, 0), Point3(1, 1, 1), RED, RED);
  flush_debug_lines();
  EXPECT_EQ(debug_lines_held(), 0);
  // A lost device drops the lines without touching the last error text.
  EXPECT_STREQ(drv_last_error_raw(), "before");
  rec().failDraws = D3DERR_INVALIDCALL;
  add_debug_line(Point3(0, 0, 0), Point3(1, 1, 1), RED, RED);
  flush_debug_lines();
  EXPECT_EQ(debug_lines_held(), 0);
  // Any other failed draw records an error naming draw_up, and the buffer still empties.
  EXPECT_THAT(std::string(drv_last_error_raw()), ::testing::HasSubstr("draw_up"));
  // Draws are made to succeed again before end_debug_draw flushes.
  rec().failDraws = D3D_OK;
  end_debug_draw();
}

TEST_F(DebugDraw, PolylineOfOnePointOrNoneSetsNoState)
{
  Point3 p(0, 0, 0);
  draw_debug_polyline(&p, 1, RED);
  draw_debug_polyline(nullptr, 4, RED);
  draw_debug_sphere(Point3(0, 0, 0), -0.5f, RED);
  // The box's y minimum of 1 exceeds its maximum of 0, so it counts as empty and draws nothing,
  // like the calls above.
  draw_debug_bbox(TMatrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}}, BBox3{{Point3(0, 1, 0), Point3(1, 0, 1)}}, RED);
  EXPECT_TRUE(rec().states.empty());
  EXPECT_TRUE(rec().draws.empty());
}

TEST_F(DebugDraw, SelfContainedDrawingUsesTheWorldTransformAndRestoresIt)
{
  TMatrix world;
  world.identity();
  world.m[3][2] = 4.f;
  settm(TM_WORLD, world);
  TMatrix tm;
  tm.identity();
  tm.m[0][0] = 2.f; // tm first, then the world
  draw_debug_bbox(tm, BBox3{{Point3(0, 0, 0), Point3(1, 1, 1)}}, RED);
  ASSERT_EQ(rec().draws.size(), 1u);
  EXPECT_EQ(rec().draws[0].count, 12u);
  const DebugLineVertex *v = verts(rec().draws[0]);
  // The box corner x = 1 is scaled by tm to 2 before the world's z offset of 4 is added, so
  // vertices arrive already transformed.
  EXPECT_FLOAT_EQ(v[1].x, 2.f);
  EXPECT_FLOAT_EQ(v[0].z, 4.f);
  TMatrix now;
  ASSERT_TRUE(gettm(TM_WORLD, &now));
  // After drawing, the world transform is the caller's translation again.
  EXPECT_FLOAT_EQ(now.m[3][2], 4.f);
}

TEST_F(DebugDraw, CapsuleCostsSevenDrawsAlongItsSides)
{
  DebugCapsule c = {};
  c.a = Point3(0, 0, 0);
  c.b = Point3(0, 0, 2);
  c.dir = Point3(0, 0, 1);
  c.r = 0.5f;
  draw_debug_capsule(c, RED);
  ASSERT_EQ(rec().draws.size(), 7u);
  // Draw 0 is a 75-line sphere and draw 2 a single line; the seven draws cover the capsule's
  // parts.
  EXPECT_EQ(rec().draws[0].count, 75u);
  EXPECT_EQ(rec().draws[2].count, 1u);
  // Side A = normalised (dir x (1, 0, 0)) * r = (0, 0.5, 0).
  const DebugLineVertex *side = verts(rec().draws[3]);
  EXPECT_FLOAT_EQ(side[0].y, 0.5f);
  // The side runs from end b at z 2 to end a at z 0.
  EXPECT_FLOAT_EQ(side[0].z, 2.f);
  EXPECT_FLOAT_EQ(side[1].z, 0.f);

  // From the end points only: the same lines.
  rec().clearLog();
  DebugCapsule e = {};
  e.ends[0] = Point3(0, 0, 0);
  e.ends[1] = Point3(0, 0, 2);
  e.r = 0.5f;
  // The axis and side offset are derived from the two ends alone, giving the same side line.
  draw_debug_capsule_ends(e, RED);
  ASSERT_EQ(rec().draws.size(), 7u);
  EXPECT_FLOAT_EQ(verts(rec().draws[3])[0].y, 0.5f);
  // Coinciding ends: zero axis, zero sides, still seven draws.
  rec().clearLog();
  e.ends[1] = e.ends[0];
  draw_debug_capsule_ends(e, RED);
  EXPECT_EQ(rec().draws.size(), 7u);
}

TEST_F(DebugDraw, FadingLineLivesTenCallsAndEndsAtAlphaOverAHundred)
{
  fading_debug_frame = 3;
  add_fading_debug_line(Point3(0, 0, 0), Point3(1, 0, 0), Z3DCOLOR(10, 20, 30, 250));
  add_fading_debug_line(Point3(0, 0, 0), Point3(0, 1, 0), Z3DCOLOR(10, 20, 30, 99));
  ASSERT_EQ(fading_debug_lines.num, 2);
  // Each line is stamped with the fading counter as it stood when the line was added.
  EXPECT_EQ(fading_debug_lines[0].frame, 3);
  for (int counter = 3; counter <= 12; counter++)
  {
    rec().clearLog();
    draw_fading_debug_lines();
    ASSERT_EQ(rec().draws.size(), 2u) << counter; // hidden and visible pass
    // life runs from 10 down to 1 over the ten calls.
    int life = 13 - counter;
    const DebugLineVertex *hidden = verts(rec().draws[0]);
    // Hidden pass: alpha = life² · 32 / 100 with low byte 0xFF; for example life 10 gives 100 · 32
    // / 10 = 320, then 320 / 10 = 32.
    EXPECT_EQ(hidden[0].color, uint32_t((life * life * 32 / 10) / 10) << 24 | 0xFF) << counter;
    const DebugLineVertex *vis = verts(rec().draws[1]);
    // Visible pass: the line's own alpha scaled by life² / 100, keeping its RGB; life 1 gives 250
    // / 100 = 2, and alpha 99 gives 0.
    EXPECT_EQ(vis[0].color >> 24, uint32_t(250 * life * life / 10 / 10)) << counter;
    EXPECT_EQ(vis[0].color & 0xFFFFFF, 0x0A141Eu);
    if (life == 10)
    {
      EXPECT_EQ(hidden[0].color >> 24, 32u);
    }
    if (life == 1)
    {
      EXPECT_EQ(vis[0].color >> 24, 2u);
      EXPECT_EQ(vis[2].color >> 24, 0u); // alpha 99 is drawn fully transparent
    }
  }
  // Each call that had lines moved the counter on by one, 3 to 13.
  EXPECT_EQ(fading_debug_frame, 13);
  // Dropped in the call with counter f + 10: the hidden pass has nothing, the visible pass too.
  rec().clearLog();
  draw_fading_debug_lines();
  EXPECT_TRUE(rec().draws.empty());
  EXPECT_EQ(fading_debug_lines.num, 0);
  EXPECT_EQ(fading_debug_frame, 14);
  // An empty queue does nothing and keeps the counter.
  rec().clearLog();
  draw_fading_debug_lines();
  EXPECT_TRUE(rec().states.empty());
  EXPECT_EQ(fading_debug_frame, 14);
}

TEST_F(DebugDraw, FadingPassesCompareGreaterThenLessEqualInWorldSpace)
{
  debug_transform.m[3][0] = 100.f;
  add_fading_debug_box(BBox3{{Point3(0, 0, 0), Point3(1, 1, 1)}}, RED);
  // The box's 12 edges are queued as 12 fading lines.
  EXPECT_EQ(fading_debug_lines.num, 12);
  draw_fading_debug_lines();
  std::vector<DWORD> zfuncs;
  for (auto &s : rec().states)
    if (s.first == D3DRS_ZFUNC)
      zfuncs.push_back(s.second);
  // The hidden pass draws where depth is greater, then the visible pass uses less-or-equal.
  EXPECT_EQ(zfuncs, (std::vector<DWORD>{D3DCMP_GREATER, D3DCMP_LESSEQUAL}));
  ASSERT_EQ(rec().draws.size(), 2u);
  EXPECT_EQ(rec().draws[1].count, 12u);
  // x stays within the box, so debug_transform's offset of 100 is not applied to fading lines.
  EXPECT_LE(verts(rec().draws[1])[0].x, 1.f);
  EXPECT_EQ(renderStateValue(D3DRS_SRCBLEND), D3DBLEND_SRCALPHA);
}

TEST_F(DebugDraw, GammaZeroOrNegativeIsLinear)
{
  for (float g : {0.f, -2.f, 1.f})
  {
    set_gamma(g);
    D3DGAMMARAMP ramp;
    realDevice()->GetGammaRamp(0, &ramp);
    for (int i = 0; i < 256; i++)
    {
      // A gamma of 0, of less than 0, or of 1 gives the linear ramp i · 257, running from 0 to
      // 65535.
      ASSERT_EQ(ramp.red[i], i * 257) << g << " " << i;
      ASSERT_EQ(ramp.blue[i], i * 257) << g << " " << i;
    }
  }
  uint16_t r[256];
  make_gamma_ramp(2.f, r);
  EXPECT_EQ(r[64], 32832); // round(sqrt(64 / 255) * 65535) = round(32831.8)
  EXPECT_EQ(r[255], 65535);
  EXPECT_EQ(r[0], 0);
}

TEST_F(DebugDraw, SpriteTextureSlotsOutsideTheTableUseTheFirst)
{
  for (int index : {7, -1, 2})
  {
    rec().clearLog();
    draw_debug_sprite(Point3(0, 0, 0.5f), 0.25f, index, RED);
    // For each index one texture is bound at stage 0, and here it is null every time.
    ASSERT_EQ(rec().stage0.size(), 1u) << index;
    EXPECT_EQ(rec().stage0[0], nullptr);
    ASSERT_EQ(rec().draws.size(), 1u);
    EXPECT_EQ(rec().draws[0].type, D3DPT_TRIANGLESTRIP);
    // Sprites draw as a triangle strip with 24 bytes per vertex.
    EXPECT_EQ(rec().draws[0].stride, 24u);
  }
  // Corners: pos - R - U first with (u, v) = (0, 1).
  const float *v = (const float *)rec().draws[0].bytes.data();
  EXPECT_FLOAT_EQ(v[0], -0.25f);
  EXPECT_FLOAT_EQ(v[1], -0.25f);
  EXPECT_FLOAT_EQ(v[5], 1.f);
  // The sprite leaves the alpha test on and separate alpha blending off.
  EXPECT_EQ(renderStateValue(D3DRS_ALPHATESTENABLE), 1);
  EXPECT_EQ(renderStateValue(D3DRS_SEPARATEALPHABLENDENABLE), 0);
}

TEST_F(DebugDraw, DebugLineShowsAtTheExpectedPixels)
{
  ASSERT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(0xFF000000u), 1.0f));
  // Window x 48.25: column 48 whichever pixel-centre rule.
  const float x = 48.25f / 32.f - 1.f;
  begin_debug_draw(true);
  add_debug_line(Point3(x, -1, 0.5f), Point3(x, 1, 0.5f), RED, RED);
  end_debug_draw();
  // Through the world transform: y = 16.25 from the top is clip y 1 - 16.25 / 32.
  TMatrix world;
  world.identity();
  world.m[3][1] = 1.f - 16.25f / 32.f;
  settm(TM_WORLD, world);
  draw_debug_line(Point3(-1, 0, 0.5f), Point3(1, 0, 0.5f), GREEN);
  std::vector<DWORD> px = pixels();
  for (int y : {2, 30, 60})
  {
    // Pixels two columns away on each side stay black, so the line is at most a few pixels wide.
    EXPECT_EQ(px[y * 64 + 48], 0xFFFF0000u) << y;
    EXPECT_EQ(px[y * 64 + 46], 0xFF000000u) << y;
    EXPECT_EQ(px[y * 64 + 50], 0xFF000000u) << y;
  }
  for (int xx : {3, 20, 40})
  {
    // The green line from draw_debug_line is offset by the world transform onto row 16, and rows
    // 14 and 18 stay clear.
    EXPECT_EQ(px[16 * 64 + xx], 0xFF00FF00u) << xx;
    EXPECT_EQ(px[14 * 64 + xx], 0xFF000000u) << xx;
    EXPECT_EQ(px[18 * 64 + xx], 0xFF000000u) << xx;
  }
}

TEST_F(DebugDraw, QuadBlendsItsAlphaAndRestoresCulling)
{
  ASSERT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(0xFF000000u), 1.0f));
  set_vertex_shader(-1);
  set_pixel_shader(-1);
  Point3 corners[4] = {Point3(-1, -1, 0.5f), Point3(-1, 0, 0.5f), Point3(0, -1, 0.5f), Point3(0, 0, 0.5f)};
  // The quad covers x from -1 to 0 and y from -1 to 0 in clip space, the lower-left quarter of the
  // window.
  draw_debug_quad(corners, Z3DCOLOR(255, 0, 0, 128));
  std::vector<DWORD> values;
  for (auto &s : rec().states)
    if (s.first == D3DRS_CULLMODE)
      values.push_back(s.second);
  // Culling is turned off for the quad and set back to CCW afterwards.
  EXPECT_EQ(values, (std::vector<DWORD>{D3DCULL_NONE, D3DCULL_CCW}));
  std::vector<DWORD> px = pixels();
  DWORD p = px[50 * 64 + 10];
  // Alpha 128 blended over black gives red of about 128 at pixel (10, 50), inside the quad.
  EXPECT_NEAR(int((p >> 16) & 0xFF), 128, 2);
  EXPECT_EQ(p & 0xFFFF, 0u);
  // Pixel (50, 10) lies outside the quad and stays black.
  EXPECT_EQ(px[10 * 64 + 50], 0xFF000000u);
}

TEST_F(DebugDraw, HooksDrawThroughThisModule)
{
  DriverHooks saved = driver_hooks;
  // The hooks are saved first and restored at the end, so other tests keep the original ones.
  install_debug3d_driver_hooks();
  driver_hooks.setGamma(0.f);
  D3DGAMMARAMP ramp;
  realDevice()->GetGammaRamp(0, &ramp);
  // Gamma 0 through the hook gives the linear ramp: 3 · 257.
  EXPECT_EQ(ramp.green[3], 3 * 257);
  driver_hooks.drawDebugLine(Point3(0, 0, 0), Point3(1, 1, 0), RED);
  EXPECT_EQ(rec().draws.size(), 1u);
  driver_hooks = saved;
}
} // namespace
