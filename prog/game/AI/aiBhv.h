#pragma once
// AI behaviours: a tree of reference-counted behaviours that an AI controller drives. The logic
// lives in script classes derived from "AIScriptBhv"; the native side keeps the tree and calls
// the script methods bound once at construction. Main thread only.
//
// Ownership: a new behaviour has one reference. The controller owns its root's; a parent owns
// its children's (passed on by storeChildrenRefs) and releases them when it drops them or dies.
// A behaviour belongs to one parent or is one controller's root, never both nor twice.
#include <gameWorld/ost_gameCharController.h>
#include <gameWorld/ost_gameWorldServices.h>
#include <bindSquirrel/ost_sqFunction.h>
#include <generic/ost_tab.h>
#include <util/ost_string.h>

class DataBlock;
class AIController;

class AIBhv : public ZRuntimeObject
{
public:
  AIController *owner = nullptr;
  Tab<AIBhv *> children{container_allocator}; // one reference each
  AIBhv *activeChild = nullptr;
  AIBhv *parent = nullptr; // whose children list holds this one
  bool isRoot = false;     // a controller's root

  explicit AIBhv(AIController *o = nullptr) : owner(o) { ref_count = 1; }
  // Releases every child in list order.
  ~AIBhv() OST_ZOBJECT_DTOR_THROWS override;

  const RuntimeClassDesc *getRuntimeClass() override;
  virtual void init(const DataBlock * /*settings*/) {}
  virtual void updateActive(float /*dt*/) {}
  virtual void updateInactive(float /*dt*/) {}
  virtual void onBegin() {}
  virtual void onEnd() {}
  virtual const char *getName() { return nullptr; }
  virtual float getPriority() { return 0.f; }
  virtual void drawDebug()
  {
    if (activeChild)
      activeChild->drawDebug();
  }

  // Makes list the children: new ones pass their reference to this behaviour, ones listed
  // again are kept, dropped ones are released. False, with nothing changed, when an entry is
  // null, this behaviour or one of its ancestors, a root, another behaviour's child, or listed
  // twice.
  bool storeChildren(AIBhv *const *list, int count);
};

struct AIScriptBhvHandle;

class AIScriptBhv : public AIBhv
{
public:
  SquirrelFunction<> updateActiveFn, updateInactiveFn, onBeginFn, onEndFn, initFn;
  SquirrelFunction<SquirrelRef> getNameFn;
  SquirrelFunction<float> getPriorityFn;
  SquirrelRef instance; // the script object that carries the logic, held
  String nameText;      // the last name the script answered
  AIScriptBhvHandle *handle = nullptr; // what the instance holds; cleared when this dies

  explicit AIScriptBhv(AIController *o) : AIBhv(o) {}
  ~AIScriptBhv() OST_ZOBJECT_DTOR_THROWS override;

  // Binds the script methods of the instance (looked up once) and holds the instance.
  void bindScript(const SquirrelRef &inst);

  void init(const DataBlock *settings) override;
  void updateActive(float dt) override;
  void updateInactive(float dt) override;
  void onBegin() override;
  void onEnd() override;
  const char *getName() override;
  float getPriority() override;
  void drawDebug() override {}
};

extern const RuntimeClassDesc ai_bhv_class_desc;

// The script class "AIScriptBhv", registered on every level load.
void bind_ai_script_bhv();
// The root behaviour for a behaviour name: the native behaviour of what the script function
// create_script_bhv (name, controller) returns; the caller owns its reference. Null with the
// machine's error set when the function is missing ("the index doesn't exist") or fails; a
// result that is no behaviour is fatal.
AIBhv *create_root_bhv(const char *name, AIController *controller);
// The native behaviour of an instance of "AIScriptBhv" or a derived class; null when the value
// is none or the behaviour is gone.
AIScriptBhv *sq_get_ai_script_bhv(HSQUIRRELVM v, int idx);
// A controller for scripts, as a checked reference: an instance of the script class registered
// for AIController, or a user pointer while there is none, each holding the controller's script
// handle, which no longer resolves once the controller died; null pushes null.
void sq_push_ai_controller(HSQUIRRELVM v, AIController *controller);
