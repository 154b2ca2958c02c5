#pragma once
#include <gameWorld/ost_gameEntity.h>
#include <gameWorld/ost_scriptObjects.h>
#include <bindSquirrel/ost_sqFunction.h>

// Container of game entities: additions and removals are queued and happen at the flush that
// starts every act; the passes walk the entity array in order.
class BaseGameScene : public ZRuntimeObject
{
public:
  Tab<GameEntity *> entities{container_allocator}; // counted references, null slots reused

  // The scene new entities queue into; set and cleared by the level loader.
  static BaseGameScene *currentScene;

  BaseGameScene() = default;
  ~BaseGameScene() OST_ZOBJECT_DTOR_THROWS override;

  const RuntimeClassDesc *getRuntimeClass() override;
  virtual void clear();
  virtual void act(float dt, int clock_ms);
  virtual void beforeRender(int ms);
  virtual void render(bool draw_all);
  virtual void renderTrans();
  virtual void updateLighting();
  virtual void renderDebug();
  // The queues are shared by every scene.
  virtual void queueAdd(GameEntity *e);
  virtual void queueRemove(GameEntity *e);
  virtual int addNow(GameEntity *e);
  virtual bool removeNow(GameEntity *e);
  virtual void emptyHook() {}

  void addAndRemoveQueuedObjects();
  int entityCount() const; // non-null entries

  static int pendingAddCount();
  static int pendingRemoveCount();
  static bool isQueuedForAdd(const GameEntity *e);
  static bool isQueuedForRemove(const GameEntity *e);

protected:
  void renderList(GameEntity *const *list, int count, bool draw_all);
  void renderTransSorted();
};

// Parameters of the auto-target choice; the last three are read by the animation controller.
struct AutoTargetParams
{
  Point3 dir = Point3(0, 0, 0); // about the vertical axis; ignored when 0.1 long or shorter
  float rad0 = 0.5f, rad1 = 5.f;
  float weightFront = 1.f, weightBack = 0.f;
  float threshold = 0.1f;
  int checkByAnimClass = -1; // -1: the candidate must not be falling
  bool fullBlend = false;
  float distToFullBlend = 0.f;
  float morphTime = 0.25f;
};

class Walker;

class CameraFilter
{
public:
  virtual ~CameraFilter() = default;
  virtual void update(float dt) = 0;
  virtual void apply(TMatrix &tm, float &fov) = 0;
};

// The world of one loaded level.
class GameScene : public BaseGameScene
{
public:
  Tab<GameEntity *> corpses{container_allocator};
  Tab<GameEntity *> selectiveList{container_allocator};
  bool selectiveRendering = false;
  bool specialSelectiveRendering = false;
  bool hideOnFreeze = true;
  bool debugWalkers = false;
  bool frozen = false;
  SquirrelFunction<> onUpdate; // the level script's onUpdate (dt); empty when func is null
  ScriptObjectList scriptObjects;
  Tab<CameraFilter *> cameraFilters{container_allocator};
  GameEntity *heroCache = nullptr;
  uint32_t scriptSerial; // tells this scene from a later one at the same address

  GameScene();
  ~GameScene() OST_ZOBJECT_DTOR_THROWS override;

  const RuntimeClassDesc *getRuntimeClass() override;
  void clear() override;
  void act(float dt, int clock_ms) override;
  void beforeRender(int ms) override;
  void render(bool draw_all) override;
  void renderTrans() override;
  int addNow(GameEntity *e) override { return BaseGameScene::addNow(e); }
  virtual void addCorpse(GameEntity *e, int max_corpses);
  virtual void removeCorpse(GameEntity *e);
  // The best auto-target candidate for w, or null.
  virtual Walker *findWalkerTarget(Walker *w, const AutoTargetParams &p);
  // Damage and ragdoll impulses around pos.
  void makeExplosion(const Point3 &pos, float inner_rad, float outer_rad, float damage, int arg, int kind,
    GameEntity *attacker, float impulse);
  virtual void applyCameraFilters(TMatrix &tm, float &fov);

  GameEntity *getHero();
  void clearSelectiveList();
  void addToSelectiveList(GameEntity *e);
  void removeFromSelectiveList(GameEntity *e);
  void enableSelectiveRendering(bool on) { selectiveRendering = on; }
  void enableSpecialSelectiveRendering(bool on) { specialSelectiveRendering = on; }
  void addCameraFilter(CameraFilter *f);
  // Destroys every filter and frees the list.
  void clearCameraFilterList() { clearCameraFilters(); }
  // The selective list while selective rendering is on, else the entity array.
  void collectShadows();

private:
  void clearCameraFilters();
};

extern GameScene *currentGameScene;
// The live scene with that serial, or null.
GameScene *find_live_game_scene(const GameScene *s, uint32_t serial);
inline GameScene *get_game_scene() { return currentGameScene; }
// The current scene's hero asked for again (the cached one dropped) when it is a walker, else null.
Walker *current_hero();

extern const RuntimeClassDesc base_game_scene_class_desc;
extern const RuntimeClassDesc game_scene_class_desc;

// Time speed of the game's act (1.0 at start).
void set_time_speed(float target, float blend_time);
void update_time_speed(float act_period);
float get_time_speed();
void reset_time_speed();

// Turns the unit vector dir toward the unit vector target by at most max_angle_deg * scale.
void turn_to(Point3 &dir, const Point3 &target, float max_angle_deg, float scale);
