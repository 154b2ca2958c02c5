#pragma once
#include <gameWorld/ost_gameEntity.h>
#include <3d/ost_geomNodeTree.h>
#include <math/ost_sh.h>

namespace AnimV20
{
class IAnimCharacter2;
}
using AnimV20::IAnimCharacter2;
class EffectObject;
class AnimCharLinked;

// Drawing parts of an entity: its own character and those of its children.
class IRenderFacet
{
public:
  virtual float getOpacity() = 0;
  virtual bool renderQuery() = 0;
  virtual int getPartCount() = 0;
  virtual IAnimCharacter2 *getPart(int index, bool &visible) = 0;
  virtual IAnimCharacter2 *getPart2(int index, bool &visible) = 0;

protected:
  ~IRenderFacet() = default;
};

// Linking of child entities to the nodes of an animated character.
class IAnimCharFacet
{
public:
  virtual GeomNodeTree::Node *findChildNode(const char *child_name, const char *node_name) = 0;
  virtual int addChild(AnimCharLinked *child, GeomNodeTree::Node *node, const char *name) = 0;
  virtual void removeChild(int slot, bool queue_removal) = 0;
  virtual GameEntity *findChild(const char *name) = 0;
  virtual void setVisible(bool on) = 0;
  virtual unsigned getChildrenVersion() = 0;
  virtual void *getAnimCtrl() = 0;

protected:
  ~IAnimCharFacet() = default;
};

// An entity with an animated character that other entities can hang on.
class AnimCharLinked : public GameEntity
{
  class RenderFacet final : public IRenderFacet
  {
  public:
    AnimCharLinked *owner;
    explicit RenderFacet(AnimCharLinked *o) : owner(o) {}
    float getOpacity() override { return owner->opacity; }
    bool renderQuery() override { return false; }
    int getPartCount() override { return owner->children.num + 1; }
    IAnimCharacter2 *getPart(int index, bool &visible) override;
    IAnimCharacter2 *getPart2(int index, bool &visible) override { return getPart(index, visible); }
  };
  class AnimCharFacet final : public IAnimCharFacet
  {
  public:
    AnimCharLinked *owner;
    explicit AnimCharFacet(AnimCharLinked *o) : owner(o) {}
    GeomNodeTree::Node *findChildNode(const char *child_name, const char *node_name) override;
    int addChild(AnimCharLinked *child, GeomNodeTree::Node *node, const char *name) override;
    void removeChild(int slot, bool queue_removal) override;
    GameEntity *findChild(const char *name) override;
    void setVisible(bool on) override { owner->visible = on; }
    unsigned getChildrenVersion() override { return owner->childrenVersion; }
    void *getAnimCtrl() override { return nullptr; }
  };

public:
  RenderFacet renderFacet{this};
  AnimCharFacet animCharFacet{this};
  float localTimeScale = 1.f;
  IAnimCharacter2 *animChar = nullptr; // owned
  Tab<AnimCharLinked *> children{container_allocator}; // counted references, null slots allowed
  unsigned childrenVersion = 0;
  GeomNodeTree::Node *linkNode = nullptr;
  WeakRef parent;
  int linkIndex = -1;
  bool attached = false;
  TMatrix linkTm;
  bool visible = true;
  float opacity = 1.f;
  TMatrix tm;

  static const RuntimeClassDesc *classDesc();

  AnimCharLinked();
  ~AnimCharLinked() OST_ZOBJECT_DTOR_THROWS override;

  const RuntimeClassDesc *getRuntimeClass() override;
  void act(float dt, int clock_ms) override;
  bool isRenderable() override { return true; }
  IRenderFacet *getRenderFacet() override { return &renderFacet; }
  IAnimCharFacet *getAnimCharFacet() override { return &animCharFacet; }

  virtual GeomNodeTree::Node *findNode(const char *name);
  virtual void removeChildEntity(AnimCharLinked *child, bool queue_removal);
  virtual int attachTo(AnimCharLinked *parent_entity, GeomNodeTree::Node *node, const char *name);
  virtual void detach();
  virtual IAnimCharacter2 *getAnimChar() { return animChar; }
  virtual void setLighting(const SH9 &sample);

  AnimCharLinked *getParent() const { return (AnimCharLinked *)parent.get(); }
  void beforeRenderChildren(int ms);
  void renderChildren();

protected:
  // worldTm of the linked classes: linkTm . localTm while attached, else tm; sets transPos.
  void computeWorldTm(TMatrix &world_tm, const TMatrix &local_tm);
  // End of life: the parent removes it; without a parent it queues its own removal.
  void expire(bool whole_entity);
};

// A model shown at a node for a limited time.
class LinkedRes : public AnimCharLinked
{
public:
  TMatrix worldTm, localTm;
  float lifeTime = 0.f;
  SH9 *lighting = nullptr;

  LinkedRes();
  // model: an animated character made from the resource (owned; may be null).
  LinkedRes(IAnimCharacter2 *model, const TMatrix &local_tm, float life_time);
  const RuntimeClassDesc *getRuntimeClass() override;
  void act(float dt, int clock_ms) override;
  void beforeRender(int ms) override;
  void render() override;
  void renderTrans() override;
  void setLighting(const SH9 &sample) override;
};

// An effect at a node for a limited time.
class LinkedFx : public AnimCharLinked
{
public:
  TMatrix worldTm, localTm;
  EffectObject *effect = nullptr; // owned
  float lifeTime = 0.f;
  bool sendVelocity = false, firstFrame = true, axesTm = false;
  String resName;
  Point3 prevPos = Point3(0, 0, 0);

  static int liveCount;
  static const RuntimeClassDesc *classDesc();

  LinkedFx(); // no effect
  // Fatal "Can't create LinkedFx - resource %s not found" when the effect resource is missing.
  LinkedFx(const char *res_name, const TMatrix &local_tm, float life_time, bool send_velocity, bool axes_tm);
  // Takes an effect object made by the caller (owned).
  LinkedFx(EffectObject *fx, const TMatrix &local_tm, float life_time, bool send_velocity, bool axes_tm);
  ~LinkedFx() OST_ZOBJECT_DTOR_THROWS override;
  const RuntimeClassDesc *getRuntimeClass() override;
  void act(float dt, int clock_ms) override;
  void beforeRender(int ms) override;
  void render() override;
  void renderTrans() override;

  void placeEffect();

private:
  void init(const TMatrix &local_tm, float life_time, bool send_velocity, bool axes_tm);
};

// A render-instance resource at a node; drawn only when it has a resource.
class LinkedInstRes : public AnimCharLinked
{
public:
  TMatrix worldTm, localTm;
  bool swapYZ = false;
  String resName;
  void *resource = nullptr; // the render-instance resource with its lods (none is ever given)
  SH9 *lighting = nullptr;

  LinkedInstRes();
  const RuntimeClassDesc *getRuntimeClass() override;
  void act(float dt, int clock_ms) override;
};

extern const RuntimeClassDesc anim_char_linked_class_desc;
extern const RuntimeClassDesc linked_res_class_desc;
extern const RuntimeClassDesc linked_fx_class_desc;
extern const RuntimeClassDesc linked_inst_res_class_desc;

// Whether a value of the given kind may be passed as effect parameter id (by the table of
// effect parameters); unknown ids accept nothing.
enum class FxParamKind
{
  NONE,
  INT,
  FLOAT,
  BOOL,
  POINTER,
  POINT3,
  TMATRIX,
  COLOR3,
  COLOR4
};
FxParamKind fx_param_kind(uint32_t id);

// A script value made into what setParam of effect parameter id receives: bool, integer and
// float values by the id's kind (an integer also fills a float or bool parameter), instances of
// Point3, TMatrix, Color3 and Color4 by their address, a "ScriptedBaseParticleEmitter" only for
// HUID_EMITTER (its emitter itself) and null only for the pointer ids when null_for_pointers.
// False when the value does not fit the id: nothing is to be set. User pointers never fit: a
// script cannot vouch for what they point at.
struct FxParamValue
{
  alignas(16) unsigned char buf[sizeof(TMatrix) + 16] = {};
  void *ptr = nullptr;
  const TMatrix *tm = nullptr; // set for a TMatrix value
};
bool sq_get_fx_param_value(HSQUIRRELVM v, int idx, uint32_t id, bool null_for_pointers, FxParamValue &out);
// An effect parameter id as scripts give it: an integer unchanged, a float truncated, else 0.
uint32_t sq_get_fx_param_id(HSQUIRRELVM v, int idx);
