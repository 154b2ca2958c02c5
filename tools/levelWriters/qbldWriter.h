#pragma once
#include <stdint.h>
#include <optional>
#include <string>
#include <vector>

// Writer of binary level dumps: the "QBLD" "2112" header with the texture-table hint, then
// tagged chunks (int32 length of tag and payload, the 4-byte tag, the payload) up to the end
// chunk. An include file is a chunk list without the header. Tags are 4 bytes ("\0TEX" etc.).
class QbldWriter
{
public:
  // With header false the list is an include file.
  explicit QbldWriter(bool header = true, int32_t tex_capacity = 0);

  QbldWriter &chunk(const char *tag, const std::vector<uint8_t> &payload);
  // A chunk made elsewhere (length and tag included), e.g. write_occl_chunk.
  QbldWriter &raw(const std::vector<uint8_t> &bytes);
  // A chunk whose length field says len whatever follows (for broken dumps).
  QbldWriter &chunkWithLength(const char *tag, int32_t len, const std::vector<uint8_t> &payload);

  QbldWriter &tex(const std::string &name, const std::vector<uint8_t> &ddsx);
  QbldWriter &dxp2(const std::string &pack_list, const std::vector<std::string> &tex_names);
  QbldWriter &texp(const std::string &pack_name, const std::vector<int32_t> &pack_indices);
  QbldWriter &stxp(const std::vector<int32_t> &shared_indices);
  QbldWriter &include(const std::string &name);
  // "PORT": the unused word, then a mesh stream (write_mesh_stream).
  QbldWriter &port(const std::vector<uint8_t> &mesh_stream);
  QbldWriter &end();

  std::vector<uint8_t> bytes;
};

// Padded string: int32 n, n bytes, filler up to a multiple of 4.
void qbld_padded_string(std::vector<uint8_t> &out, const std::string &s);

// Game chunks of level dumps.

// "aCAM" camera zones and paths. Counts and lengths can be overridden for bad-data fixtures.
struct AcamKey
{
  float rot[4] = {0, 0, 0, 1};
  float pos[3] = {0, 0, 0}, refPoint[3] = {0, 0, 0};
  float weight = 1, fov = 1, lookWeight = 0;
};
struct AcamEntry
{
  int32_t kind = 0; // 0 box zone, 1 path, 2 sphere zone
  int32_t tag = 0x05051514;
  std::string name;
  float tm[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  float extra[3] = {1, 1, 1};
  // Paths only.
  std::vector<int32_t> zoneRefs;
  float fovAngle = 1.5707964f, lookWeight = 0;
  int32_t priority = 0;
  uint8_t segmentMode = 0;
  int32_t lookType = 0;
  uint8_t anywhere = 0;
  bool hasKeys = false;
  std::vector<AcamKey> keys;
  int32_t flags = 1;
  std::optional<int32_t> nameLength, zoneRefCount, keyCount; // written instead of the real values
};
std::vector<uint8_t> write_acam_payload(const std::vector<AcamEntry> &entries, int32_t version = 0x20050523,
  std::optional<int32_t> entry_count = std::nullopt);

// "ENVP": the first size bytes (24 to 56) of fog enable, exp2, density, colour, near, far,
// sky scale, three ignored words, rotation, layered fog colour, density and level.
struct EnvpParams
{
  int32_t fogEnabled = 1, fogExp2 = 0;
  float fogDensity = 0.01f;
  uint32_t fogColor = 0xFF808080u;
  float zNear = 0.5f, zFar = 2000.f, skyScale = 1.f;
  float envRotation = 0.5f;
  uint32_t layeredFogColor = 0xFF102030u;
  float layeredFogDensity = 0.25f, layeredFogLevel = 3.f;
};
std::vector<uint8_t> write_envp_payload(const EnvpParams &p, int size = 56);

// A block-image chunk ("ShGV", "POFX", "SObj", "REpr"): int32 size, then the image.
std::vector<uint8_t> write_block_image_payload(const std::vector<uint8_t> &image);

// "\0NAV": int32 name length (overridable), the padded name, the ignored word, then the graph data.
std::vector<uint8_t> write_nav_payload(const std::string &name, const std::vector<uint8_t> &graph,
  std::optional<int32_t> name_length = std::nullopt);

// The navigation graph data inside "\0NAV" (after the name and the ignored word), every version
// 0..4 with every optional part; counts and the overlap block length can be overridden to make
// broken fixtures.
struct NavSpotRec
{
  uint32_t id = 0;
  float x = 0, y = 0, z = 0;
  uint32_t kind = 0;
};
struct NavRelationRec
{
  uint32_t a = 0, b = 0, p = 0, c = 0, q = 0;
};
struct NavPassageRec
{
  uint32_t first = 0, firstSide = 0, second = 0, secondSide = 0;
  std::vector<std::pair<uint32_t, uint32_t>> spots; // spot id, weight 0..255
};
struct NavAreaRec
{
  uint32_t id = 0, flags = 0;
  int32_t group = 1;
  float x0 = 0, y0 = 0, z0 = 0, x1 = 1, y1 = 0, z1 = 1;
  float hMaxXMinZ = 0, hMinXMaxZ = 0;
  std::vector<uint32_t> nb[4];
  std::vector<NavSpotRec> spots;
  std::vector<NavRelationRec> relations;
  std::vector<NavPassageRec> passages;
  std::vector<int32_t> overlaps; // version 4: area indices
};
struct NavWaypointRec
{
  int32_t area = 0;
  std::string name;
  int32_t kind = 0;
  float x = 0, y = 0, z = 0, value = 1;
};
struct NavGraphRec
{
  int32_t version = 4;
  float buildValue = 1.5f;
  std::vector<NavAreaRec> areas;
  std::vector<NavWaypointRec> waypoints;
  std::vector<std::pair<int32_t, int32_t>> links;
  std::optional<uint32_t> areaCount;        // written instead of the real count
  std::optional<int32_t> overlapBlockLength; // written instead of the real length
};
std::vector<uint8_t> write_nav_graph(const NavGraphRec &g);
// A cols x rows grid of flat square areas of side `size` from (x, z) at height y, ids 1.. row by
// row, neighbours on every shared side, one group.
NavGraphRec make_nav_area_grid(int cols, int rows, float size, float x = 0, float y = 0, float z = 0);
