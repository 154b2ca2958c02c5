#pragma once
#include <bindSquirrel/ost_sqError.h>
#include <squirrel.h>

// Native handle to one value of the machine. A counted value is held by one strong reference
// registered with the machine; a handle owns its reference, never the value.
class SquirrelRef
{
public:
  SquirrelRef() { sq_resetobject(&obj); }
  SquirrelRef(const SquirrelRef &o);
  explicit SquirrelRef(const HSQOBJECT &o);
  virtual ~SquirrelRef() { reset(); }

  // Adds the new reference before dropping the old one: assigning a handle to itself is safe.
  SquirrelRef &operator=(const SquirrelRef &o);
  void reset();
  // Takes the value of a stack slot (negative: from the top; positive: from the frame base).
  void setFromStack(int idx);

  // Table or user data only; the delegate must be a table or null.
  bool setDelegate(const SquirrelRef &delegate) const;
  SquirrelRef getDelegate() const;
  // Characters of a string, elements of an array, slots of a table; 0 for anything else.
  int len() const;

  // Raw writes: never call _set; tables and classes create slots, arrays and instances only
  // replace existing ones.
  bool setValue(int key, const SquirrelRef &val) const;
  bool setValue(int key, const char *s) const;
  bool setValue(const char *key, const SquirrelRef &val) const;
  // this[name] = a new user data the size of a bound variable record.
  bool newUserData(const char *name) const;

  // Normal reads (delegates and _get take part). getSlot and getSlotInt leave this value and
  // this[key] on the stack and answer true; a missing key leaves only this value.
  bool getSlot(const char *name) const;
  bool getSlotInt(int key) const;
  SquirrelRef getValue(const char *key) const;
  SquirrelRef getValue(int key) const;
  // Valid while the table references the string; null when the slot holds no string.
  const char *getString(const char *key) const;
  const char *getString(int key) const;
  bool exists(const char *name) const;
  // True only for the boolean true.
  bool getBool(const char *name) const;
  bool getUserData(const char *name, void **out) const;
  // The same without delegates or _get, on the held object itself.
  bool rawGetUserData(const char *name, void **out) const;

  // The native pointer of a held class instance; null for anything else. For checked reference
  // instances this is the handle: resolve it with sq_get_instance_typed instead.
  void *getInstanceUP() const;
  // Attributes of a member of the held class (the class itself for null).
  SquirrelRef getAttributes(const char *name) const;

  SQObjectType getType() const { return obj._type; }
  bool isNull() const { return obj._type == OT_NULL; }
  const HSQOBJECT &getObject() const { return obj; }
  void push() const;

  int toInt() const { return sq_objtointeger(const_cast<HSQOBJECT *>(&obj)); }
  float toFloat() const { return sq_objtofloat(const_cast<HSQOBJECT *>(&obj)); }
  bool toBool() const { return sq_objtobool(const_cast<HSQOBJECT *>(&obj)); }
  const char *toString() const { return sq_objtostring(const_cast<HSQOBJECT *>(&obj)); }

protected:
  HSQOBJECT obj;
};

// Host of the single machine: process-wide values, all null while no machine exists.
class SquirrelVM
{
public:
  // Opens the machine (1024 stack slots) with the io, blob, math and string libraries, the
  // standard error printers, the print function, the root handle and an empty class registry.
  static void init();
  // Closes the machine and releases both handles; nothing without a machine.
  static void shutdown();

  static HSQUIRRELVM getVMPtr() { return vm; }
  static SquirrelRef &getRootTable() { return *root; }
  static SquirrelRef &getClassRegistry() { return *classRegistry; }

  // Compile and run failures are fatal (the launcher throws SquirrelError).
  static SquirrelRef compileBuffer(const char *text, const char *source_name);
  static SquirrelRef runScript(const SquirrelRef &closure);
  static SquirrelRef createTable();
  static SquirrelRef createArray();

private:
  static HSQUIRRELVM vm;
  static SquirrelRef *root;
  static SquirrelRef *classRegistry;
};

// The print function installed by SquirrelVM::init: the formatted text (cut at 2047
// characters) and a line end to standard output.
void script_print_func(HSQUIRRELVM v, const SQChar *fmt, ...);
// The game's print function: passes the text to the debug log, which the game does not keep.
void script_print_to_log(HSQUIRRELVM v, const SQChar *fmt, ...);

constexpr int SCRIPT_PRINT_BUF_SIZE = 2048;

// Run by SquirrelVM::shutdown before the machine closes, so that binding modules drop the
// references they keep (at most 8 hooks; a repeated hook is ignored).
void sq_add_before_close_hook(void (*fn)());
