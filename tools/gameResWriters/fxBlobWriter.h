#pragma once
#include "binWriter.h"
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Effect parameter blobs from schemas: a record is its version, then its fields in order, each
// a float, int, bool, colour, reference (an index into the resource's reference list), nested
// record (its own version and fields, inline) or array (int32 count, then that many records).
// Values are given by field name; fields left out take the schema's default. Bad values are
// written as given, so that they make bad-data fixtures.

enum class FxFieldKind
{
  FLOAT,
  INT,
  BOOL,
  COLOR,
  REF,
  RECORD,
  ARRAY
};

struct FxSchema;
struct FxFieldDesc
{
  FxFieldKind kind;
  std::string name;
  double def = 0;              // scalars; a colour as its 32-bit value
  const FxSchema *sub = nullptr; // records and array elements
};

struct FxSchema
{
  std::string name;
  int version;
  std::vector<FxFieldDesc> fields;
  const FxFieldDesc *field(const std::string &n) const;
};

struct FxRec
{
  int version = -1000000; // the schema's unless set
  std::map<std::string, double> nums;
  std::map<std::string, FxRec> recs;
  std::map<std::string, std::vector<FxRec>> arrays;
  std::map<std::string, int> counts; // an array count written in place of the elements' number

  FxRec &set(const std::string &n, double v)
  {
    nums[n] = v;
    return *this;
  }
  FxRec &rec(const std::string &n) { return recs[n]; }
};

// The record's bytes; unknown field names in rec are ignored.
std::vector<uint8_t> write_fx_record(const FxSchema &schema, const FxRec &rec);

// The schemas of the effect classes built so far, by class name: the whole blob (class version,
// the class's record, then the emitter's record where the class owns one).
const FxSchema *find_fx_effect_schema(const std::string &class_name);
std::vector<std::string> fx_effect_schema_names();
// Shared records.
const FxSchema &fx_std_emitter_schema();
const FxSchema &fx_std_shader_schema();
const FxSchema &fx_flowps_params_schema();

// A whole "Effect" resource record (class name, then the blob) of a class with a schema.
std::vector<uint8_t> write_fx_effect_record(const std::string &class_name, const FxRec &blob);

// ShellsPs: the schema's blob, then the mesh when given (vertex and index counts as given unless
// set, vertices with their texture coordinates, indices, normals as given: fewer normals than
// vertices make a bad-data fixture).
struct FxShellMesh
{
  std::vector<std::array<float, 3>> positions, normals;
  std::vector<std::array<float, 2>> texcoords;
  std::vector<int> indices;
  static constexpr int UNSET = -1000000;
  int vertexCount = UNSET, indexCount = UNSET; // written in place of the array sizes when set
};
std::vector<uint8_t> write_shells_ps_blob(const FxRec &blob, const FxShellMesh *mesh);

// BakedScriptedFx: the shader, mesh and track lists (names, vertices, keys as given).
struct FxBakedBlob
{
  struct Vertex
  {
    float pos[3];
    uint32_t color;
    float tc[2];
  };
  struct Mesh
  {
    std::vector<Vertex> verts;
    std::vector<uint32_t> indices;
  };
  struct Track
  {
    int shader = 0, mesh = -1;
    int textures[4] = {-1, -1, -1, -1};
    float startTime = 0, endTime = 1;
    std::vector<std::array<float, 4>> pos, scale; // x, y, z, time
    std::vector<std::array<float, 5>> rot;        // x, y, z, w, time
    std::vector<std::pair<uint32_t, float>> color; // packed colour, time
  };
  int version = 2, shaderListVersion = 1, meshListVersion = 1, trackListVersion = 2;
  std::vector<std::string> shaders;
  std::vector<Mesh> meshes;
  std::vector<Track> tracks;
};
std::vector<uint8_t> write_baked_fx_blob(const FxBakedBlob &b);
