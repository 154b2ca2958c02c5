#pragma once
#include "animGraph/animGraphTestUtil.h"
#include "animGraph/stateDirectorStub.h"
#include "dynScene/dynSceneFixture.h"
#include "ioSys/ioTestUtil.h"
#include <3d/ost_drv3d.h>
#include <anim/ost_animCharacter2.h>
#include <anim/ost_animPdl.h>
#include <dynSceneWriter.h>
#include <ioSys/ost_memIo.h>
#include <nodeTreeWriter.h>
#include <scene/ost_currentView.h>
#include <scene/ost_dynamicScene.h>
#include <string.h>

namespace chartest
{
using namespace AnimV20;
using namespace animtest;

// Records what the character asks of its director; every live fake is counted.
struct FakeDirector final : StateDirectorStub
{
  static int &live()
  {
    static int n = 0;
    return n;
  }
  static int &made()
  {
    static int n = 0;
    return n;
  }
  FakeDirector() { live()++, made()++; }
  ~FakeDirector() { live()--; }

  void destroy() override { delete this; }
  StateDirector *clone(AnimStateHolder *st) override
  {
    FakeDirector *d = new FakeDirector;
    d->state = st;
    d->clonedFrom = this;
    return d;
  }
  void setOwner(IAnimIrqTarget *o) override { owner = o; }
  void reset(bool enter_root) override { resets++; }
  void getRootMotion(Point3 &m) override { m = rootMotion; }
  bool init(AnimationGraph *g, AnimStateHolder *st) override
  {
    graph = g;
    state = st;
    return initAnswer;
  }
  void update() override { updates++; }
  void notify(int id, IAnimBlendNode *src) override { events.push_back(id); }

  IAnimIrqTarget *owner = nullptr;
  AnimationGraph *graph = nullptr;
  AnimStateHolder *state = nullptr;
  FakeDirector *clonedFrom = nullptr;
  Point3 rootMotion = Point3(0, 0, 0);
  bool initAnswer = true;
  int resets = 0, updates = 0;
  std::vector<int> events;
};

// Director hooks: graph "walker" (and program ids >= 0) make fakes; "broken" makes one whose init
// fails. Clone and release calls of programs are counted.
struct HookLog
{
  std::vector<int> cloned, released, unloaded;
};
inline HookLog &hook_log()
{
  static HookLog l;
  return l;
}
inline void install_fake_director_hooks()
{
  hook_log() = HookLog();
  GraphPdlMgrHooks::createDirectorByGraph = [](const char *name) -> StateDirector * {
    if (strcmp(name, "broken") == 0)
    {
      FakeDirector *d = new FakeDirector;
      d->initAnswer = false;
      return d;
    }
    return strcmp(name, "walker") == 0 ? new FakeDirector : nullptr;
  };
  GraphPdlMgrHooks::createDirectorByPdl = [](int id) -> StateDirector * { return id >= 0 ? new FakeDirector : nullptr; };
  GraphPdlMgrHooks::pdlDirectorCloned = [](int id) { hook_log().cloned.push_back(id); };
  GraphPdlMgrHooks::releasePdl = [](int id) { hook_log().released.push_back(id); };
  GraphPdlMgrHooks::unloadPdl = [](int id) { hook_log().unloaded.push_back(id); };
}

// Skeleton: "root" (identity) with the child "hip" one unit along x and the child "hand" two up.
inline NodeTreeSpec skeleton_spec()
{
  NodeTreeSpec s;
  s.nodes.push_back({"root", -1, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}});
  s.nodes.push_back({"hip", 0, {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 0, 0}}});
  s.nodes.push_back({"hand", 0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 2, 0}}});
  return s;
}
inline GeomNodeTree *load_tree(const NodeTreeSpec &spec)
{
  std::vector<uint8_t> bytes = write_node_tree(spec);
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  GeomNodeTree *t = new GeomNodeTree;
  t->load(cb);
  return t;
}

// One still leaf that puts "hip" at (5, 6, 7) turned by 90 degrees about z.
inline const char *HIP_GRAPH = "animGraph{ root:t=\"pose\"\n"
                               " AnimBlendNodeLeaf{ a2d_id:i=0; still{ name:t=\"pose\"; start:i=0; } } }";
inline AnimSpec hip_pose()
{
  AnimSpec s;
  s.point3.push_back({ANIM_WR_POS, {const_track("hip", Point3(5, 6, 7))}});
  s.quat.push_back({ANIM_WR_ROT, {const_rot_track("hip", float(M_PI / 2))}});
  return s;
}

inline Point3 pos_of(const TMatrix &m) { return Point3(m.m[3][0], m.m[3][1], m.m[3][2]); }

// A camera at the origin looking along +z (wk = hk = 1, near 1, far 1000) captured in the view
// record; zoom is the factor the characters read (0.75 × perspHk).
inline void set_test_view(float zoom, bool persp = true)
{
  set_current_view(Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1));
  TMatrix4 &m = anim_view_record.wvp;
  memset(&m, 0, sizeof(m));
  float zn = 1, zf = 1000;
  m.m[0][0] = 1;
  m.m[1][1] = 1;
  m.m[2][2] = zf / (zf - zn);
  m.m[2][3] = 1;
  m.m[3][2] = -zn * zf / (zf - zn);
  for (int c = 0; c < 4; c++)
    anim_view_record.extents[c] = fabsf(m.m[0][c]) + fabsf(m.m[1][c]) + fabsf(m.m[2][c]);
  anim_view_record.perspHk = zoom / 0.75f;
  anim_view_record.perspValid = persp;
}
} // namespace chartest

namespace chartest
{
// One level (range 1000) drawing the red and green quads on "root", node ids in skeleton order.
inline DynLodsSpec quads_on_skeleton()
{
  DynLodsSpec s;
  s.mv = make_quads_mat_vdata("tint");
  s.nodeNames = {"root", "hip", "hand"};
  DynLevelSpec l;
  DynRigidSpec r;
  r.meshes = {make_quads_mesh()};
  r.nodeId = 0;
  l.rigids = {r};
  l.range = 1000;
  s.levels = {l};
  return s;
}
inline DynamicRenderableSceneLodsResource *quads_model()
{
  std::vector<uint8_t> bytes = write_dyn_lods(quads_on_skeleton());
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  DynamicRenderableSceneLodsResource *r = DynamicRenderableSceneLodsResource::load(cb, 0);
  r->addRef();
  return r;
}

// A model without levels over the skeleton's nodes.
inline DynamicRenderableSceneLodsResource *empty_model()
{
  DynLodsSpec s;
  s.nodeNames = {"root", "hip", "hand"};
  std::vector<uint8_t> bytes = write_dyn_lods(s);
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  DynamicRenderableSceneLodsResource *r = DynamicRenderableSceneLodsResource::load(cb, 0);
  r->addRef();
  return r;
}

// A character on the skeleton and the hip graph, with its director made by graph name when
// director is given.
struct CharFixture
{
  GeomNodeTree *bind = load_tree(skeleton_spec());
  GraphFixture g{HIP_GRAPH, {hip_pose()}};
  DynamicRenderableSceneLodsResource *model;
  AnimCharParams params;
  AnimCharacter2 *ch = nullptr;

  explicit CharFixture(const char *director = "walker", bool create_instance = false) :
    model(create_instance ? quads_model() : empty_model())
  {
    install_fake_director_hooks();
    params.noAnimDist = 10;
    params.noRenderDist = 20;
    params.bsphereRad = 1;
    params.createInstance = create_instance;
    ch = static_cast<AnimCharacter2 *>(create_anim_char());
    EXPECT_TRUE(ch->initFromParams(params, model, (GameResource *)bind, g.graph.get()));
    if (director)
      ch->createDirectorFromGraph(director);
  }
  ~CharFixture()
  {
    if (ch)
      ch->destroy();
    model->delRef();
    delete bind;
    GraphPdlMgrHooks::setDefaults();
  }
  FakeDirector *director() { return static_cast<FakeDirector *>(ch->getStateDirector()); }
  // Act then the draw preparation, as an owner does each frame.
  void frame(float dt = 0.1f)
  {
    ch->act(dt);
    ch->beforeRender();
  }
  const TMatrix &tm(const char *node) { return ch->findNode(node)->tm; }
};
} // namespace chartest

// The headless driver with the dynamic model shaders; the view captured with zoom 1.
class AnimCharTest : public DynSceneFixture
{
protected:
  void SetUp() override
  {
    DynSceneFixture::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    chartest::set_test_view(1.f);
  }
  void TearDown() override
  {
    AnimV20::GraphPdlMgrHooks::setDefaults();
    AnimV20::clear_scene_with_tree_cache();
    AnimV20::clear_anim_graph_cache();
    clear_anim_data_cache();
    DynSceneFixture::TearDown();
  }
};

namespace chartest
{
// Settings files in a temporary folder: the model with its tree ("model.dat"), the pose
// animation ("pose.a2d") and character settings naming them relative to their own folder.
struct CharFiles
{
  iotest::TempDir dir;

  CharFiles()
  {
    BinWriter tag;
    tag.u32(ANIMCHAR_SCENE_WITH_TREE_CLASS_ID);
    std::vector<uint8_t> dat = tag.buf;
    std::vector<uint8_t> body = write_dyn_scene_with_tree(write_node_tree(skeleton_spec()), quads_on_skeleton());
    dat.insert(dat.end(), body.begin(), body.end());
    iotest::write_file(dir / "model.dat", dat);
    iotest::write_file(dir / "pose.a2d", write_anim_v200(hip_pose()));
  }
  // A settings file whose "scene" block holds scene_params, with the pose graph and extra text.
  std::string settings(const std::string &name, const std::string &scene_params, const std::string &extra = "")
  {
    std::string text = "scene{ " + scene_params + " }\n"
                       "animGraph{ root:t=\"pose\"\n"
                       " AnimBlendNodeLeaf{ a2d:t=\"./pose.a2d\"; still{ name:t=\"pose\"; start:i=0; } } }\n" +
                       extra;
    iotest::write_file(dir / name, text);
    return dir / name;
  }
};
} // namespace chartest
