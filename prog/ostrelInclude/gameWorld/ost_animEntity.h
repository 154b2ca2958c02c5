#pragma once
// Animated props and scripted set pieces: an AnimCharLinked entity owning one animated character,
// lit from the level light data, optionally driven by a script object's "postinit" and "update".
#include <gameWorld/ost_animCharLinked.h>
#include <gameWorld/ost_levelLighting.h>
#include <gameWorld/ost_scriptRecordRef.h>
#include <bindSquirrel/ost_sqFunction.h>
#include <generic/ost_tab.h>
#include <math/ost_colorF.h>

namespace AnimV20
{
class IAnimCharIrqHandler;
class StateDirector;
}

// Script accessor of an animated character and its state director. Registrations of event
// handlers made through it are undone when it is destroyed. Without a director (or with a
// negative id) the director queries answer -1, 0 or false and change nothing; without a
// character every method answers the same way.
class AnimCharHelper
{
public:
  struct IrqReg
  {
    AnimV20::IAnimCharIrqHandler *handler;
    int32_t irq;
  };
  Tab<IrqReg> irqRegs{container_allocator};
  IAnimCharacter2 *animChar = nullptr; // not owned
  AnimV20::StateDirector *director = nullptr;   // not owned
  Tab<Point3> nodeScale{container_allocator}, nodePostScale{container_allocator};
  Tab<TMatrix> nodeAxisTm{container_allocator};
  bool scalingActive = false;
  ScriptRecordSlot scriptSlot{this}; // scripts hold this handle, stale once the helper is gone

  explicit AnimCharHelper(IAnimCharacter2 *ch);
  virtual ~AnimCharHelper();
  AnimCharHelper(const AnimCharHelper &) = delete;
  AnimCharHelper &operator=(const AnimCharHelper &) = delete;

  int getStateClassId(const char *name);
  int getNamedRangeId(const char *name);
  int getFlagId(const char *name);
  int getIrqId(const char *name);
  // The graph parameter of that name when it has the kind (APT_FLOAT or APT_INT), else -1.
  int getRealParamId(const char *name);
  int getIntParamId(const char *name);
  // A null handler and ids outside 0..0xFFFFF (events the handlers never receive) do nothing.
  int registerIrqHandler(int irq, AnimV20::IAnimCharIrqHandler *handler);
  // Unregisters the pair once and forgets every record of it.
  void unregisterIrqHandler(int irq, AnimV20::IAnimCharIrqHandler *handler);
  // Writes only parameters of the matching kind (a real one also takes a timer).
  void setRealParam(int id, float value);
  void setIntParam(int id, int value);
  int getIntParam(int id);
  bool checkCurStateClass(int class_id);
  bool checkNamedRange(int range_id);
  void setFlag(int flag_id);
  void clrFlag(int flag_id);
  bool getFlag(int flag_id);
  void setFlags(int flags);
  int getFlags();
  void gotoState(const char *name);
  void reset(bool flag);
  void enableGraph(bool on);
  bool isGraphEnabled();
  // Restarts the blend node and queues it into the fifo3 controller ("fifo3" for an empty
  // name); answers the node's duration, 0 when either is missing.
  float setAnimMorph(const char *node, const char *controller, float morph_time);
  int getCurState(int thread);
  // A "DynModel" resource of that name becomes the character's model.
  void replaceModel(const char *res_name);
  void startScaling();
  void setAxisSwitch(const char *node, const char *axes);
  void endScaling();
  void applyScale(const char *node, const Point3 &s);
  void applyPostScale(const char *node, const Point3 &s);
  void applyScaleToTree(const char *node, const Point3 &s);
  OST_OBJECT_MEMORY

private:
  // The node's index while scaling is on, else -1.
  int scaledNode(const char *node) const;
};
// The script classes "AnimCharHelper" and "AnimCharIrqHelper" with their methods (their
// constructors make no native object); helpers go to scripts as reference instances.
void bind_anim_char_helper();
void push_anim_char_helper(HSQUIRRELVM v, AnimCharHelper *h);
// The same instance owning the helper (deleted with it).
void push_owned_anim_char_helper(HSQUIRRELVM v, AnimCharHelper *h);
// An "AnimCharIrqHelper" instance of the event handler the slot refers to (the slot's record
// must be an AnimV20::IAnimCharIrqHandler pointer); it fails once the slot is gone.
void push_anim_char_irq_helper(HSQUIRRELVM v, const ScriptRecordSlot &slot);

class AnimEntity : public AnimCharLinked
{
public:
  SquirrelRef scriptObject;
  AnimCharHelper *charHelper = nullptr; // owned
  LevelLightCache lightCache;
  SquirrelFunction<> updateFunc;
  SquirrelFunction<> postinitFunc;
  bool postinitPending = true;
  bool lightingForced = false;

  static const RuntimeClassDesc *classDesc();
  AnimEntity();
  ~AnimEntity() OST_ZOBJECT_DTOR_THROWS override;
  const RuntimeClassDesc *getRuntimeClass() override;
  void act(float dt, int clock_ms) override;
  void beforeRender(int ms) override;
  void render() override;
  void renderTrans() override;

  void loadAnim(const char *name);
  void setAnim(const char *state_name);
  void setTm(const TMatrix &m);
  TMatrix getTm();
  AnimCharHelper *getAnimCharHelper() { return charHelper; }
  void forceLighting(const Color3 &c);
  // Takes the script object and its "update" and "postinit" methods.
  void setScriptObject(const SquirrelRef &obj);

private:
  class AnimEntityRenderFacet final : public IRenderFacet
  {
  public:
    AnimEntity *owner;
    explicit AnimEntityRenderFacet(AnimEntity *o) : owner(o) {}
    float getOpacity() override { return owner->opacity; }
    bool renderQuery() override { return false; }
    int getPartCount() override { return owner->children.size() + 1; }
    IAnimCharacter2 *getPart(int index, bool &visible) override;
    IAnimCharacter2 *getPart2(int index, bool &visible) override { return getPart(index, visible); }
  };
  AnimEntityRenderFacet ownRenderFacet{this};

public:
  IRenderFacet *getRenderFacet() override { return &ownRenderFacet; }
};

// The level's factory: through the level script's "create_anim_entity" (scriptClass, name) when
// scriptClass is given (null when it answers null), else a plain entity; named name, with the
// animation animFile, queued for the current scene. The scene's queue holds the only reference.
AnimEntity *make_anim_entity(const char *script_class, const char *name, const char *anim_file);
// The script class "AnimEntity" (base "AnimCharLinked").
void bind_anim_entity();
