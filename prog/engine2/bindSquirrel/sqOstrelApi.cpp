/*
 * Loads and runs script files for the Squirrel machine, fills the root table's "ostrel" table with
 * engine functions, and adds a find method to every array. run_script_file reads a file, trying
 * the name and then the name with ".nut", compiles and runs it, then records its path in
 * included_scripts. include_script_once normalizes the path first and skips names already
 * recorded, so a script listed by one call is not run again by a later include.
 * shutdown_script_system frees the recorded names before closing the machine.
 */
#include <bindSquirrel/ost_sqBind.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_files.h>
#include <localization/ost_localization.h>
#include <perfMon/ost_perfTimer.h>
#include <util/ost_string.h>
#include <sys/stat.h>

// The engine table "ostrel", script loading and array.find.

Tab<IncludedScript> included_scripts(default_allocator);

// Records a script with its modification time. A null or empty name, or a file that stat cannot
// read, gives mtime 0; an empty name is stored as nullptr, which is_included skips.
void add_included_script(Tab<IncludedScript> &list, const char *name)
{
  IncludedScript rec;
  struct stat st;
  rec.mtime = (name && *name && stat(name, &st) == 0) ? (int64_t)st.st_mtime : 0;
  rec.name = (name && *name) ? dup_string(string_allocator, name) : nullptr;
  list.push_back(rec, 8);
}

static bool is_included(const char *name)
{
  for (const IncludedScript &s : included_scripts)
    if (s.name && paths_equal(s.name, name))
      return true;
  return false;
}

// An empty or zero-length file counts as success but is neither compiled nor recorded. The
// recorded path is the one that opened, so "a" that opened as "a.nut" is listed as "a.nut".
bool run_script_file(const char *name)
{
  String path(name);
  file_ptr_t fp = file_open(path.str(), DF_READ);
  if (!fp)
  {
    path += ".nut";
    fp = file_open(path.str(), DF_READ);
    if (!fp)
      return false;
  }
  int size = file_length(fp);
  if (size <= 0)
  {
    file_close(fp);
    return true;
  }
  // Frees the text and closes the file on every return, including when compiling or running the
  // script does not come back normally.
  struct Buffer
  {
    char *p;
    file_ptr_t fp;
    ~Buffer()
    {
      object_allocator->free(p);
      file_close(fp);
    }
  } buf{(char *)object_allocator->alloc((size_t)size + 1), fp};
  int got = file_read(fp, buf.p, size);
  // file_read may return fewer bytes than the length, or a negative count; the text ends at what
  // was read, or is empty.
  buf.p[got > 0 ? got : 0] = 0;
  SquirrelVM::runScript(SquirrelVM::compileBuffer(buf.p, name));
  // Only paths not yet listed are added, so running the same file again through runScript keeps
  // one entry.
  if (!is_included(path.str()))
    add_included_script(included_scripts, path.str());
  return true;
}

void include_script_once(const char *name)
{
  String path(name);
  // Normalized before the lookup so that two spellings of one path match the recorded entry.
  if (path.length())
    normalize_path(path.data_ptr());
  if (is_included(path.str()))
    return;
  run_script_file(path.str());
}

void run_console_buffer(const char *text) { SquirrelVM::runScript(SquirrelVM::compileBuffer(text, "console_buffer")); }

void shutdown_script_system()
{
  // Names were copied with string_allocator and a null name was never allocated.
  for (IncludedScript &s : included_scripts)
    string_allocator->free(s.name);
  included_scripts.clearAndShrink();
  SquirrelVM::shutdown();
}

static bool ostrel_run_script(const char *name) { return run_script_file(name); }
static void ostrel_include_once(const char *name) { include_script_once(name); }
static void ostrel_debug(const char *) {}
static void ostrel_fatal(const char *text)
{
  set_fatal_location("bindSquirrel/sqOstrelApi.cpp", 16);
  fatal("Script caused fatal error:\n%s\n", text);
}
static int ostrel_get_cur_time() { return game_time_msec(); }
static const char *ostrel_get_loc_text(const char *key) { return get_localized_text(get_localized_text_id(key)); }

// Parameter 2 is the key and parameter 3 a fallback. The localized text wins if the key has one,
// then a string fallback, then the key itself, else null; getLocTextEx("missing", "x") gives "x"
// and getLocTextEx("missing") gives "missing".
static SQInteger ostrel_get_loc_text_ex(HSQUIRRELVM v)
{
  if (match_script_string(v, 2))
    if (const LocalizedTextEntry *e = get_localized_text_id(get_script_string(v, 2)))
      return sq_pushstring(v, get_localized_text(e), -1), 1;
  if (match_script_string(v, 3))
    return sq_push(v, 3), 1;
  if (match_script_string(v, 2))
    return sq_push(v, 2), 1;
  return sq_pushnull(v), 1;
}

// A missing "ostrel" slot, or one holding anything but a table, is replaced by a new empty table,
// so callers always get a table to bind into.
SquirrelRef get_ostrel_table()
{
  SquirrelRef &root = SquirrelVM::getRootTable();
  SquirrelRef t = root.getValue("ostrel");
  if (t.getType() != OT_TABLE)
  {
    t = SquirrelVM::createTable();
    root.setValue("ostrel", t);
  }
  return t;
}

void register_ostrel_api()
{
  SquirrelRef t = get_ostrel_table();
  bind_table_native(t, ostrel_run_script, "runScript");
  bind_table_native(t, ostrel_include_once, "includeOnce");
  bind_table_native(t, ostrel_debug, "debug");
  bind_table_native(t, ostrel_fatal, "fatal");
  bind_table_native(t, ostrel_get_cur_time, "getCurTime");
  bind_table_native(t, ostrel_get_loc_text, "getLocText");
  register_table_function(t, SQ_NATIVE(ostrel_get_loc_text_ex), "getLocTextEx", "*");
}

// Same type word and value; strings are one object per text; an integer and a float by the
// machine's comparison.
static bool find_match(HSQUIRRELVM v, const HSQOBJECT &a, const HSQOBJECT &b)
{
  if (a._type == b._type)
    switch (a._type)
    {
      case OT_NULL: return true;
      case OT_INTEGER: return a._unVal.nInteger == b._unVal.nInteger;
      case OT_FLOAT: return memcmp(&a._unVal.fFloat, &b._unVal.fFloat, sizeof(SQFloat)) == 0;
      case OT_BOOL: return (a._unVal.nInteger != 0) == (b._unVal.nInteger != 0);
      case OT_USERPOINTER: return a._unVal.pUserPointer == b._unVal.pUserPointer;
      default: return a._unVal.pRefCounted == b._unVal.pRefCounted;
    }
  if ((a._type & SQOBJECT_NUMERIC) && (b._type & SQOBJECT_NUMERIC))
  {
    sq_pushobject(v, a);
    sq_pushobject(v, b);
    bool eq = sq_cmp(v) == 0;
    sq_pop(v, 2);
    return eq;
  }
  return false;
}

// Stack slot 1 is the array and slot 2 the value or callback. Returns the first index whose
// element matches, or -1; [3, 5].find(5) gives 1. With a closure, it is called as fn(elem) with
// the root table as this, and its result is read as a bool.
static SQInteger array_find(HSQUIRRELVM v)
{
  // The size is read once; if a callback shrinks the array, the failed rawget ends the loop with
  // -1.
  int n = sq_getsize(v, 1);
  HSQOBJECT arg;
  sq_getstackobj(v, 2, &arg);
  for (int i = 0; i < n; i++)
  {
    sq_pushinteger(v, i);
    if (SQ_FAILED(sq_rawget(v, 1)))
      break;
    HSQOBJECT elem;
    sq_getstackobj(v, -1, &elem);
    bool match;
    if (arg._type == OT_CLOSURE)
    {
      sq_push(v, 2);
      sq_pushroottable(v);
      // After pushing the closure and the root table the element sits at -3, so this pushes a copy
      // as the callback's one argument.
      sq_push(v, -3);
      if (SQ_FAILED(sq_call(v, 2, SQTrue, SQTrue)))
      {
        sq_pop(v, 2);
        sq_throwerror(v, "array.find() callback call failed");
        return sq_pushinteger(v, -1), 1;
      }
      match = get_script_bool(v, -1);
      // Pops the callback's result and the closure, leaving the element, which the next line pops.
      sq_pop(v, 2);
    }
    else
      match = find_match(v, elem, arg);
    sq_pop(v, 1);
    if (match)
      return sq_pushinteger(v, i), 1;
  }
  return sq_pushinteger(v, -1), 1;
}

// Adds the method to the default delegate shared by all arrays; the parameter mask requires an
// array as this and takes any value as the argument.
void register_array_find()
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  sq_getdefaultdelegate(v, OT_ARRAY);
  sq_pushstring(v, "find", -1);
  sq_newclosure(v, SQ_NATIVE(array_find), 0);
  sq_setparamscheck(v, 2, "a.");
  sq_setnativeclosurename(v, -1, "find");
  sq_createslot(v, -3);
  sq_pop(v, 1);
}
