#pragma once
#include "binWriter.h"

// Writer of "ANIM" data in the three stored versions. Keys are given as floats: 12 per
// point3 key (p, k1, k2, k3), 16 per quaternion key (unused, p, a, b), 4 per real key.
struct AnimSpec
{
  struct Track
  {
    std::string node;
    float weight;
    std::vector<int> times;
    std::vector<float> keys;
  };
  struct Channel
  {
    uint32_t type;
    std::vector<Track> tracks;
  };
  struct Label
  {
    std::string name;
    int time;
  };
  std::vector<Channel> point3, quat, real;
  std::vector<Label> labels;
};

enum : uint32_t
{
  ANIM_WR_POS = 0xe66cf0cc,
  ANIM_WR_SCALE = 0x48d43d77,
  ANIM_WR_ROT = 0x8d490ae4,
  ANIM_WR_LIN_VEL = 0x31de5f48,
  ANIM_WR_ANG_VEL = 0x9fd7093,
  ANIM_WR_POINT3 = 0x577084e5,
  ANIM_WR_QUAT = 0x39056464,
  ANIM_WR_REAL = 0xee0bd66a,
};

// Where the writer put the parts, for tests that break one field (offsets in the file).
struct AnimLayout
{
  int countsOfs;                // first int32 after the 16-byte common header
  int dataOfs, dataSize;        // the data block
  int labelsOfs;                // label records
  int recordsOfs;               // 0x200: first channel group; old layout: first node record
  std::vector<int> nameOfs;     // offsets inside the strings, in order of first use
};

// Version 0x200: every channel of the AnimSpec, in groups point3, quat, real.
std::vector<uint8_t> write_anim_v200(const AnimSpec &spec, AnimLayout *layout = nullptr);
// Version 0x150 (with the origin velocity tracks) or 0x100 (header 48, none): the last
// point3 channels of types pos and scale, the last quaternion channel of type rot and
// the first track of the origin velocity channels.
std::vector<uint8_t> write_anim_old(const AnimSpec &spec, bool v100, AnimLayout *layout = nullptr);
// A quaternion track: key i turns 0.3 * i radians about z (all four quaternions the same).
AnimSpec::Track anim_quat_track(const std::string &node, std::vector<int> times);

// Keyframed tracks that play their keys in straight lines: a point3 track through the values
// (x, y, z per key) and a quaternion track through the rotations (x, y, z, w per key).
AnimSpec::Track anim_point3_track(const std::string &node, std::vector<int> times, const std::vector<float> &xyz);
AnimSpec::Track anim_rot_track(const std::string &node, std::vector<int> times, const std::vector<float> &xyzw);
