#pragma once
// Destructible level props: render-instance pools named in "config/destructible.blk" become kinds
// of breakable objects with hit points, a static collision body per intact instance, hit and break
// effects and sounds, and at most 4 debris objects that fly apart, fade and go. Kinds are made on
// the level-loading thread while the level is read; everything else runs on the main thread.
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>
#include <scene/ost_objectLighting.h>
#include <stdint.h>

class DataBlock;
class RendInstMgr;

// Ids of destr_find_at_point: kind index << 8 | instance index; -2 is none.
constexpr int DESTR_NONE = -2;
inline int destr_make_id(int kind, int inst) { return (kind << 8) | inst; }

// -1 until the static bodies exist after a load, then 0, plus one per break. Items hidden in a
// crate look again whenever it has grown.
extern int destr_break_counter;

// The level chunk handler's offer of a "RIns" pool: true when the settings hold a block named after
// its resource (the pool then belongs to the destructibles, which release it). A pool of more than
// 256 instances is refused with a log line and stays an ordinary pool.
bool destr_init_pool(RendInstMgr *pool);
// The same for instances given directly (pool may be null: then nothing of the kind is drawn).
// lighting may be null; radii are the instances' bounding radii.
bool destr_init_kind(const char *res_name, int count, const TMatrix *tms, const float *radii,
  const ObjectLighting *lighting, RendInstMgr *pool);

// Once per game act (seconds): the static bodies after a load, the effects, the debris timeline.
void destr_act(float dt);
// Once per frame before drawing: the debris bodies' models.
void destr_update();
// Inside the opaque and the transparent scene passes.
void destr_render_opaque();
void destr_render_trans();
// Level unload: every kind, pool, body, debris and effect; the counter back to -1.
void destr_release_all();

// last_id >= 0: itself while it names an intact instance, else DESTR_NONE. Negative: the first
// intact instance whose volume holds p (cylinders: within the radius of the upright segment; boxes:
// within 1.5 of the instance position), or DESTR_NONE.
int destr_find_at_point(int last_id, const Point3 &p);

// Intact instances over all kinds.
int destr_get_num_alive();
// A shot from `from` along `dir` against the kinds with rewardType 2.
void destr_process_shoot_attack(const Point3 &from, const Point3 &dir);

// Root functions "destr_get_num_alive", "destr_process_melee_attack", "destr_process_shoot_attack"
// and a new shared emitter; every level load.
void register_destructibles_script_api();

// What tests and tools read of the kinds (those still waiting for the main thread included).
int destr_kind_count();
int destr_debris_count();
// The settings once read (empty until the first destr_init_pool / destr_init_kind).
const DataBlock &destr_settings();
// Forgets the settings so that the next init reads the file again (tests).
void destr_reset_settings();
