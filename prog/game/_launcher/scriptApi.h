#pragma once

// The launcher's script interface: integer constants, then the native functions, bound into
// the root table in the order of the two tables below.

struct ScriptConstantRow
{
  const char *name;
  int value;
};
struct ScriptFunctionRow
{
  const char *name;
  void (*bind)(const char *name);
};

extern const ScriptConstantRow launcher_script_constants[];
extern const int launcher_script_constant_count;
extern const ScriptFunctionRow launcher_script_functions[];
extern const int launcher_script_function_count;

void register_launcher_script_api();
