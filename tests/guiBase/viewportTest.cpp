/*
 * Checks how the standard GUI renderer maps the screen for a render pass and keeps its stack of
 * viewports. The fixture reads back the global shader value "viewportRect" after start_render. The
 * tests pair each set_viewport with a restore_viewport and each start_render with an end_render.
 * The death tests confirm that a nested pass, an unbalanced stack or an unusable shader ends the
 * process with its fatal report.
 */
#include "guiTestUtil.h"
#include <shaders/ost_shaderVars.h>

using namespace StdGuiRender;

namespace
{
class GuiViewport : public GuiTest
{
protected:
  // Reads all four components of the global shader value; the EXPECT_TRUE fails the test when the
  // value cannot be read, and the zeroed array is returned then.
  std::vector<float> viewportRect()
  {
    float c[4] = {};
    EXPECT_TRUE(get_global_shader_color4(find_shader_var_id("viewportRect"), c));
    return {c[0], c[1], c[2], c[3]};
  }
};

TEST_F(GuiViewport, FullScreenPassSendsTheEighthUnitTransform)
{
  start_render();
  // For the 1280 x 720 screen, the scale terms are 2/size times 0.125, and y is negated. The
  // offsets add a half pixel, since 1/1280 is half of 2/1280, so x gives -1/1280 - 1.
  EXPECT_THAT(viewportRect(), ::testing::ElementsAre(::testing::FloatEq(2.f / 1280 * 0.125f),
                                ::testing::FloatEq(-2.f / 720 * 0.125f), ::testing::FloatEq(-1.f / 1280 - 1),
                                ::testing::FloatEq(1.f / 720 + 1)));
  EXPECT_FLOAT_EQ(get_scale_x(), 1);
  end_render();
  // A 640 x 360 logical size over the 1280 x 720 screen gives a scale of 2 on both axes, and the
  // transform then uses 640 in place of 1280.
  start_render(640, 360); // logical units twice the pixel size
  EXPECT_FLOAT_EQ(get_scale_x(), 2);
  EXPECT_FLOAT_EQ(get_scale_y(), 2);
  EXPECT_FLOAT_EQ(viewportRect()[0], 2.f / 640 * 0.125f);
  end_render();
}

struct ViewportCase
{
  Rect outer, inner, expect;
};

TEST_F(GuiViewport, NestedViewportsIntersect)
{
  // Each inner rect is clipped to the outer one; corners given in reverse order are swapped first,
  // and rects that are apart or only share an edge yield the all-zero rect.
  const ViewportCase cases[] = {
    {{100, 100, 500, 400}, {200, 50, 700, 300}, {200, 100, 500, 300}},
    {{100, 100, 500, 400}, {300, 350, 250, 150}, {250, 150, 300, 350}}, // reversed corners
    {{100, 100, 500, 400}, {600, 100, 700, 400}, {0, 0, 0, 0}},         // apart
    {{100, 100, 500, 400}, {500, 100, 700, 400}, {0, 0, 0, 0}},         // touching edges only
    {{100, 100, 500, 400}, {0, 0, 1280, 720}, {100, 100, 500, 400}},
  };
  for (const ViewportCase &c : cases)
  {
    start_render();
    set_viewport(c.outer);
    set_viewport(c.inner);
    const Rect &v = get_viewport();
    EXPECT_EQ(v.x0, c.expect.x0);
    EXPECT_EQ(v.y0, c.expect.y0);
    EXPECT_EQ(v.x1, c.expect.x1);
    EXPECT_EQ(v.y1, c.expect.y1);
    // Two restores undo the two sets, so the stack is balanced for end_render.
    restore_viewport();
    restore_viewport();
    end_render();
  }
}

TEST_F(GuiViewport, DisjointNestedViewportsDrawNothingUntilRestored)
{
  start_render();
  set_viewport({0, 0, 100, 100});
  set_viewport({200, 200, 300, 300});
  // Once the intersection is empty, any further viewport stays empty, so the full-screen rect
  // below adds no batch.
  set_viewport({0, 0, 1280, 720}); // inside the empty marker: stays empty
  render_rect(0, 0, 1280, 720);
  EXPECT_EQ(get_pending_batch_count(), 0);
  restore_viewport();
  restore_viewport();
  // After two restores the viewport is {0,0,100,100} again, which holds this rect, so it makes
  // exactly one batch.
  render_rect(10, 10, 20, 20);
  EXPECT_EQ(get_pending_batch_count(), 1);
  restore_viewport();
  restore_viewport(); // the last entry stays
  EXPECT_EQ(get_viewport_depth(), 1);
  end_render();
}

TEST_F(GuiViewport, RectanglesOutsideTheViewportAreDropped)
{
  start_render();
  set_viewport({100, 100, 200, 200});
  render_rect(300, 300, 400, 400);
  // Ending at 99 leaves a one-pixel gap before 100, so this rect is dropped as well.
  render_rect(0, 0, 99, 99);
  EXPECT_EQ(get_pending_batch_count(), 0);
  // A rect that reaches the viewport's corner is kept, unlike nested viewports that only share an
  // edge.
  render_rect(0, 0, 100, 100); // touches the corner
  EXPECT_EQ(get_pending_batch_count(), 1);
  restore_viewport();
  end_render();
}

using GuiViewportDeath = GuiViewport;

TEST_F(GuiViewportDeath, PassInsideAPassIsFatal)
{
  EXPECT_DEATH(
    {
      start_render();
      start_render();
    },
    fatal_report_starts("you must call StdGuiRender::end_render() before new StdGuiRender::start_render()!"));
}

TEST_F(GuiViewportDeath, ViewportLeftAtTheEndIsFatal)
{
  EXPECT_DEATH(
    {
      start_render();
      set_viewport({0, 0, 10, 10});
      set_viewport({0, 0, 5, 5});
      end_render();
    },
    fatal_report_starts("set_viewport/restore_viewport mismatch! left 2 viewports in the stack!"));
}

TEST_F(GuiViewportDeath, UnknownShaderIsFatal)
{
  EXPECT_DEATH(set_shader("no_such_gui"), fatal_report_starts("StdGuiRender - shader 'no_such_gui' not found!"));
}

TEST_F(GuiViewportDeath, ShaderWithoutTheGuiChannelsIsFatal)
{
  EXPECT_DEATH(set_shader("gui_float"), fatal_report_starts("StdGuiRender - invalid channels for shader 'gui_float'!"));
}
} // namespace
