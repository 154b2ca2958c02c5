#pragma once
#include <generic/ost_tab.h>
#include <math/ost_color.h>
#include <math/ost_ipoint.h>
#include <math/ost_point2.h>
#include <math/ost_point3.h>
#include <math/ost_point4.h>
#include <math/ost_tmatrix.h>
#include <util/ost_nameMap.h>
#include <stdarg.h>
#include <stdint.h>
#include <string>

class IGenLoad;
class IGenSave;
class CompactDataBlock;
class String;
class DataBlock;

// Settings reports. Each switch decides whether its reports stop the program; all are on
// until the program's start-up switches them off.
extern bool blk_missing_file_is_fatal;
extern bool blk_bad_file_is_fatal;
extern bool blk_type_conflict_is_fatal;
#if !OSTREL_LAUNCHER
// A syntax error in a settings text ends the game program; while this is set on a thread (for
// files the program writes itself and can do without, such as saves) the load fails instead.
extern thread_local bool blk_syntax_error_fails_load;
#endif

// Turns the chosen reports off (and, in the game, makes a syntax error fail the load) while
// it lives, for files the program can do without; the earlier settings come back afterwards.
class BlkReportsOff
{
public:
  enum
  {
    MISSING = 1,
    BAD = 2,
    TYPE_CONFLICT = 4,
    SYNTAX = 8,
  };
  explicit BlkReportsOff(int which) : missing(blk_missing_file_is_fatal), bad(blk_bad_file_is_fatal),
    conflict(blk_type_conflict_is_fatal)
  {
    if (which & MISSING)
      blk_missing_file_is_fatal = false;
    if (which & BAD)
      blk_bad_file_is_fatal = false;
    if (which & TYPE_CONFLICT)
      blk_type_conflict_is_fatal = false;
#if !OSTREL_LAUNCHER
    syntax = blk_syntax_error_fails_load;
    if (which & SYNTAX)
      blk_syntax_error_fails_load = true;
#endif
  }
  ~BlkReportsOff()
  {
    blk_missing_file_is_fatal = missing;
    blk_bad_file_is_fatal = bad;
    blk_type_conflict_is_fatal = conflict;
#if !OSTREL_LAUNCHER
    blk_syntax_error_fails_load = syntax;
#endif
  }
  BlkReportsOff(const BlkReportsOff &) = delete;
  BlkReportsOff &operator=(const BlkReportsOff &) = delete;

private:
  bool missing, bad, conflict, syntax = false;
};

// With is_fatal the report stops the program through the fatal routine; otherwise the game
// build says nothing and the launcher's build writes it to its log.
void blk_report_error(bool is_fatal, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The launcher's log of settings messages: one line per call, without the line end. The
// default writes to stderr; tests and the launcher install their own.
extern void (*blk_log_hook)(const char *text);

// Called at the start of every block's destruction, sub-blocks included, on the destroying
// thread: holders of block pointers (the script binding) forget the block there.
extern void (*blk_destroy_hook)(const DataBlock *blk);

// Named tree of typed parameters behind every settings and data file. The whole tree shares
// one NameMap; getters by name look only at the first parameter of that name.
class DataBlock
{
public:
  enum ParamType
  {
    TYPE_NONE,
    TYPE_STRING,
    TYPE_INT,
    TYPE_REAL,
    TYPE_POINT2,
    TYPE_POINT3,
    TYPE_POINT4,
    TYPE_IPOINT2,
    TYPE_IPOINT3,
    TYPE_BOOL,
    TYPE_Z3DCOLOR,
    TYPE_MATRIX,
    TYPE_COUNT
  };

  struct Param
  {
    int nameId;
    union Value
    {
      char *s;
      int i;
      float r;
      bool b;
      Point2 p2;
      Point3 p3;
      Point4 p4;
      IPoint2 ip2;
      IPoint3 ip3;
      Z3DCOLOR c;
      TMatrix tm;
    } value;
    int type;
  };

  // Deepest block nesting that the loaders accept, and that any way of building a tree
  // reaches: a sub-block that would lie deeper is refused (null, logged).
  static constexpr int MAX_LOAD_DEPTH = 256;
  // Block names take 16-bit ids up to this (a block's 0xFFFF is "no name"): a block whose name
  // would need a larger id is refused (logged) and its name is not added to the map. Parameter
  // names take 32-bit ids.
  static constexpr int MAX_BLOCK_NAME_ID = 0xFFFE;

  DataBlock();
  explicit DataBlock(const char *filename);
  ~DataBlock();

  DataBlock(const DataBlock &) = delete;
  DataBlock &operator=(const DataBlock &) = delete;

  // "TYPE_INT" and so on; "unknown" outside 0..11.
  static const char *typeName(int type);

  // Roots only: no name, a fresh name map, no contents.
  void reset();
  // Frees parameters and sub-blocks; the block's name, flags and name map stay.
  void clearData();

  const char *getBlockName() const;
  // A name that would need an id above MAX_BLOCK_NAME_ID leaves the block's name unchanged.
  void setBlockName(const char *name);
  bool isValid() const { return valid; }
  bool isRootBlock() const { return isRoot; }

  // Names of this tree: -1 for null, unknown names and a block without a name map.
  int getNameId(const char *name) const;
  const char *getName(int name_id) const;
  NameMap *getNameMap() const { return nameMap; }
  // The file the tree came from (the file-name tag), "unknown" or "empty".
  const char *resolveFilename() const;

  int blockCount() const { return blocks.num; }
  DataBlock *getBlock(int i) const { return (i >= 0 && i < blocks.num) ? blocks.data[i] : nullptr; }
  DataBlock *getBlockByNameId(int name_id) const;
  DataBlock *getBlockByName(const char *name) const { return getBlockByNameId(getNameId(name)); }
  // A missing block answers this thread's empty block, reset at every call.
  DataBlock *getBlockByNameEx(const char *name) const;
  // These answer null, with a logged error, for a block that would lie deeper than
  // MAX_LOAD_DEPTH or whose name would need an id above MAX_BLOCK_NAME_ID.
  DataBlock *addBlock(const char *name);
  DataBlock *addNewBlock(const char *name);
  // Deep copy of src under the name (src's own name for null); null for a null src and for
  // a copy that would reach deeper than MAX_LOAD_DEPTH. src's block names enter the map before
  // its parameter names when the map would otherwise run out of block name ids.
  DataBlock *addNewBlock(const DataBlock *src, const char *name);
  bool removeBlock(const char *name);
  bool removeBlockById(int i);

  int paramCount() const { return params.num; }
  int getParamType(int i) const { return (i >= 0 && i < params.num) ? params.data[i].type : TYPE_NONE; }
  int getParamNameId(int i) const { return (i >= 0 && i < params.num) ? params.data[i].nameId : -1; }
  const char *getParamName(int i) const { return getName(getParamNameId(i)); }
  const Param *getParam(int i) const { return (i >= 0 && i < params.num) ? &params.data[i] : nullptr; }
  int findParam(const char *name) const { return findParamById(getNameId(name)); }
  int findParamById(int name_id) const;
  bool paramExists(const char *name) const { return findParam(name) != -1; }
  bool removeParam(const char *name);

  // By position: the value when the parameter has the type, else the zero value.
  const char *getStr(int i) const;
  int getInt(int i) const;
  bool getBool(int i) const;
  float getReal(int i) const;
  Point2 getPoint2(int i) const;
  Point3 getPoint3(int i) const;
  Point4 getPoint4(int i) const;
  IPoint2 getIPoint2(int i) const;
  IPoint3 getIPoint3(int i) const;
  Z3DCOLOR getZ3dcolor(int i) const;
  TMatrix getTm(int i) const;

  // By name: the first parameter of the name when it has the type, else the default.
  const char *getStr(const char *name, const char *def) const;
  int getInt(const char *name, int def) const;
  bool getBool(const char *name, bool def) const;
  float getReal(const char *name, float def) const;
  Point2 getPoint2(const char *name, const Point2 &def) const;
  Point3 getPoint3(const char *name, const Point3 &def) const;
  Point4 getPoint4(const char *name, const Point4 &def) const;
  IPoint2 getIPoint2(const char *name, const IPoint2 &def) const;
  IPoint3 getIPoint3(const char *name, const IPoint3 &def) const;
  Z3DCOLOR getZ3dcolor(const char *name, Z3DCOLOR def) const;
  TMatrix getTm(const char *name, const TMatrix &def) const;

  // Setters replace the first parameter of the name, or add one; -1 on a type conflict.
  int setStr(const char *name, const char *v);
  int setBool(const char *name, bool v);
  int setInt(const char *name, int v);
  int setReal(const char *name, float v);
  int setPoint2(const char *name, const Point2 &v);
  int setPoint3(const char *name, const Point3 &v);
  int setPoint4(const char *name, const Point4 &v);
  int setIPoint2(const char *name, const IPoint2 &v);
  int setIPoint3(const char *name, const IPoint3 &v);
  int setZ3dcolor(const char *name, Z3DCOLOR v);
  int setTm(const char *name, const TMatrix &v);

  // Adders always append (duplicates allowed); -1 on a type conflict.
  int addStr(const char *name, const char *v);
  int addBool(const char *name, bool v);
  int addInt(const char *name, int v);
  int addReal(const char *name, float v);
  int addPoint2(const char *name, const Point2 &v);
  int addPoint3(const char *name, const Point3 &v);
  int addPoint4(const char *name, const Point4 &v);
  int addIPoint2(const char *name, const IPoint2 &v);
  int addIPoint3(const char *name, const IPoint3 &v);
  int addZ3dcolor(const char *name, Z3DCOLOR v);
  int addTm(const char *name, const TMatrix &v);

  // Copies between trees; names travel as text.
  void setParamsFrom(const DataBlock *src);
  // Leaves the block unchanged (logged) when the copy would reach deeper than MAX_LOAD_DEPTH.
  void setFrom(const DataBlock *src);

  // Text form. A text whose block names come after so many other names that they would need
  // ids above MAX_BLOCK_NAME_ID loads into a root with the block names moved to the front of
  // its map; a sub-block, which shares its tree's map, refuses it.
  // addParam converts a value text of a type letter's type; -1 when skipped.
  int addParam(const char *name, int type, const char *value, int line, const char *filename);
  int addParam(const char *name, int name_len, int type, const char *value, int value_len, int line,
    const char *filename);
  bool loadFromText(const char *text, int len, const char *filename = nullptr);
  void saveText(IGenSave &cb, int depth = 0) const;
  bool saveToTextFile(const char *filename) const;

  // Binary forms and loading by name.
  bool load(const char *filename);
  bool loadFromStream(IGenLoad &cb, const char *filename = nullptr);
  void save(IGenSave &cb) const;
  bool saveToBinaryFile(const char *filename) const;
  void setFromBinaryDump(const CompactDataBlock *dump);

private:
  struct Private;
  friend struct Private;
  friend class DataBlockParser;

  DataBlock(NameMap *map, bool parent_valid);

  NameMap *nameMap = nullptr;
  Tab<DataBlock *> blocks;
  Tab<Param> params;
  uint32_t nameId : 16;
  uint32_t valid : 1;
  uint32_t isRoot : 1;
  uint32_t depth : 9; // 0 for a root
};

// The block's text form in memory.
std::string blk_text(const DataBlock &blk);
// The text form written whole (write_file_whole, ost_win32_fileSave.h): 0, or the errno of the
// step that failed, the old file kept.
int save_blk_text_whole(const DataBlock &blk, const char *path, unsigned mode = 0644);
// The text form as the named file of the player's data folder (save_player_file,
// ost_playerFiles.h).
bool save_player_blk(const char *name, const DataBlock &blk);
// A file the player may hold (settings, bindings): the player's own copy in the data folder, else
// the shipped one on the search paths; false, the block empty, when neither loads. Never fatal: an
// own copy that does not load is kept aside as NAME.bad, or NAME.bad.N when that is taken
// (ost_playerFiles.h), with one line on standard output, "varnok: the WHAT "PATH" is corrupt: kept
// as "KEPT"; INSTEAD", and the shipped one is read instead; a shipped one that does not load is
// left where it is and said as "varnok: the WHAT "PATH" is corrupt; INSTEAD". PATH and KEPT are
// full paths; loaded_from (when given) gets the full path of the file that loaded. A text ending
// inside a block loads: its end closes the open blocks.
bool load_player_blk(
  DataBlock &blk, const char *name, const char *what, const char *instead, String *loaded_from = nullptr);
