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
// handlers made through it are undone when it is destroyed.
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

  int registerIrqHandler(int irq, AnimV20::IAnimCharIrqHandler *handler);
  OST_OBJECT_MEMORY
};
// The bare script classes "AnimCharHelper" and "AnimCharIrqHelper" (their constructors make no
// native object); helpers go to scripts as reference instances.
void bind_anim_char_helper();
void push_anim_char_helper(HSQUIRRELVM v, AnimCharHelper *h);
// The same instance owning the helper (deleted with it).
void push_owned_anim_char_helper(HSQUIRRELVM v, AnimCharHelper *h);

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
