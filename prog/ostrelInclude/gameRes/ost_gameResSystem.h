#pragma once
#include <generic/ost_tab.h>
#include <stdint.h>

// Game resources: names, factories and the GRP1 resource packs that hold their data.
//
// Every name becomes a process-wide name id (case-insensitive; -1 is no name). A resource
// is what callers ask for; it refers to a real resource (class id, real name) whose data
// lies in one pack. Packs are registered once (their directory read and dropped) and their
// data is read whole, on demand, while the loading counter is above 0. One re-entrant lock
// guards the public calls, so factories may call back in on the same thread.

class IGenLoad;
class String;

// Opaque handle: a pointer or an integer, whatever the factory hands out; null is none.
struct GameResource;

class GameResourceFactory
{
public:
  virtual unsigned getClassId() = 0;
  virtual const char *getClassName() = 0;
  // Adds a reference; loads on demand through load_game_resource_data.
  virtual GameResource *getResource(int res_id) = 0;
  virtual void addRefResource(GameResource *res) = 0;
  virtual void releaseResource(GameResource *res) = 0;
  virtual void releaseResourceById(int res_id) = 0;
  virtual bool freeUnusedResources() = 0;
  virtual void loadResourceData(int real_name_id, IGenLoad &cb) = 0;
  virtual void createResource(int res_id, int real_name_id, const int *ref_ids, int num_refs) = 0;
  virtual void reset() = 0;

protected:
  ~GameResourceFactory() = default;
};

// Names.
int get_game_resource_name_id(const char *name);
const char *get_game_resource_name(int id);
void format_game_resource_name(int id, String &out);

// Factories.
void add_game_resource_factory(GameResourceFactory *factory);
GameResourceFactory *get_game_resource_factory(unsigned class_id);

// Packs.
void load_game_res_pack(const char *path);
int find_game_resource_pack(const char *base_name);
void preload_game_resource_pack(const char *base_name);
bool enable_game_resource_loading(bool enable);
// The application's lock of a pack (by index): a locked pack's resources are never freed.
void change_game_res_pack_lock_count(int pack_idx, int delta);
int get_game_res_pack_count();
bool is_game_res_pack_loaded(int pack_idx);

// Resources.
GameResource *get_game_resource_by_name(const char *name);
GameResource *get_game_resource_by_id(int res_id);
void add_ref_game_resource(GameResource *res);
void release_game_resource(GameResource *res);
void release_game_resource_by_name(const char *name);
void release_game_resource_by_id(int res_id);
unsigned get_game_resource_class_id(int res_id);
unsigned get_game_resource_class_id_by_name(const char *name);
int get_game_resource_real_name_id(int res_id);
void load_game_resource_data(int res_id);
int get_game_res_pack_lock_count(int real_name_id);
// Lock count of the pack that holds the resource entry of res_id (0 when there is none).
int get_game_res_entry_pack_lock_count(int res_id);
void free_unused_game_resources();
void term_game_res_system();

// A GRP1 directory in native form, read and checked from a memory image of the file's first
// bytes. Every offset in the file counts from the file's first byte.
enum
{
  GRP1_LABEL = 0x31505247, // "GRP1"
  GRP1_HEADER_SIZE = 16,
  GRP1_NO_REF = 0xFFFF,
};
constexpr uint32_t GRP1_NO_NAME = 0xFFFFFFFFu;

struct GameResPackHeader
{
  uint32_t label, dirSize, fullDirSize, restFileSize;
};

struct GameResPackDir
{
  struct RealRes
  {
    uint32_t classId;
    uint32_t dataOfs; // 0: no data
    int nameIdx;
  };
  struct Res
  {
    uint32_t classId;
    int resNameIdx, realNameIdx;
    int refStart, refCount; // into refs
  };

  Tab<const char *> names; // into the image; null for no name
  Tab<RealRes> realRes;
  Tab<Res> res;
  Tab<uint16_t> refs; // name indices, GRP1_NO_REF for none
  Tab<int> nameIds;   // filled by the data load
};

// Reads the directory from img[0..img_size) (header included). Names and both tables must
// lie within the first 16 + dirSize bytes; with with_refs the reference lists are read too
// and must lie within 16 + fullDirSize. Answers false with the reason in *err otherwise.
bool parse_game_res_pack_dir(const void *img, int img_size, bool with_refs, GameResPackDir &dir, const char **err);
