#pragma once
#include <gameWorld/ost_gameCharController.h>
#include <gameWorld/ost_gameWorldServices.h>
#include <squirrel.h>
#include <util/ost_string.h>

class GameEntity;

// Observes an entity without holding it; cleared when the entity dies.
class WeakRef
{
public:
  GameEntity *target = nullptr;

  WeakRef() = default;
  explicit WeakRef(GameEntity *e) { *this = e; }
  WeakRef(const WeakRef &o) { *this = o.target; }
  WeakRef &operator=(const WeakRef &o) { return *this = o.target; }
  WeakRef &operator=(GameEntity *e);
  virtual ~WeakRef();
  // Called by the target's list when the target dies.
  virtual void invalidate() { target = nullptr; }

  GameEntity *get() const { return target; }
  explicit operator bool() const { return target != nullptr; }
};

// The weak references pointing at one object; empty slots are null and reused.
class WeakRefList
{
public:
  Tab<WeakRef *> refs{container_allocator};

  WeakRefList() = default;
  WeakRefList(const WeakRefList &) = delete;
  WeakRefList &operator=(const WeakRefList &) = delete;
  // Invalidates every reference still listed.
  virtual ~WeakRefList();

  void add(WeakRef *r);
  // Fatal "invalid weak ref %p" when r is not listed.
  void remove(WeakRef *r);
  int liveCount() const;
};

// Bounds handed to the visibility test.
class IVisBounds
{
public:
  virtual BBox3 getBoundingBox() = 0;
  virtual BSphere3 getBoundingSphere() = 0;
  virtual float getDistFactor() = 0;

protected:
  ~IVisBounds() = default;
};
// Refreshed once per frame by the scene.
class ILightingFacet
{
public:
  virtual void updateLighting() = 0;

protected:
  ~ILightingFacet() = default;
};
class IRenderFacet;
class IAnimCharFacet;

// A character's side in fights: its place, team (-1 none) and state, as AI and hits read them.
class ITeamMember
{
public:
  virtual Point3 getPos() = 0;
  virtual Point3 getBoxCenter() = 0;
  virtual Point3 getViewDir() = 0;
  virtual bool isDead() = 0;
  virtual int getTeamId() = 0;
  virtual bool isEnemy(GameEntity *other) = 0;

protected:
  ~ITeamMember() = default;
};

// Base of every object living in the game scene. Constructing one queues it for addition to
// the current scene (when there is one); the scene owns it from then on.
class GameEntity : public ZRuntimeObject
{
public:
  WeakRefList weakRefs;
  String name;
  bool named = false;
  Point3 transPos = Point3(0, 0, 0);
  float transDepth = 0.f;
  int transPr = 0;
  uint32_t visCache = 0;
  bool inScene = false;
  bool active = true;
  RefPtr<GameCharacterController> controller;
  bool renderedThisFrame = true;
  bool deleted = false;

  GameEntity();
  ~GameEntity() OST_ZOBJECT_DTOR_THROWS override;

  const RuntimeClassDesc *getRuntimeClass() override;
  virtual void onAddedToScene() { inScene = true; }
  virtual void onRemovedFromScene() { inScene = false; }
  virtual void act(float dt, int clock_ms);
  virtual void beforeRender(int /*ms*/) {}
  virtual void render() {}
  virtual void renderTrans() {}
  virtual void renderDebug() {}
  virtual void collectShadows() {}
  virtual bool isRenderable() { return false; }
  virtual void *getMotionFacet() { return nullptr; }
  virtual void *getHitFacet() { return nullptr; }
  virtual void *getSpareFacet1() { return nullptr; }
  virtual void *getCollisionFacet() { return nullptr; }
  virtual void *getCameraTargetFacet() { return nullptr; }
  virtual IVisBounds *getVisBounds() { return nullptr; }
  virtual ILightingFacet *getLightingFacet() { return nullptr; }
  virtual IRenderFacet *getRenderFacet() { return nullptr; }
  virtual IAnimCharFacet *getAnimCharFacet() { return nullptr; }
  virtual void *getSpareFacet2() { return nullptr; }
  virtual ITeamMember *getTeamMemberFacet() { return nullptr; }
  // Pushes the entity as a checked reference instance of its script class ("GameEntity");
  // a null entity is pushed with push_entity_to_script.
  virtual void pushToScript(HSQUIRRELVM v);

  void setName(const char *n)
  {
    name = n;
    named = true;
  }
  const char *getName() const { return name.str(); }
  bool controlledByPlayer() const;
  bool isEqual(const GameEntity *o) const { return o == this; }
};

extern const RuntimeClassDesc game_entity_class_desc;

// Pushes e (null pushes null).
void push_entity_to_script(HSQUIRRELVM v, GameEntity *e);
// The same instance holding one reference of e, released with the instance (for entities that
// nothing else keeps).
void push_owned_entity_to_script(HSQUIRRELVM v, GameEntity *e);
// Pushes a checked reference instance of the class registered for tag that refers to e (not
// null); fatal "Push(): could not create INSTANCE of <class_name>" when none can be made.
void push_entity_handle(HSQUIRRELVM v, GameEntity *e, SQUserPointer tag, const char *class_name, const char *report_file,
  int report_line);
// The entity of an instance handle (null once it died), and the last step of a script
// constructor of an entity class: the instance owns one reference.
void *resolve_game_entity_handle(void *handle);
SQInteger post_construct_game_entity(HSQUIRRELVM v, SQUserPointer tag, GameEntity *e);

// Walkers in scripts: checked reference instances of the script class "Walker" (derived from
// "GameEntity"). A walker is pushed as its GameEntity base; the instance resolves to that entity.
class Walker;
// Null pushes null; an instance that cannot be made is fatal.
void sq_push_walker(HSQUIRRELVM v, GameEntity *walker);
// True for a live instance of "Walker" or a class derived from it; any other value answers
// false without an error.
bool sq_is_walker(HSQUIRRELVM v, int idx);
// The entity of such an instance, or null.
GameEntity *sq_get_walker(HSQUIRRELVM v, int idx);

// The capsule record that scripts fill with Capsule.setw (start, end, radius).
struct GameCapsule
{
  float radius = 0.f, radiusSq = 0.f;
  Point3 start = Point3(0, 0, 0), end = Point3(0, 0, 0), dir = Point3(0, 0, 0);
  float length = 0.f;
  Point3 unitDir = Point3(0, 0, 0), dirOverLenSq = Point3(0, 0, 0);
  BBox3 box;
  float startProj = 0.f, endProj = 0.f; // start's projection on unitDir negated, end's as is

  void setw(const Point3 &from, const Point3 &to, float rad);
};

// Registers the script classes "GameEntity", "Walker", "GeomTreeNode", "Capsule", "AnimCharLinked"
// and "LinkedFx". Instances refer to their entities through checked handles.
void bind_game_entity();
