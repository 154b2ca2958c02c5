// Node trees with parents for the leg and look-at tests, a character that records its drawing,
// and a recorder of the walker's debug drawing.
#pragma once
#include <gtest/gtest.h>
#include <gameWorld/ost_walkerIK.h>
#include <anim/ost_animCharacter2.h>
#include <ioSys/ost_memIo.h>
#include <math/ost_tmatrixOps.h>
#include <nodeTreeWriter.h>
#include <string>
#include <vector>

// One node of a test tree: `name` and `parent` are copied unchanged into the tree spec, `pos`
// becomes the translation and `rot` supplies only the upper three rows.
struct WikNode
{
  const char *name;
  int parent;
  Point3 pos;                  // local translation
  TMatrix rot = ident_rot();   // local rotation rows
  static TMatrix ident_rot()
  {
    TMatrix m;
    m.identity();
    return m;
  }
};

// The first three rows of each node matrix come from the rotation, and row 3 holds the position as
// the translation row. Nodes keep the order of the input vector.
inline NodeTreeSpec wik_spec(const std::vector<WikNode> &nodes)
{
  NodeTreeSpec s;
  for (const WikNode &n : nodes)
  {
    NodeTreeSpec::Node r{n.name, n.parent, {}};
    for (int i = 0; i < 3; i++)
      for (int c = 0; c < 3; c++)
        r.tm[i][c] = n.rot.m[i][c];
    r.tm[3][0] = n.pos.x, r.tm[3][1] = n.pos.y, r.tm[3][2] = n.pos.z;
    s.nodes.push_back(r);
  }
  return s;
}

// The spec is serialized and then read back through an in-memory loader, so the tree goes through
// the normal load path. `bytes` must stay alive until `load` returns. `calcWtm` runs last so that
// world matrices are valid before any test reads them.
inline void wik_load(GeomNodeTree &tree, const std::vector<WikNode> &nodes)
{
  std::vector<uint8_t> bytes = write_node_tree(wik_spec(nodes));
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  tree.load(cb);
  tree.calcWtm();
}

// A character that records its drawing and lighting.
struct WikRecChar final : AnimV20::AnimCharacter2
{
  std::vector<std::string> log;
  // Tests clear this flag to make `isInView` report the character as off screen.
  bool inViewFlag = true;
  ObjectLighting lit{};
  WikRecChar() : AnimCharacter2(false) {}
  using AnimCharacter2::render;
  bool isInView() override { return inViewFlag; }
  // The opacity is logged through `std::to_string`, so 0.5 is recorded as "render 0.500000".
  void render(float o) override { log.push_back("render " + std::to_string(o)); }
  void renderTrans(float o) override { log.push_back("trans " + std::to_string(o)); }
  void setLighting(const ObjectLighting &in) override { lit = in; }
};

// The returned character was allocated with `new`, and the caller must destroy it. World matrices
// are computed again on the character's own tree after `initFromModel`.
inline WikRecChar *wik_char(const std::vector<WikNode> &nodes)
{
  GeomNodeTree tree;
  wik_load(tree, nodes);
  auto *c = new WikRecChar;
  c->initFromModel(nullptr, &tree);
  c->getNodeTree()->calcWtm();
  return c;
}

struct WikDebugRec final : IWalkerDebugDraw
{
  // A sphere stores its centre in both `a` and `b`. A line stores a radius of 0.
  struct Prim
  {
    char kind; // 'l'ine, 's'phere, 'c'apsule
    Point3 a, b;
    float r;
    uint32_t color;
  };
  std::vector<Prim> prims;
  void line(const Point3 &a, const Point3 &b, Z3DCOLOR c) override { prims.push_back({'l', a, b, 0.f, c.u}); }
  void sphere(const Point3 &c, float r, Z3DCOLOR col) override { prims.push_back({'s', c, c, r, col.u}); }
  void capsule(const Point3 &a, const Point3 &b, float r, Z3DCOLOR col) override { prims.push_back({'c', a, b, r, col.u}); }
  // The recorder is the walker's debug-draw hook for as long as it exists, and the destructor sets
  // the hook to null.
  WikDebugRec() { set_walker_debug_draw(this); }
  ~WikDebugRec() { set_walker_debug_draw(nullptr); }
};

// `a` and `b` are each evaluated once into locals, and then their components are compared one by
// one. The do/while(0) wrapper lets the macro act as a single statement.
#define EXPECT_P3_NEAR(a, b, eps)      \
  do                                   \
  {                                    \
    Point3 pa_ = (a), pb_ = (b);       \
    EXPECT_NEAR(pa_.x, pb_.x, eps);    \
    EXPECT_NEAR(pa_.y, pb_.y, eps);    \
    EXPECT_NEAR(pa_.z, pb_.z, eps);    \
  } while (0)
