#pragma once
// Walking characters: the Walker entity with its facets, node set, tuning block, capsules and
// body-part hit capsules.
#include <gameWorld/ost_animCharController.h>
#include <gameWorld/ost_animCharLinked.h>
#include <gameWorld/ost_cameras.h>
#include <gameWorld/ost_scriptRecordRef.h>
#include <gameWorld/ost_walkerPhysBody.h>
#include <gameWorld/ost_levelLighting.h>
#include <math/ost_color.h>
#include <generic/ost_tab.h>
#include <math/ost_bbox.h>
#include <math/ost_bsphere.h>
#include <float.h>
#include <limits.h>

class DataBlock;
class GameScene;
typedef GeomNodeTree::Node WalkerNode;

struct ShadowSphere
{
  WalkerNode *node = nullptr;
  Point3 localPos = Point3(0, 0, 0);
  float radius = 0.f;
};

struct WalkerNodes
{
  WalkerNode *clipcap0 = nullptr, *clipcap1 = nullptr, *cameraTarget = nullptr, *director = nullptr;
  WalkerNode *eyes = nullptr;
  const Point3 *eyesPos = nullptr; // translation row of the eyes node
  WalkerNode *weapon0 = nullptr, *weapon1 = nullptr, *footL = nullptr, *footR = nullptr;
  Tab<ShadowSphere> shadowSpheres{container_allocator};
};

struct WalkerParams
{
  float rad = 0, rad_sit = 0, rad_death = 0, footUpOffset = 0, footDownOffset = 0, shadowDown = 0, rad_damage = 0;
  float walk_ctrl_k = 0, walk_ctrl_d = 0, fallTimeThres = 0, fallLandDistThres = 0, clipcap_extrude = 0;
  float capsuleHeight = 0, capsuleHeightSit = 0;
  Point3 skinManOffset = Point3(0, 0, 0);
  float weapon_radius = 0, max_walk_accel = 0, trace_rad_k = 0, max_floor_angle = 0;
  bool clip_box = false;
  Point3 clip_box_corner0 = Point3(0, 0, 0), clip_box_corner1 = Point3(0, 0, 0);
};

// Required nodes missing are fatal "%s node <%s> not found"; a missing key reads as "-n/a-".
void lookupWalkerNodes(IAnimCharacter2 *anim_char, const DataBlock &nodes_blk, float scale, WalkerNodes &out);
void loadWalkerParams(WalkerParams &out, const DataBlock &clip_blk, float scale);
// v scaled to unit length, (0, 0, 0) when shorter than 1e-6.
Point3 walker_unit_dir(const Point3 &v);
// One blob shadow per sphere at its node's current place.
void addShadowSpheres(const WalkerNodes &nodes, float ground_y, float intensity);

struct WalkerCapsule
{
  Point3 a = Point3(0, 0, 0), b = Point3(0, 0, 0), axis = Point3(0, 0, 0), dir = Point3(0, 0, 0);
  Point3 axisOverLenSq = Point3(0, 0, 0);
  float radius = 0.f, radiusSq = 0.f, len = 0.f, lenSq = 0.f, planeA = 0.f, planeB = 0.f;
  Point3 boxMin = Point3(0, 0, 0), boxMax = Point3(0, 0, 0);

  // Spans the capsule from a to a + (c1 - a) * extrude.
  void set(const Point3 &from, const Point3 &c1, float extrude, float rad);
  // Closest approach of the line (start, unit n) with parameter in [0, max_t] to the axis:
  // answers whether it comes within radius; line_t receives the line parameter.
  bool closestApproach(const Point3 &start, const Point3 &n, float max_t, float &line_t) const;
};

struct BodyPart
{
  String node0Name, node1Name;
  WalkerNode *node0 = nullptr, *node1 = nullptr;
  float radius = 0.f, multiplier = 1.f, decay = 0.2f;
  WalkerCapsule capsule;
  float hitDist = FLT_MAX;
};

class BodyParts
{
public:
  IAnimCharacter2 *animChar = nullptr; // not owned
  Tab<BodyPart> parts{container_allocator};
  ScriptRecordSlot scriptSlot{this};

  BodyParts(IAnimCharacter2 *anim_char, const DataBlock &parts_blk);
  virtual ~BodyParts();
  BodyParts(const BodyParts &) = delete;
  BodyParts &operator=(const BodyParts &) = delete;

  void update();
  // The nearest part hit within max_dist: max_dist, multiplier and decay (when given) take its values.
  bool traceRay(const Point3 &dir, const Point3 &start, float &max_dist, float *multiplier, float *decay);
  void drawDebug();
};

// Geometry used instead of a character's own (re-textured copies); see GameWorldServices.
class Walker;

// Also what the game cameras read of their target's motion.
class WalkerMotion : public ICameraMotion
{
public:
  Walker *w;
  explicit WalkerMotion(Walker *o) : w(o) {}
  virtual void teleportTo(const Point3 &p);
  virtual void setLookDir(const Point3 &d);
  virtual Point3 getEyePos();
  virtual Point3 getDir();
  virtual bool isMoving();
  Point3 getVel() override;
  virtual float getMass();
  float getInAirTime() override;
  virtual void onPlaced();
  virtual ~WalkerMotion() = default;
};
class WalkerHitReceiver
{
public:
  Walker *w;
  explicit WalkerHitReceiver(Walker *o) : w(o) {}
  virtual bool canBeHitBy(GameEntity *attacker);
  // Answers whether the walker was already dead (the hit is then ignored).
  virtual int applyHit(float damage, int kind, GameEntity *attacker, int arg, const Point3 &dir, int flag);
  virtual ~WalkerHitReceiver() = default;
};
class WalkerCollision
{
public:
  Walker *w;
  explicit WalkerCollision(Walker *o) : w(o) {}
  virtual void setClippable(bool on);
  virtual bool isClippable();
  virtual const WalkerCapsule &getClipCapsule();
  virtual bool traceRay(const Point3 &start, const Point3 &dir, float &t, float *multiplier, float *decay);
  virtual bool testSegment(const Point3 &start, const Point3 &dir, float t);
  virtual Point3 getOrigin();
  virtual ~WalkerCollision() = default;
};
class WalkerCameraTarget : public ICameraTarget
{
public:
  Walker *w;
  explicit WalkerCameraTarget(Walker *o) : w(o) {}
  // The camera-target node's matrix with unit axes (the character's without that node).
  virtual TMatrix getCameraTargetTm();
  Point3 getCameraTargetPos() override;
  // anim_char_tm: the character's own matrix (the walker's without a character).
  void getCameraTargetTm(TMatrix &tm, bool anim_char_tm) override;
  // The clip capsule (none without its two nodes).
  bool getCameraTargetBody(Point3 &a, Point3 &b, float &radius) override;
  virtual ~WalkerCameraTarget() = default;
};
class WalkerBounds final : public IVisBounds
{
public:
  Walker *w;
  explicit WalkerBounds(Walker *o) : w(o) {}
  BBox3 getBoundingBox() override;
  BSphere3 getBoundingSphere() override;
  float getDistFactor() override { return 5000.f; }
};
class WalkerLighting final : public ILightingFacet
{
public:
  Walker *w;
  explicit WalkerLighting(Walker *o) : w(o) {}
  void updateLighting() override;
};
// The draw callback a shadow caster gets: its single operation draws the walker.
class WalkerShadowDraw
{
public:
  Walker *w;
  explicit WalkerShadowDraw(Walker *o) : w(o) {}
  virtual void draw();
  virtual ~WalkerShadowDraw() = default;
};

// Screen text of the debug views; the GUI framework's text drawing replaces the default, which
// draws nothing, and tests install a recorder.
class IWorldText2D
{
public:
  virtual void getViewport(float &left, float &top, float &right, float &bottom) = 0;
  virtual float textWidth(const char *text) = 0;
  virtual void drawText(float x, float y, Z3DCOLOR color, const char *text) = 0;

protected:
  ~IWorldText2D() = default;
};
IWorldText2D &world_text_2d();
// Null restores the default; answers the previous one (null for the default).
IWorldText2D *set_world_text_2d(IWorldText2D *t);
// The view x projection matrix cached by beginWorldText.
extern TMatrix4 world_text_view_proj;
// World matrix to identity, then caches the view x projection matrix.
void beginWorldText();
// Text at point, shifted down by y_offset pixels: black shadow at (+1, +1), then white.
void drawWorldText(float y_offset, const Point3 &point, const char *text);
class WalkerInfo final : public ITeamMember
{
public:
  Walker *w;
  explicit WalkerInfo(Walker *o) : w(o) {}
  Point3 getEyePos();
  Point3 getDamagePoint();
  Point3 getLookDir();
  IAnimCharacter2 *getAnimChar();
  Point3 getPos() override;
  Point3 getBoxCenter() override { return getDamagePoint(); }
  Point3 getViewDir() override { return getLookDir(); }
  bool isDead() override;
  int getTeamId() override;
  bool isEnemy(GameEntity *) override { return false; }
};

class WalkerIKPostCtrl;
class EffectObject;

class Walker;
// The walker's own animation event handler (scripts see it as "AnimCharIrqHelper"): hands the
// event to its walker's onIrq (the plain walker answers 0).
class WalkerIrqHandler final : public AnimV20::IAnimCharIrqHandler
{
public:
  explicit WalkerIrqHandler(Walker *w) : walker(w) {}
  int irq(int id, AnimV20::IAnimBlendNode *, int a, int b) override;

private:
  Walker *walker;
};

// Process-wide: blood effects allowed; refreshed from the settings by every walker constructor.
extern bool bloodEnabled;

class Walker : public AnimCharLinked
{
public:
  WalkerMotion motionFacet{this};
  WalkerHitReceiver hitFacet{this};
  WalkerCollision collisionFacet{this};
  WalkerCameraTarget cameraTargetFacet{this};
  WalkerBounds boundsFacet{this};
  WalkerLighting lightingFacet{this};
  WalkerInfo infoFacet{this};
  WalkerShadowDraw shadowDraw{this};

  BodyParts *bodyParts = nullptr;
  RefPtr<AnimCharController> animController;
  String controllerName;
  RefPtr<WalkerPhysBody> physBody;
  WalkerPhysBody *parkedPhysBody = nullptr; // the body's reference while switched off
  Point3 force = Point3(0, 0, 0);
  float baseOpacity = 1.f;
  float scale = 1.f;
  float groundDist = FLT_MAX;
  Point3 aimDir = Point3(0, 0, 0);
  float painTime = 0.f;
  int corpseTime = INT_MAX;
  float corpseDelay = 5000.f, corpseFade = 2000.f;
  int corpseLimit = 7;
  TMatrix cameraTm;
  bool cameraTmValid = false;
  // Where the player views the walker from: the camera's position and forward axis, as the hero's
  // controller copies them.
  Point3 viewPos = Point3(0, 0, 0), viewDir = Point3(0, 0, 1);
  float viewPitch = 0.f; // degrees, as the AI controller turns the view
  // Fire requests of this act: bit 0 primary, bit 1 secondary, bit 2 other.
  uint32_t fireRequests = 0;
  Point3 lightingOffset = Point3(0, 0, 0);
  float footStateL = 0.f, footStateR = 0.f;
  bool clippable = true;
  bool clipCapsuleValid = false;
  WalkerCapsule clipCapsule;
  bool damageCapsuleValid = false;
  WalkerCapsule damageCapsule;
  WalkerParams *params = nullptr;
  WalkerNodes *nodes = nullptr;
  TMatrix alignTm;
  int alignMode = 0;
  float alignTime = 0.f, alignDuration = 0.f;
  Point3 alignStartDir = Point3(0, 0, 0), alignStartPos = Point3(0, 0, 0);
  float extraLight[27] = {};
  EffectObject *bleedFx = nullptr; // an "Effect" resource shared by name, one reference held
  SquirrelRef scriptObject;
  AnimCharState charState;
  ScriptRecordSlot charStateSlot{&charState};
  ScriptRecordSlot inputSlot{&charState.input};
  Point3 lightMul = Point3(1, 1, 1);
  float tremorAmp = 0.f;
  Point3 tremorOffset = Point3(0, 0, 0), tremorTarget = Point3(0, 0, 0);
  float tremorTimer = 0.f;
  float life = 100.f, maxLife = 100.f;
  ScriptRecordSlot lifeSlot{&life}; // scripts' GameWalkerState of the walker
  WalkerIrqHandler irqHandler{this};
  ScriptRecordSlot irqSlot{static_cast<AnimV20::IAnimCharIrqHandler *>(&irqHandler)};
  uint32_t uid; // serial number, unique while the walker lives
  float timeSinceLastHit = 0.f, timeSinceLastShot = 0.f;
  float hitAngle = -1.f;
  GameEntity *lastAttacker = nullptr;
  int team = -1;
  bool drawShadow = true;
  bool notHero = false; // set by walker creation for every walker but the player's hero
  WalkerIKPostCtrl *legs = nullptr; // owned; from the "legs" block
  bool hasJumpVel = false, isLegsFeedbackEnabled = false;
  float timeWaitOnDie = 0.f;
  Point3 pendingPushDir = Point3(0, 0, 0);
  Point3 waterParamA = Point3(0, 0, 0), waterParamB = Point3(0, 0, 0);
  float animTimeScale = 1.f;
  bool hitPending = false;
  int lastHitKind = 0, lastHitArg = 0;
  Point3 lastHitDir = Point3(0, 0, 0);
  int footstepCounter = 0;
  int showNames = 0;
  LevelLightCache lightCache;
  bool useLightCache = true;
  float lastLight[27] = {};
  bool hasLastLight = false;

  static const RuntimeClassDesc *classDesc();
  Walker();
  ~Walker() OST_ZOBJECT_DTOR_THROWS override;

  const RuntimeClassDesc *getRuntimeClass() override;
  void onAddedToScene() override;
  void onRemovedFromScene() override;
  void act(float dt, int clock_ms) override;
  void beforeRender(int ms) override;
  void *getMotionFacet() override { return &motionFacet; }
  void *getHitFacet() override { return &hitFacet; }
  void *getCollisionFacet() override { return &collisionFacet; }
  void *getCameraTargetFacet() override { return &cameraTargetFacet; }
  IVisBounds *getVisBounds() override { return &boundsFacet; }
  ILightingFacet *getLightingFacet() override { return &lightingFacet; }
  IRenderFacet *getRenderFacet() override { return drawShadow ? AnimCharLinked::getRenderFacet() : nullptr; }
  ITeamMember *getTeamMemberFacet() override { return &infoFacet; }
  void pushToScript(HSQUIRRELVM v) override;
  void render() override;
  void renderTrans() override;
  void renderDebug() override;
  void collectShadows() override;

  // Level light near the walker, tinted and extended by the script lights, handed to the
  // character and its linked objects.
  void updateLighting();
  void resetExtraLight();
  void addExtraLight(const Point3 &rel_pos, float radius, const Point3 &color);
  void addExtraAmbLight(const Point3 &color);

  virtual void setMove(int type, const Point3 &dir);
  virtual int getMoveType() { return charState.charMoveType; }
  virtual void jump(float speed);
  virtual void turnBy(float angle);
  virtual void setWantJump(bool b) { charState.wantJump = b; }
  virtual void addImpulse(const Point3 &point, const Point3 &impulse);
  virtual void incVelocity(const Point3 &v);
  virtual void setVelocity(const Point3 &v);
  virtual void addForce(const Point3 &f) { force = tmops_add(force, f); }
  virtual float getInvMass();
  virtual bool isHitAnimating();
  virtual void setCorpseDelay(float delay, float fade, int limit);
  virtual void computeClipCapsule(WalkerCapsule &out);
  virtual void computeDamageCapsule(WalkerCapsule &out);
  virtual const WalkerCapsule &getDamageCapsule();
  virtual void autoTarget(const TMatrix &tm, int mode, float time);
  virtual void onHitWalker(Walker *, float, int, bool) {}
  // An animation event through the walker's irq handler; the answer goes back to the animation.
  virtual int onIrq(int /*id*/, int /*a*/, int /*b*/) { return 0; }
  virtual void damage(float amount, int) { life -= amount; }
  virtual void onShot() { timeSinceLastShot = 0.f; }
  virtual bool isLocal() { return false; }
  // Whether this walker offers itself to the asker's auto-target choice (never in the base walker).
  virtual bool acceptsAutoTargetFrom(WalkerInfo & /*asker*/) { return false; }
  // The weight this walker gives a candidate of its auto-target choice.
  virtual float autoTargetWeight(Walker * /*candidate*/) { return 1.f; }
  // Creation from a walker description; see the fatal reports of its steps.
  virtual bool loadFromBlk(const DataBlock &blk, const char *res_name, const char *tex_from, const char *tex_to,
    const TMatrix &tm);
  virtual void resetHitTimers() { timeSinceLastHit = timeSinceLastShot = 0.f; }
  virtual void releaseScriptObject() { scriptObject.reset(); }
  virtual float getDamageScale() { return 1.f; }
  virtual void setScale(float s) { scale = s; }
  [[noreturn]] void notImplemented();
  virtual void updateAnimCharTm();
  virtual Point3 getDesiredVelocity();
  virtual void updateGround();
  virtual void startRagdoll(const Point3 &dir, GameEntity *attacker);
  virtual void onHitReaction(const Point3 &dir, int kind, float damage, int flag);
  virtual void setPosVel(const Point3 &pos, const Point3 &vel)
  {
    charState.origin = pos;
    charState.vel = vel;
  }

  // Node matrices, aimDir and the capsule caches.
  void updateNodes();
  void moveStep(float t);
  // The ground spring and the acceleration limit; writes the body's velocity.
  void applyMovementToBody(float t);
  // Pitch and yaw of dir relative to aimDir, each in [-pi, pi].
  void aimAngles(const Point3 &dir, float &pitch, float &yaw);
  // Moves a freshly created walker down onto the static level geometry.
  virtual void placeOnGround();
  // Switches the physical body off or on at the start of the next main-loop cycle.
  void enablePhysBody(bool on);
  void spawnBlood(float amount, const Point3 &dir);
  void spawnBleed(const char *fx_name, float amount, const char *node_name, const Point3 &dir);
  // One footstep check per act: the right foot on the first act of three, the left on the third.
  void updateFootsteps();
  void checkFoot(WalkerNode *foot, float &state);
  void playFootstep(const Point3 &pos, const char *material);
  // Death check before the controller update: opacity fade, then corpse list or removal.
  void updateCorpse(int now);
  float getMass();
  const WalkerCapsule &getClipCapsule();
  Point3 getEyePos();
  AnimCharController *getAnimController() { return animController.get(); }
  // The hit receiver that derived walkers may replace.
  WalkerHitReceiver &hits() { return *(WalkerHitReceiver *)getHitFacet(); }

private:
  static Point3 tmops_add(const Point3 &a, const Point3 &b) { return Point3(a.x + b.x, a.y + b.y, a.z + b.z); }
};

extern const RuntimeClassDesc walker_class_desc;

// The entity as a walker (its class or a derived one), or null.
inline Walker *walker_or_null(GameEntity *e)
{
  return e && is_object_of_class(e, Walker::classDesc()) ? static_cast<Walker *>(e) : nullptr;
}

// The blend of the auto-target: out = from turned (and for mode 1 moved) toward to by
// elapsed / duration; false, with out = to, once the blend is over (or had no positive duration).
bool interpolateTm(int mode, const TMatrix &from, const TMatrix &to, float elapsed, float duration, TMatrix &out);

// The members and methods of the script class "Walker", the walker's GameWalkerState and the
// script class "BodyParts"; run by bind_game_scene right after it creates "Walker".
void bind_walker_natives();
