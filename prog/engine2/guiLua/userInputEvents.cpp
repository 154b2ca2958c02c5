// Input events read from the GUI input queue, with their Lua fields and constructors.
#include <guiLua/ost_userInput.h>
#include <math.h>
#include <string.h>

// A null key, which comes from a non-string Lua key, never matches, so such keys reach
// Event::luaGet.
static bool key_is(const char *key, const char *name) { return key && strcmp(key, name) == 0; }

// The input event id of a Lua constructor: from the second-last argument when there are at least
// two (a number or numeric text, truncated; anything else 0), kept when it names a live id.
static int lua_input_event_id(lua_State *L)
{
  int top = lua_gettop(L);
  // With fewer than two arguments the id is -1, the same value the id slots elsewhere start with.
  if (top < 2)
    return -1;
  double v = lua_isnumber(L, top - 1) ? lua_tonumber(L, top - 1) : 0.0;
  return event_class_id_from_number(trunc(v));
}

static bool lua_key_pressed(lua_State *L, const GuiInputState *s)
{
  double k = lua_tonumber(L, 1);
  // The range check keeps lround within int and fails for NaN. A missing state gives false, and a
  // non-numeric argument reads as 0 and tests button 0.
  return s && k >= -1e9 && k <= 1e9 && s->isButtonDown(int(lround(k)));
}

template <class C>
static const LuaMethod<C> *input_event_methods()
{
  // One method table per event class, ended by the null pair. Both classes expose the same
  // isKeyPressed.
  static const LuaMethod<C> m[] = {
    {"isKeyPressed", &C::luaIsKeyPressed},
    {nullptr, nullptr},
  };
  return m;
}

static void push_input_event_name(lua_State *L, int id) { lua_pushstring(L, event_class_id_name(id)); }

StdPcInputEvent::StdPcInputEvent(EventHandlerNode *sender, bool pass_up, int input_event_id, int16_t button,
  int16_t second, int32_t window, MouseStateSnapshot *mouse, KeyboardStateSnapshot *kbd, bool owns) :
  Event(sender, pass_up, STD_PC_INPUT_EVENT),
  mouseState(mouse),
  keyboardState(kbd),
  targetWindow(window),
  buttonId(button),
  secondValue(second),
  ownsStates(owns)
{
  // The event holds its own reference to the input id, released in the destructor. owns decides
  // whether the destructor frees the state snapshots.
  event_class_id_copy(inputEventId, input_event_id);
}

StdPcInputEvent::StdPcInputEvent(const StdPcInputEvent &src) :
  Event(src),
  mouseState(src.mouseState),
  keyboardState(src.keyboardState),
  targetWindow(src.targetWindow),
  buttonId(src.buttonId),
  secondValue(src.secondValue)
{
  // The copy points at the same snapshots as the source and takes its own reference to the input
  // id.
  event_class_id_copy(inputEventId, src.inputEventId);
}

// A Lua-made event takes only its input id from the arguments.
StdPcInputEvent::StdPcInputEvent(lua_State *L) : Event(L) { inputEventId = lua_input_event_id(L); }

StdPcInputEvent::~StdPcInputEvent()
{
  if (ownsStates)
  {
    delete mouseState;
    delete keyboardState;
  }
  event_class_ids_release(1, &inputEventId);
}

void StdPcInputEvent::pushToLua(lua_State *L) { push_lua_object(L, this); }

bool StdPcInputEvent::luaGet(lua_State *L)
{
  const char *key = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
  // Index i of these names is the mouse button tested, so "middleMB" asks isButtonDown(2).
  static const char *const mb[4] = {"leftMB", "rightMB", "middleMB", "MB4"};
  if (key_is(key, "inputEventId"))
    lua_pushnumber(L, inputEventId);
  else if (key_is(key, "inputEventName"))
    push_input_event_name(L, inputEventId);
  else if (key_is(key, "buttonId"))
    lua_pushnumber(L, buttonId);
  else if (key_is(key, "x") || key_is(key, "y"))
  {
    // Only events read from the queue carry states.
    if (mouseState)
      lua_push_float(L, key[0] == 'x' ? mouseState->x : mouseState->y);
    else
      lua_pushnil(L);
  }
  else
  {
    for (int i = 0; i < 4; i++)
      if (key_is(key, mb[i]))
      {
        if (mouseState)
          lua_pushboolean(L, mouseState->isButtonDown(i));
        else
          lua_pushnil(L);
        return true;
      }
    // Any key not handled here goes to the base class, whose result is returned as is.
    return Event::luaGet(L);
  }
  // true is returned after a value has been pushed.
  return true;
}

int StdPcInputEvent::luaIsKeyPressed(lua_State *L)
{
  lua_pushboolean(L, lua_key_pressed(L, keyboardState));
  return 1;
}

const LuaMethod<StdPcInputEvent> *LuaBinding<StdPcInputEvent>::methods() { return input_event_methods<StdPcInputEvent>(); }

JoystickInputEvent::JoystickInputEvent(EventHandlerNode *sender, bool pass_up, int input_event_id, int button,
  int device, int32_t window, GuiJoystickState *joy, bool owns) :
  Event(sender, pass_up, JOYSTICK_INPUT_EVENT),
  joyState(joy),
  targetWindow(window),
  buttonId(button),
  deviceNumber(device),
  ownsStates(owns)
{
  event_class_id_copy(inputEventId, input_event_id);
}

JoystickInputEvent::JoystickInputEvent(const JoystickInputEvent &src) :
  Event(src),
  joyState(src.joyState),
  targetWindow(src.targetWindow),
  buttonId(src.buttonId),
  deviceNumber(src.deviceNumber)
{
  event_class_id_copy(inputEventId, src.inputEventId);
}

JoystickInputEvent::JoystickInputEvent(lua_State *L) : Event(L) { inputEventId = lua_input_event_id(L); }

JoystickInputEvent::~JoystickInputEvent()
{
  // Same ownership rule as StdPcInputEvent: the joystick state is freed only when owned.
  if (ownsStates)
    delete joyState;
  event_class_ids_release(1, &inputEventId);
}

void JoystickInputEvent::pushToLua(lua_State *L) { push_lua_object(L, this); }

bool JoystickInputEvent::luaGet(lua_State *L)
{
  const char *key = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
  if (key_is(key, "inputEventId"))
    lua_pushnumber(L, inputEventId);
  else if (key_is(key, "inputEventName"))
    push_input_event_name(L, inputEventId);
  else if (key_is(key, "buttonId"))
    lua_pushnumber(L, buttonId);
  else if (key_is(key, "firstB"))
    lua_pushnil(L); // recognised; what it should give is not settled
  else
    return Event::luaGet(L);
  return true;
}

int JoystickInputEvent::luaIsKeyPressed(lua_State *L)
{
  // The key is tested on the joystick state, so isKeyPressed(n) asks whether joystick button n is
  // down.
  lua_pushboolean(L, lua_key_pressed(L, joyState));
  return 1;
}

const LuaMethod<JoystickInputEvent> *LuaBinding<JoystickInputEvent>::methods()
{
  return input_event_methods<JoystickInputEvent>();
}

void register_input_event_lua_classes(lua_State *L)
{
  register_lua_class<StdPcInputEvent>(L);
  register_lua_class<JoystickInputEvent>(L);
}
