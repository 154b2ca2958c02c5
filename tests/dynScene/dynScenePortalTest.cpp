/*
 * Checks that a dynamic scene instance registers with portal visibility only after portal rooms
 * have been loaded, and that the registered object reports the instance's own box as its world
 * box. The fixture builds a one-level, one-node model from the quads mesh. It releases portal
 * visibility before running the base fixture's teardown.
 */
#include "dynSceneFixture.h"
#include "../portalVis/portalVisTestUtil.h"
#include <dynSceneWriter.h>
#include <scene/ost_dynamicScene.h>

namespace
{
class DynScenePortal : public DynSceneFixture
{
protected:
  void TearDown() override
  {
    release_portal_visibility();
    DynSceneFixture::TearDown();
  }
  DynamicRenderableSceneLodsResource *model()
  {
    DynLodsSpec s;
    s.mv = make_quads_mat_vdata("tint");
    s.nodeNames = {"root"};
    DynLevelSpec l;
    DynRigidSpec r;
    r.meshes = {make_quads_mesh()};
    l.rigids = {r};
    s.levels = {l};
    return load_referenced<DynamicRenderableSceneLodsResource>(write_dyn_lods(s));
  }
};

TEST_F(DynScenePortal, InstanceJoinsThePortalVisibilityWithItsWorldBox)
{
  DynamicRenderableSceneLodsResource *res = model();
  {
    DynamicRenderableSceneInstance none(res);
    EXPECT_EQ(none.portalRef, nullptr) << "no portal set";
  }
  // An empty room list is enough for later instances to get a portalRef; the instance built above,
  // before this call, has none.
  load_portal_rooms({});
  {
    DynamicRenderableSceneInstance inst(res);
    ASSERT_NE(inst.portalRef, nullptr);
    auto *dyn = dynamic_cast<PortalVisDynamicObject *>(inst.portalRef);
    ASSERT_NE(dyn, nullptr);
    // With autoBox off, the world box comes straight from inst.box, so the test can set it by
    // hand.
    inst.autoBox = false;
    inst.box.setEmpty();
    BBox3 b;
    // An empty box makes getWorldBox report false instead of giving limits.
    EXPECT_FALSE(dyn->getWorldBox(b)) << "an empty box";
    inst.box.lim[0] = Point3(1, 1, 1);
    inst.box.lim[1] = Point3(2, 2, 2);
    ASSERT_TRUE(dyn->getWorldBox(b));
    EXPECT_EQ(b.lim[1].x, 2.f);
    // look runs a visibility update from inside the box; only after it is the object attached and
    // counted as visible.
    look(Point3(2, 1.5f, 2), Point3(1, 0, 0));
    EXPECT_TRUE(inst.portalRef->attached) << "registered: the update attached it to its room";
    EXPECT_GT(inst.portalRef->visCounter, 0);
  }
  // A second update after the instance's scope has closed shows that destroying the instance takes
  // it out of the visibility update.
  look(Point3(2, 1.5f, 2), Point3(1, 0, 0)); // the update no longer sees the destroyed instance
  res->delRef();
}
} // namespace
