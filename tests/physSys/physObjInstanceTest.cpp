#include "physSysTestUtil.h"
#include "dynScene/dynSceneFixture.h"
#include <physics/ost_physObjInstance.h>
#include <gameRes/ost_gameResFactories.h>
#include <scene/ost_dynamicScene.h>
#include <dynSceneWriter.h>

namespace
{
// A model with only its node-name table (no levels: nothing to draw).
DynamicRenderableSceneLodsResource *obj_model(std::vector<std::string> names)
{
  DynLodsSpec s;
  s.nodeNames = std::move(names);
  std::vector<uint8_t> bytes = write_dyn_lods(s);
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  DynamicRenderableSceneLodsResource *r = DynamicRenderableSceneLodsResource::load(cb, 0);
  r->addRef();
  return r;
}

const PhysResWriter::Tm OBJ_UNIT = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// One body at (1, 2, 3) turned about y (x -> -z), with the frame "root" at the body.
std::vector<uint8_t> one_body_desc()
{
  PhysResWriter w;
  PhysResWriter::V3 inertia = {1, 1, 1}, zero = {0, 0, 0};
  PhysResWriter::Tm at = {0, 0, -1, 0, 1, 0, 1, 0, 0, 1, 2, 3};
  w.beginBody("a", at, 2, inertia);
  w.marker("root", OBJ_UNIT);
  w.sphere(zero, 0.3f);
  w.endBody();
  return w.finish();
}

// "a" with frames "root" and "arm" (one up), "b" with "tip".
std::vector<uint8_t> two_bodies_desc()
{
  PhysResWriter w;
  PhysResWriter::V3 inertia = {1, 1, 1}, zero = {0, 0, 0};
  PhysResWriter::Tm up = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0}, at = {1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 0, 0};
  w.beginBody("a", OBJ_UNIT, 1, inertia);
  w.marker("root", OBJ_UNIT);
  w.marker("arm", up);
  w.sphere(zero, 0.3f);
  w.endBody();
  w.beginBody("b", at, 1, inertia);
  w.marker("tip", OBJ_UNIT);
  w.sphere(zero, 0.3f);
  w.endBody();
  return w.finish();
}

struct ObjFixture
{
  PhysObjDesc desc;
  ~ObjFixture()
  {
    for (ZObject *o : desc.objs)
      if (o)
        o->delRef();
    if (desc.physRes)
      desc.physRes->delRef();
    delete (GeomNodeTree *)desc.extraRes;
  }
};

// Models need the shader variables of the scene classes: the headless driver with a dump.
class PhysObjInst : public DynSceneFixture
{
protected:
  PhysWorld *world = nullptr;
  void SetUp() override
  {
    DynSceneFixture::SetUp();
    world = new_obj<PhysWorld>();
    currentPhysWorld = world;
  }
  void TearDown() override
  {
    currentPhysWorld = nullptr;
    del_obj(world);
    DynSceneFixture::TearDown();
  }
};

void place(PhysBody *b, const TMatrix &m)
{
  TMatrix4 w, inv;
  for (int r = 0; r < 4; r++)
  {
    for (int c = 0; c < 3; c++)
      w.m[r][c] = m.m[r][c];
    w.m[r][3] = r == 3 ? 1.f : 0.f;
  }
  matrix44_inverse(w, inv);
  b->setTm(w, inv);
}
} // namespace

TEST_F(PhysObjInst, OneBodyOneNodeMovesByTheRootMatrix)
{
  ObjFixture f;
  f.desc.physRes = load_sys_desc(one_body_desc());
  f.desc.physRes->addRef();
  f.desc.physRes->delRef();
  f.desc.objs.push_back(obj_model({"root"}));
  NodeTreeSpec spec;
  spec.nodes.push_back({"root", -1, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}});
  spec.nodes.push_back({"child", 0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 2}}});
  f.desc.extraRes = (GameResource *)load_sys_tree(spec);

  PhysObjInstance *inst = createPhysObjInstance(&f.desc, nullptr);
  ASSERT_NE(inst, nullptr);
  ASSERT_EQ(inst->parts.size(), 1);
  ASSERT_NE(inst->bodySet, nullptr);
  ASSERT_NE(inst->nodeTree, nullptr);
  EXPECT_NE(inst->nodeTree, (GeomNodeTree *)f.desc.extraRes);
  EXPECT_EQ(inst->parts[0]->instance->lodCenterNode, 0);

  // the body turned back to the world axes and moved to (5, 0, 0): W = inverse(desc) · body
  place(inst->bodySet->body(0), sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 0, 0}));
  inst->update();
  // inverse(desc): p -> (-(p.z - 3), p.y - 2, p.x - 1); then moved by (5, 0, 0)
  TMatrix w = sys_tm({0, 0, 1, 0, 1, 0, -1, 0, 0, 8, -2, -1});
  expect_tm_near(inst->parts[0]->instance->nodes[0].wtm, w);
  expect_tm_near(inst->nodeTree->nodes[0].wtm, w);
  // the child below the root follows: (0, 0, 2) through W
  expect_tm_near(inst->nodeTree->nodes[1].wtm, sys_tm({0, 0, 1, 0, 1, 0, -1, 0, 0, 6, -2, -1}));
  del_obj(inst);
}

TEST_F(PhysObjInst, NodesFollowFramesAndTheTree)
{
  ObjFixture f;
  f.desc.physRes = load_sys_desc(two_bodies_desc());
  f.desc.physRes->addRef();
  f.desc.physRes->delRef();
  f.desc.objs.push_back(nullptr); // no part for it
  f.desc.objs.push_back(obj_model({"base", "arm", "tip", "loose"}));
  f.desc.objs.push_back(obj_model({"root"}));
  NodeTreeSpec spec;
  spec.nodes.push_back({"base", -1, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}});
  spec.nodes.push_back({"tip", 0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}});
  spec.nodes.push_back({"loose", 1, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 7, 0}}});
  f.desc.extraRes = (GameResource *)load_sys_tree(spec);

  TMatrix at = sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 10});
  PhysObjInstance *inst = createPhysObjInstance(&f.desc, &at);
  ASSERT_NE(inst, nullptr);
  ASSERT_EQ(inst->parts.size(), 2);
  PhysObjInstance::Part *p = inst->parts[0];
  ASSERT_EQ(p->nodeCount, 4);
  EXPECT_EQ(p->frameOfNode[0], nullptr);
  EXPECT_EQ(p->frameOfNode[1], inst->bodySet->findFrameTm("arm"));
  EXPECT_EQ(p->frameOfNode[3], nullptr);
  EXPECT_EQ(p->treeIndexOfNode[2], 1);
  EXPECT_EQ(p->treeIndexOfNode[1], -1);
  EXPECT_EQ(p->instance->lodCenterNode, 1); // the first node with a frame
  EXPECT_EQ(inst->parts[1]->instance->lodCenterNode, 0);
  // placed by tm: body b at (4, 0, 10)
  expect_tm_near(sys_body_tm(inst->bodySet->body(1)), sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 0, 10}));

  p->instance->nodes[0].wtm = sys_tm({2, 0, 0, 0, 2, 0, 0, 0, 2, 9, 9, 9});
  place(inst->bodySet->body(0), sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}));
  inst->update();
  // node 0 is never written with several bodies
  expect_tm_near(p->instance->nodes[0].wtm, sys_tm({2, 0, 0, 0, 2, 0, 0, 0, 2, 9, 9, 9}));
  expect_tm_near(p->instance->nodes[1].wtm, sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 1}));
  expect_tm_near(p->instance->nodes[2].wtm, sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 0, 10}));
  EXPECT_FALSE(p->instance->nodes[2].lightingValid);
  // the tree node "tip" took the frame; "loose" below it was recomputed and drives node 3
  expect_tm_near(inst->nodeTree->nodes[1].wtm, sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 0, 10}));
  expect_tm_near(p->instance->nodes[3].wtm, sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 7, 10}));
  // the single-node part is no single-body object here: its node 0 stays
  expect_tm_near(inst->parts[1]->instance->nodes[0].wtm, sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
  inst->render(1.f); // no levels: nothing drawn, nothing touched
  inst->renderTrans(1.f);
  del_obj(inst);
}

TEST_F(PhysObjInst, ObjectInstanceWithoutBodiesOrWorld)
{
  ObjFixture f;
  f.desc.objs.push_back(obj_model({"root", "x"}));
  PhysObjInstance *inst = createPhysObjInstance(&f.desc, nullptr);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->bodySet, nullptr);
  ASSERT_EQ(inst->parts.size(), 1);
  EXPECT_EQ(inst->parts[0]->frameOfNode, nullptr);
  inst->parts[0]->instance->nodes[1].wtm = sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 3, 3, 3});
  inst->update();
  expect_tm_near(inst->parts[0]->instance->nodes[1].wtm, sys_tm({1, 0, 0, 0, 1, 0, 0, 0, 1, 3, 3, 3}));
  ObjectLighting l{};
  inst->setLighting(l);
  EXPECT_FALSE(inst->parts[0]->instance->nodes[0].lightingValid);
  del_obj(inst);

  ObjFixture empty;
  PhysObjInstance *none = createPhysObjInstance(&empty.desc, nullptr);
  ASSERT_NE(none, nullptr);
  none->setLighting(l); // no parts: nothing
  none->update();
  del_obj(none);

  EXPECT_EQ(createPhysObjInstance(nullptr, nullptr), nullptr);
  currentPhysWorld = nullptr;
  EXPECT_EQ(createPhysObjInstance(&f.desc, nullptr), nullptr);
  currentPhysWorld = world;
}
