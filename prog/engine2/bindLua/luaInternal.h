#pragma once
#include <bindLua/ost_scriptSys.h>
#include <string.h>
#include <stdint.h>

// "%.5g" of the float value into buf (at least LUA_NUMBER_TEXT_SIZE bytes).
enum
{
  LUA_NUMBER_TEXT_SIZE = 32,
};
const char *lua_number_text(char *buf, float v);

inline uint8_t float_to_byte(float f) { return (uint8_t)(float_trunc_to_int(f) & 0xFF); }

// True for magnitudes below 2^-64: biased exponent below 63.
inline bool float_is_zero(float f)
{
  uint32_t bits;
  memcpy(&bits, &f, 4);
  return ((bits >> 23) & 0xFF) < 63;
}

// Nearest integer, halfway cases to even, through the 1.5 * 2^23 addition (exact below 2^22).
inline int32_t float_round_to_int(float f)
{
  float s = f + 12582912.0f, base = 12582912.0f;
  uint32_t a, b;
  memcpy(&a, &s, 4);
  memcpy(&b, &base, 4);
  return (int32_t)(a - b);
}

// Registers the base library replacements that keep every error fatal.
void lua_install_error_policy(lua_State *L);

// Ends the program with the message as the whole report, located at the script system.
[[noreturn]] void lua_script_sys_fatal(const char *msg);

// Ends the program for an error with status errcode raised in L (its message on top).
[[noreturn]] void lua_report_exception(lua_State *L, int errcode);

// Text of the value for messages: strings and numbers as text, other values by type name.
const char *lua_value_text(lua_State *L, int idx);

void lua_debug_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
