// The demo's characters: the heroine, two enemy kinds and the loading screen's small silver figure
// as bodies on "Bip01" skeletons with keyframed clips, their animation graphs for the state
// directors, the walkers' settings blocks under "gameData/Characters/", and the hit and blood
// effects; all in the pack "res/demo.grp".
#include "demoWriter.h"
#include <animWriter.h>
#include <charWriter.h>
#include <grp1Writer.h>
#include <resRecordWriters.h>
#include <blkCompactWrite.h>
#include <ioSys/ost_dataBlock.h>
#include <math.h>
#include <algorithm>
#include <iterator>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <string.h>

namespace
{
constexpr float PI = 3.14159265f;
// Converts clip lengths into key ticks: a 0.6 s clip ends at tick 18.
constexpr int TICKS_PER_SECOND = 30;

struct DemoCharKind
{
  const char *name;       // the Character resource; its blk is "gameData/Characters/<name>.blk"
  const char *machine;    // the state director's machine (its test graph lists the bound nodes)
  const char *graphName;  // the graph name that chooses the director
  const char *team;       // "": not a walker (no settings block)
  // Written as both rad and rad_damage of the walker's clip block in demo_character_blk.
  float clipRad;
  // Passed to bip01_bones; the poses also read its hunch, thigh, calf and foot.
  BipBodySpec body;
  float stride; // how far the legs swing, radians
};

// The first entry has an empty team. demo_character_names and demo_character_blk skip it, but
// add_demo_characters still gives it a graph, clips and a model.
std::vector<DemoCharKind> kinds()
{
  // colours at about half strength: the game's lighting doubles them
  BipBodySpec heroine; // slim, 1.7 m
  heroine.skin = 0xFF705848u, heroine.body = 0xFF601818u, heroine.legs = 0xFF181C28u;
  heroine.hipW = 0.09f, heroine.shoulderW = 0.17f, heroine.limb = 0.09f, heroine.bodyD = 0.16f;
  BipBodySpec lizard; // tall and heavy, long arms
  lizard.thigh = 0.46f, lizard.calf = 0.46f, lizard.spine = 0.6f, lizard.head = 0.26f;
  lizard.upperArm = 0.36f, lizard.forearm = 0.34f, lizard.hand = 0.12f;
  lizard.hipW = 0.13f, lizard.shoulderW = 0.26f, lizard.limb = 0.14f, lizard.bodyD = 0.26f;
  lizard.skin = 0xFF385828u, lizard.body = 0xFF254020u, lizard.legs = 0xFF1C3018u;
  BipBodySpec ghoul; // short legs, a wide hunched chest, arms down to its knees
  ghoul.thigh = 0.3f, ghoul.calf = 0.3f, ghoul.spine = 0.55f, ghoul.neck = 0.05f, ghoul.head = 0.24f;
  ghoul.upperArm = 0.4f, ghoul.forearm = 0.38f, ghoul.hand = 0.14f;
  ghoul.hipW = 0.15f, ghoul.shoulderW = 0.32f, ghoul.limb = 0.16f, ghoul.bodyD = 0.3f, ghoul.hunch = 0.35f;
  ghoul.skin = 0xFF505060u, ghoul.body = 0xFF302C3Cu, ghoul.legs = 0xFF24202Cu;
  BipBodySpec star; // the loading screen's small silver figure: short, a big head
  star.thigh = 0.2f, star.calf = 0.2f, star.foot = 0.05f, star.spine = 0.35f, star.neck = 0.05f, star.head = 0.3f;
  star.upperArm = 0.18f, star.forearm = 0.16f, star.hand = 0.07f;
  star.hipW = 0.07f, star.shoulderW = 0.14f, star.limb = 0.09f, star.bodyD = 0.14f;
  star.skin = 0xFF686C74u, star.body = 0xFF5C6068u, star.legs = 0xFF50545Cu;
  return {
    {"small_silver_bonus_char", "generator", "small_bonus_animchar_animgraph", "", 0.3f, star, 0.3f},
    {"demo_heroine", "main_character", "main_character_char_animgraph", "heroes", 0.4f, heroine, 0.45f},
    {"demo_lizard", "lizardman", "lizardman_animchar_animgraph", "monsters", 0.5f, lizard, 0.4f},
    {"demo_ghoul", "pango", "pango_char_animgraph", "monsters", 0.55f, ghoul, 0.3f},
  };
}

struct Quat4
{
  float x, y, z, w;
};

// Hamilton product of two rotations; w is the scalar part, as the rot_ helpers build it.
Quat4 mul(const Quat4 &a, const Quat4 &b)
{
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
    a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// Half-angle form: rot_x(PI) gives {1, 0, 0, 0}, a half turn about x.
Quat4 rot_x(float a) { return {sinf(a / 2), 0, 0, cosf(a / 2)}; }
Quat4 rot_y(float a) { return {0, sinf(a / 2), 0, cosf(a / 2)}; }
Quat4 rot_z(float a) { return {0, 0, sinf(a / 2), cosf(a / 2)}; }

// One pose: per bone a rotation (x: forward swing, z: sideways) and the hip's offset.
struct Pose
{
  // Keyed by bone name; clip_anim gives any bone missing here the identity rotation.
  std::map<std::string, Quat4> rot;
  // hipDrop is subtracted from the root bone's height and hipFwd added to its z offset.
  float hipDrop = 0, hipFwd = 0;
};

using PoseFn = Pose (*)(const DemoCharKind &k, float u);

void legs(Pose &p, float thigh_l, float thigh_r, float calf_l, float calf_r)
{
  p.rot["Bip01 L Thigh"] = rot_x(thigh_l), p.rot["Bip01 R Thigh"] = rot_x(thigh_r);
  p.rot["Bip01 L Calf"] = rot_x(calf_l), p.rot["Bip01 R Calf"] = rot_x(calf_r);
}
void arms(Pose &p, float upper_l, float upper_r, float fore_l, float fore_r, float spread = 0.08f)
{
  p.rot["Bip01 L UpperArm"] = mul(rot_z(-spread), rot_x(upper_l));
  p.rot["Bip01 R UpperArm"] = mul(rot_z(spread), rot_x(upper_r));
  p.rot["Bip01 L Forearm"] = rot_x(fore_l), p.rot["Bip01 R Forearm"] = rot_x(fore_r);
}
void spine(Pose &p, const DemoCharKind &k, float bend, float twist = 0)
{
  // The hunch is split between Spine and Spine1 and undone at the neck: hunch 0.35 bends each by
  // 0.175 on top of bend, and the neck by -0.35.
  p.rot["Bip01 Spine"] = mul(rot_y(twist), rot_x(bend + k.body.hunch * 0.5f));
  p.rot["Bip01 Spine1"] = rot_x(k.body.hunch * 0.5f);
  p.rot["Bip01 Neck"] = rot_x(-k.body.hunch);
}

// The clips: u runs over [0, 1] through the clip.
Pose idle_pose(const DemoCharKind &k, float u)
{
  Pose p;
  // One breath per clip: b runs over [-1, 1], so the hips sink between 0 and 0.02.
  float b = sinf(2 * PI * u);
  spine(p, k, 0.03f * b);
  legs(p, 0, 0, 0, 0);
  arms(p, 0.05f * b, -0.05f * b, -0.15f, -0.15f);
  p.hipDrop = 0.01f * (1 + b);
  return p;
}
Pose walk_pose(const DemoCharKind &k, float u)
{
  Pose p;
  float s = sinf(2 * PI * u), c = cosf(2 * PI * u);
  spine(p, k, 0.05f);
  // Thighs swing in opposite directions, and each calf bends only in its own half of the cycle. At
  // u = 0 (s = 0, c = 1) the thighs are straight, the left calf is bent 0.6 and the right calf
  // straight.
  legs(p, -k.stride * s, k.stride * s, fmaxf(0, c) * 0.6f, fmaxf(0, -c) * 0.6f);
  arms(p, 0.35f * s, -0.35f * s, -0.25f, -0.25f);
  // The hips dip twice per cycle, where |c| = 1.
  p.hipDrop = 0.025f * fabsf(c);
  return p;
}
Pose run_pose(const DemoCharKind &k, float u)
{
  Pose p;
  float s = sinf(2 * PI * u), c = cosf(2 * PI * u);
  spine(p, k, 0.25f);
  legs(p, -1.9f * k.stride * s, 1.9f * k.stride * s, 0.3f + fmaxf(0, c) * 1.1f, 0.3f + fmaxf(0, -c) * 1.1f);
  arms(p, 0.8f * s, -0.8f * s, -1.3f, -1.3f);
  p.hipDrop = 0.06f * fabsf(c);
  return p;
}
Pose attack_pose(const DemoCharKind &k, float u)
{
  Pose p;
  // wind up over the first 40 %, strike down to 60 %, then back
  float raise = u < 0.4f ? u / 0.4f : u < 0.6f ? 1 - (u - 0.4f) / 0.2f * 1.5f : -0.5f * (1 - (u - 0.6f) / 0.4f);
  spine(p, k, 0.15f * (1 - raise), -0.5f * raise);
  legs(p, -0.3f, 0.2f, 0.3f, 0.1f);
  arms(p, -0.2f, -2.6f * raise, -0.3f, -0.6f * fabsf(raise));
  p.hipDrop = 0.05f;
  return p;
}
Pose hit_pose(const DemoCharKind &k, float u)
{
  Pose p;
  // h is 0 at both ends and 1 at u = 0.5.
  float h = sinf(PI * u); // thrown back, then upright again
  spine(p, k, -0.45f * h);
  p.rot["Bip01 Head"] = rot_x(-0.4f * h);
  legs(p, 0.2f * h, -0.1f * h, 0.2f * h, 0.3f * h);
  arms(p, 0.6f * h, 0.5f * h, -0.8f * h, -0.7f * h, 0.08f + 0.4f * h);
  p.hipDrop = 0.04f * h;
  return p;
}
Pose death_pose(const DemoCharKind &k, float u)
{
  Pose p;
  // knees give, then the body falls back and lies
  float knees = fminf(1, u / 0.4f), fall = u < 0.3f ? 0 : fminf(1, (u - 0.3f) / 0.6f);
  spine(p, k, -0.3f * knees);
  legs(p, -1.2f * knees * (1 - fall), -1.0f * knees * (1 - fall), 1.6f * knees * (1 - fall), 1.5f * knees * (1 - fall));
  arms(p, 0.8f * fall, 0.9f * fall, -0.4f, -0.3f, 0.08f + 0.9f * fall);
  // The whole body tips back with fall squared, ending at -1.5 rad.
  p.rot["Bip01"] = rot_x(-1.5f * fall * fall);
  float hip = k.body.thigh + k.body.calf + k.body.foot;
  // hip is the standing leg length; at the end (knees = fall = 1) the hips drop by that length
  // less 0.15.
  p.hipDrop = (hip - 0.15f) * (0.45f * knees + 0.55f * fall);
  p.hipFwd = -0.3f * fall;
  return p;
}

Pose dead_pose(const DemoCharKind &k, float u)
{
  // lying where the death clip ends, one arm settling
  Pose p = death_pose(k, 1.f);
  // Matches death's last pose (0.8 and 0.9 times fall, spread 0.08 + 0.9), except the right upper
  // arm, which sways by up to 0.06 and starts at 0.9, where sin is 0.
  arms(p, 0.8f, 0.9f + 0.06f * sinf(2 * PI * u), -0.4f, -0.3f, 0.98f);
  return p;
}
Pose jump_pose(const DemoCharKind &k, float u)
{
  // knees drawn up and arms thrown up at the top of the leap; the walker itself rises
  float tuck = sinf(PI * u);
  Pose p;
  spine(p, k, 0.15f * tuck);
  legs(p, -0.9f * tuck, -0.7f * tuck, 1.4f * tuck, 1.2f * tuck);
  arms(p, -1.2f * tuck, -1.1f * tuck, -0.5f, -0.5f, 0.08f + 0.3f * tuck);
  return p;
}
Pose crouch_pose(const DemoCharKind &k, float u)
{
  // knees deep, the body leaning over them; the hips drop as far as the bent legs take them
  const float thigh = 1.3f, knee = 2.0f;
  Pose p;
  spine(p, k, 0.45f + 0.03f * sinf(2 * PI * u));
  legs(p, -thigh, -thigh, knee, knee);
  arms(p, -0.5f, -0.5f, -0.9f, -0.9f);
  const float t = k.body.thigh, c = k.body.calf;
  // Straight leg height minus bent height; the calf's angle from vertical is knee - thigh = 0.7.
  // With 0.46 m thigh and calf: 0.92 - 0.46 * (cos 1.3 + cos 0.7) ≈ 0.92 - 0.475 ≈ 0.445 m.
  p.hipDrop = t + c - (t * cosf(thigh) + c * cosf(knee - thigh));
  return p;
}
Pose land_pose(const DemoCharKind &k, float u)
{
  // a short dip of the knees: landing, or coming out of a strike
  Pose p = crouch_pose(k, 0.f);
  // d is 0 at both ends and 0.5 at the middle, so the clip starts and ends upright.
  float d = 0.5f * sinf(PI * u);
  for (auto &r : p.rot)
    r.second = Quat4{r.second.x * d, r.second.y * d, r.second.z * d, r.second.w};
  for (auto &r : p.rot)
  {
    float l = sqrtf(r.second.x * r.second.x + r.second.y * r.second.y + r.second.z * r.second.z + r.second.w * r.second.w);
    r.second = Quat4{r.second.x / l, r.second.y / l, r.second.z / l, r.second.w / l};
  }
  // The hips drop linearly: half the crouch depth at the peak.
  p.hipDrop *= d;
  return p;
}

struct Clip
{
  const char *name;
  float seconds;
  // Evenly spaced keys, first and last included; clip_anim needs at least 2.
  int keys;
  PoseFn pose;
};
// A clip's index is its leaf's a2d_id in demo_character_graph and its place in each character's
// anim list, so reordering renumbers both together.
const Clip CLIPS[] = {
  {"idle", 2.0f, 9, idle_pose},
  {"walk", 1.0f, 9, walk_pose},
  {"run", 0.6f, 9, run_pose},
  {"attack", 0.8f, 11, attack_pose},
  {"hit", 0.5f, 7, hit_pose},
  {"death", 1.2f, 13, death_pose},
  {"dead", 2.0f, 9, dead_pose},
  {"jump", 0.8f, 9, jump_pose},
  {"crouch", 2.0f, 9, crouch_pose},
  {"land", 0.4f, 7, land_pose},
};

// Attacks, hits and deaths play once per state and end held; the rest loop.
bool clip_plays_once(const Clip &c)
{
  // Only these three play once; dead, jump and land loop like the rest.
  for (const char *name : {"attack", "hit", "death"})
    if (strcmp(c.name, name) == 0)
      return true;
  return false;
}

int clip_index(const char *name)
{
  for (size_t c = 0; c < std::size(CLIPS); c++)
    if (strcmp(CLIPS[c].name, name) == 0)
      return int(c);
  // An unknown name falls back to index 0, the idle clip.
  return 0;
}

// The clip's "ANIM" data: position, rotation and scale tracks of every bone, labels
// "<clip>_start" and "<clip>_end".
std::vector<uint8_t> clip_anim(const DemoCharKind &k, const std::vector<BipBone> &bones, const Clip &c)
{
  int last = int(lroundf(c.seconds * TICKS_PER_SECOND));
  std::vector<int> times;
  std::vector<Pose> poses;
  for (int i = 0; i < c.keys; i++)
  {
    // u covers 0 to 1 inclusive. Walk's 9 keys over 30 ticks put key 1 at 3.75, rounded to tick 4.
    float u = float(i) / float(c.keys - 1);
    times.push_back(int(lroundf(u * float(last))));
    poses.push_back(c.pose(k, u));
  }
  AnimSpec::Channel pos{ANIM_WR_POS, {}}, scl{ANIM_WR_SCALE, {}}, rot{ANIM_WR_ROT, {}};
  for (const BipBone &b : bones)
  {
    std::vector<float> p, s, q;
    for (const Pose &pose : poses)
    {
      // Only the root bone, which has no parent, carries the hip offsets.
      bool hip = b.parent < 0;
      p.insert(p.end(), {b.ofs[0], b.ofs[1] - (hip ? pose.hipDrop : 0), b.ofs[2] + (hip ? pose.hipFwd : 0)});
      s.insert(s.end(), {1, 1, 1});
      auto it = pose.rot.find(b.name);
      Quat4 r = it != pose.rot.end() ? it->second : Quat4{0, 0, 0, 1};
      q.insert(q.end(), {r.x, r.y, r.z, r.w});
    }
    pos.tracks.push_back(anim_point3_track(b.name, times, p));
    scl.tracks.push_back(anim_point3_track(b.name, times, s));
    rot.tracks.push_back(anim_rot_track(b.name, times, q));
  }
  AnimSpec spec;
  spec.point3 = {pos, scl};
  spec.quat = {rot};
  spec.labels = {{std::string(c.name) + "_start", 0}, {std::string(c.name) + "_end", last}};
  return write_anim_v200(spec);
}

// Which clip a director's node plays. A lying node ("dead", "lie_down") holds the end of the fall,
// so a corpse stays down; a strike's way out ("strike_A_out") is a short rest, not a second swing.
int clip_of_node(const std::string &node)
{
  auto has = [&](const char *w) { return node.find(w) != std::string::npos; };
  // Order decides overlapping words: hit_fall reaches death before the hit test, and run_attack
  // reaches attack before the run test.
  if (has("dead") || has("lie_down"))
    return clip_index("dead");
  if (has("death") || has("hit_fall"))
    return clip_index("death");
  if (has("hit"))
    return clip_index("hit");
  if (has("_out") || node == "land")
    return clip_index("land");
  for (const char *w : {"attack", "slash", "strike", "kick", "shoot", "cast", "rage", "air_", "push"})
    if (has(w))
      return clip_index("attack");
  if (has("jump") || has("salto") || has("fall"))
    return clip_index("jump");
  if (has("run"))
    return clip_index("run");
  if (has("walk"))
    return clip_index("walk");
  return clip_index("idle");
}

std::string read_text(const std::string &path)
{
  // A missing file gives an empty string, which demo_character_graph then rejects.
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
} // namespace

std::vector<std::string> demo_character_names()
{
  std::vector<std::string> out;
  for (const DemoCharKind &k : kinds())
    if (*k.team)
      out.push_back(k.name);
  // The guard has no kind of its own; demo_character_blk builds its block from demo_lizard's.
  out.push_back(DEMO_LIZARD_GUARD);
  return out;
}

std::vector<std::string> demo_clip_names()
{
  std::vector<std::string> out;
  for (const Clip &c : CLIPS)
    out.push_back(c.name);
  return out;
}

std::string demo_character_graph(const std::string &machine_test_graph)
{
  // the director's test graph gives the root, the controllers and the bound nodes; each node
  // becomes a leaf of the clip it plays, and every clip has a leaf of its own name
  const std::string &t = machine_test_graph;
  size_t leaf_at = t.find("AnimBlendNodeLeaf{"), ctrl_at = t.find("AnimBlendCtrl{");
  size_t graph_at = t.find("animGraph{");
  // The text must hold animGraph{, then AnimBlendNodeLeaf{ before AnimBlendCtrl{. The head up to
  // the first leaf and everything from the first controller on are kept, and the leaves between
  // them are replaced.
  if (leaf_at == std::string::npos || ctrl_at == std::string::npos || graph_at == std::string::npos || ctrl_at < leaf_at)
    return "";
  std::vector<std::string> per_clip(std::size(CLIPS));
  std::vector<std::string> names;
  for (size_t at = leaf_at; (at = t.find("name:t=\"", at)) != std::string::npos && at < ctrl_at;)
  {
    // Skips the name:t=" prefix itself, 8 characters.
    at += 8;
    size_t end = t.find('"', at);
    if (end == std::string::npos)
      return "";
    std::string name = t.substr(at, end - at);
    names.push_back(name);
    int c = clip_of_node(name);
    // Every node keeps its own clock: a loop wrapping the graph's shared clock would turn back
    // the time its cross-fades are measured in. A clip played once ends held and tells the
    // director; a loop tells it at every wrap.
    const std::string clip =
      std::string(" key:t=\"") + CLIPS[c].name + "\"; time:r=" + std::to_string(CLIPS[c].seconds) + ";";
    if (clip_plays_once(CLIPS[c]))
      per_clip[size_t(c)] += "    single{ name:t=\"" + name + "\";" + clip + " }\n";
    else
      per_clip[size_t(c)] += "    continuous{ name:t=\"" + name + "\";" + clip + " eoa_irq:b=yes; own_timer:b=yes; }\n";
  }
  // A clip no node is named after still gets a looping node of its own name, without eoa_irq or
  // own_timer.
  for (size_t c = 0; c < std::size(CLIPS); c++)
    if (std::find(names.begin(), names.end(), CLIPS[c].name) == names.end())
      per_clip[c] += std::string("    continuous{ name:t=\"") + CLIPS[c].name + "\"; key:t=\"" + CLIPS[c].name +
        "\"; time:r=" + std::to_string(CLIPS[c].seconds) + "; }\n";
  std::string out = t.substr(graph_at, leaf_at - graph_at);
  for (size_t c = 0; c < std::size(CLIPS); c++)
    out += "  AnimBlendNodeLeaf{\n    a2d_id:i=" + std::to_string(c) + "\n" + per_clip[c] + "  }\n";
  out += t.substr(ctrl_at);
  return out;
}

std::string demo_character_blk(const std::string &name)
{
  // every walker runs under the level script's controller (DemoCharAnim), which sets their speed:
  // the walking enemy's own takes it from the clips (ours have none) and leaps whenever it stands
  const bool guard = name == DEMO_LIZARD_GUARD;
  // Returns an empty string for unknown names and for the kind with no team.
  for (DemoCharKind k : kinds())
    if ((name == k.name || (guard && strcmp(k.name, "demo_lizard") == 0)) && *k.team)
    {
      // blob shadows under the feet and the hips: a blob reaches 8 radii, darkest at its centre
      char b[1024];
      snprintf(b, sizeof(b),
        "resource:t=\"%s\"\n"
        "team:t=\"%s\"\n"
        "walker{ clip{ rad:r=%g; rad_damage:r=%g; capsuleHeightSit:r=0.5; }\n"
        "  nodes{ clipcap0:t=\"Bip01 Pelvis\"; clipcap1:t=\"Bip01 Neck\"; eyes:t=\"Bip01 Head\";\n"
        "    shadow{ node:t=\"Bip01 L Foot\"; rad:r=0.05; } shadow{ node:t=\"Bip01 R Foot\"; rad:r=0.05; }\n"
        "    shadow{ node:t=\"Bip01 Pelvis\"; rad:r=0.07; } }\n}\n",
        k.name, k.team, k.clipRad, k.clipRad);
      return b;
    }
  return "";
}

bool add_demo_characters(Grp1PackBuilder &pack, const std::string &graphs_dir)
{
  // The shared white texture is used by every character model and both effects.
  pack.add(GRW_TEXTURE_CLASS, "demo_white", write_texture_ddsx_record(test_level_solid_texture(0xFFFFFFFFu)));
  for (const DemoCharKind &k : kinds())
  {
    std::string name = k.name, path = graphs_dir + "/" + k.machine + ".test.blk";
    std::string graph = demo_character_graph(read_text(path));
    DataBlock blk;
    const DataBlock *g = nullptr;
    std::vector<uint8_t> image;
    // The first failing step stops the whole build; entries already added for earlier characters
    // stay in the pack.
    if (graph.empty() || !blk.loadFromText(graph.c_str(), int(graph.size())) || !(g = blk.getBlockByName("animGraph")) ||
        !build_compact_block_image(*g, image))
    {
      fprintf(stderr, "demo_write: no %s graph in %s\n", k.machine, path.c_str());
      return false;
    }
    // The same bones feed the clips and the model, so track names match the model's nodes.
    std::vector<BipBone> bones = bip01_bones(k.body);
    std::vector<std::string> anims;
    for (const Clip &c : CLIPS)
    {
      anims.push_back(name + "_" + c.name);
      pack.add(GRW_ANIM2DATA_CLASS, anims.back(), write_anim2data_record(clip_anim(k, bones, c)));
    }
    pack.addRealRes(GRW_ANIMBNL_CLASS, name + "_anims", {}, false);
    pack.addRes(name + "_anims", GRW_ANIMBNL_CLASS, name + "_anims", anims);
    // The animchar carries the compact graph image and the graph name, and depends on the bundle
    // by name.
    pack.add(GRW_ANIMCHAR_CLASS, name + "_ac", write_animchar_ac1plus(image, k.graphName), {name + "_anims"});
    add_generated_character(pack, name, write_bip01_model(bones), "demo_white", bip01_char_nodes(bones), name + "_ac");
  }
  // hits: a burst of sparks; blood: dark red drops and splashes
  TestLevelSpec fx;
  fx.burnColour = 0xFFFFE0A0u, fx.burnRise = 0.6f, fx.burnLife = 0.3f;
  pack.add(GRW_EFFECT_CLASS, "demo_hit_fx", write_effect_record("FlowPs", test_level_burn_blob(fx)), {"demo_white"});
  // fx is reused, so the burn settings set above are still in the spec passed to the blood effect.
  fx.bloodDropColour = 0xFF700808u, fx.bloodSplashColour = 0xD0800C0Cu, fx.bloodSplashLife = 20;
  pack.add(GRW_EFFECT_CLASS, "demo_blood_fx", write_effect_record("Blood2Ps", test_level_blood_blob(fx)), {"demo_white"});
  return true;
}

std::string demo_characters_script()
{
  // The script chains any onUpdate already defined, then compares each enemy's life with its value
  // on the previous frame. A drop spawns sparks 1.2 above the enemy's origin and a spray of blood.
  // The first frame only records values, and entries are keyed by list position, so the enemy list
  // must keep its order.
  return "// the demo's own characters: teams, and sparks and a spray of blood where an enemy is hit\n"
         "::burning_humanoid.setTeam(\"heroes\")\n"
         "::lizardman.setTeam(\"monsters\")\n"
         "::ai_chaser.setTeam(\"monsters\")\n"
         "::init_blood_effect(\"demo_blood_fx\")\n"
         "::demo_hit_life <- {}\n"
         "::demo_chars_prev_update <- (\"onUpdate\" in ::getroottable()) ? ::onUpdate : null\n"
         "::onUpdate <- function(dt) {\n"
         "  if (::demo_chars_prev_update)\n"
         "    ::demo_chars_prev_update(dt)\n"
         "  // every enemy of the level, the route's guards too, once the level's script has listed them\n"
         "  local all = (\"demo_enemies\" in ::getroottable()) ? ::demo_enemies : [::lizardman, ::ai_chaser]\n"
         "  foreach (i, e in all) {\n"
         "    local life = e.state.life\n"
         "    if ((i in ::demo_hit_life) && life < ::demo_hit_life[i]) {\n"
         "      local tm = e.getOrigin()\n"
         "      tm[3] = tm[3] + ::Point3(0, 1.2, 0)\n"
         "      ::spawn_fx(\"demo_hit_fx\", tm, 0.5)\n"
         "      e.spawnBlood(16, ::Point3(0, 1, 0))\n"
         "    }\n"
         "    ::demo_hit_life[i] <- life\n"
         "  }\n"
         "}\n";
}

std::string demo_character_anim_script()
{
  // The script defines the controller every walker gets from create_anim_controller. Each update
  // sets the run flags, then the strike, the jump and the crouch, in that order. When k_1_attack
  // clears after being asked for, the swing counts on for demo_swing_rest seconds, so hits during
  // it do not set the hit flag. Crouching sends the body to the director's hit state and asks for
  // the crouch clip on fifo3_body.
  return "// the demo's walkers tell their directors how they move: run or walk, attacks, jumps, crouching,\n"
         "// hits and death; an enemy's blow lands through the level's demo_enemy_blow, the heroine's slashes\n"
         "// through demo_hero_slash\n"
         "::demo_jump_speed <- 4.5\n"
         "::demo_enemy_run <- 1.4 // an enemy's run against hers\n"
         "// how long her swing goes on once the director has taken the strike: it clears k_1_attack 0.25 s\n"
         "// into strike_A and strike_C, 0.35 s into strike_B, and each ends 0.8 s in\n"
         "::demo_swing_rest <- 0.6\n"
         "class DemoCharAnim extends ::TestLevelHeroAnim {\n"
         "  helper = null\n"
         "  flags = null\n"
         "  attackIrq = -1\n"
         "  jumpIrq = -1\n"
         "  slashIrqs = null\n"
         "  strikeWanted = false // the level's attack key asks for one strike\n"
         "  attackHeld = false\n"
         "  clock = 0.0\n"
         "  swingUntil = -1.0 // her swing goes on until then once the director has taken the strike\n"
         "  strikeAsked = false\n"
         "  jumpHeld = false\n"
         "  airborne = false\n"
         "  crouching = false\n"
         "  crouchSpent = false\n"
         "  crouchState = -1\n"
         "  hitState = -1 // the state a hit took her crouching body to, while it lasts\n"
         "  function postinit(h) {\n"
         "    helper = h\n"
         "    flags = {}\n"
         "    foreach (f in [\"k_run\", \"k_force_walk\", \"k_1_attack\", \"k_attack\", \"hit\", \"die\", \"k_jump\", \"fall\",\n"
         "        \"near_land\"])\n"
         "      flags[f] <- h.getFlagId(f)\n"
         "    // an enemy's melee animation tells when its blow lands\n"
         "    attackIrq = listen(\"attack1\")\n"
         "    // the heroine's: when her slashes cut (handed to her own irq callback, the level's hero_irq)\n"
         "    // and when her jump leaves the ground\n"
         "    slashIrqs = {}\n"
         "    local o = getOwner()\n"
         "    foreach (n in [\"horSlash\", \"roundSlash\", \"horSlashSpec\", \"roundSlashSpec\", \"airstrikeSlash\", \"upSlash\"]) {\n"
         "      local id = helper.getIrqId(n)\n"
         "      if (id < 0)\n"
         "        continue\n"
         "      slashIrqs[id] <- true\n"
         "      helper.registerIrqHandler(id, o != null ? o.getIrqHandler() : getIrqHandler())\n"
         "    }\n"
         "    jumpIrq = listen(\"jump\")\n"
         "  }\n"
         "  function listen(name) {\n"
         "    local id = helper.getIrqId(name)\n"
         "    if (id >= 0)\n"
         "      helper.registerIrqHandler(id, getIrqHandler())\n"
         "    return id\n"
         "  }\n"
         "  function irq(id, a, b, value) {\n"
         "    if (id == attackIrq && (\"demo_enemy_blow\" in ::getroottable()))\n"
         "      ::demo_enemy_blow(getOwner())\n"
         "    else if ((id in slashIrqs) && (\"demo_hero_slash\" in ::getroottable()))\n"
         "      ::demo_hero_slash(getOwner())\n"
         "    else if (id == jumpIrq) {\n"
         "      jump(::demo_jump_speed)\n"
         "      getOwner().hasJumpVel = true\n"
         "    }\n"
         "    return 0\n"
         "  }\n"
         "  function has(name) { return flags[name] >= 0 && helper.getFlag(flags[name]) }\n"
         "  function put(name, on) {\n"
         "    local id = flags[name]\n"
         "    if (id < 0)\n"
         "      return\n"
         "    if (on)\n"
         "      helper.setFlag(id)\n"
         "    else\n"
         "      helper.clrFlag(id)\n"
         "  }\n"
         "  // the dead take no more steps, whatever the input; the enemies run faster than she does, so\n"
         "  // a running heroine is caught\n"
         "  function getVelocity(state) {\n"
         "    local o = getOwner()\n"
         "    if (o != null && o.state.life <= 0)\n"
         "      return ::Point3(0, 0, 0)\n"
         "    local v = ::TestLevelHeroAnim.getVelocity(state)\n"
         "    if (o == null || o.controlledByPlayer() || state.charMoveType != ::CMT_RUN)\n"
         "      return v\n"
         "    return ::Point3(v.x * ::demo_enemy_run, v.y * ::demo_enemy_run, v.z * ::demo_enemy_run)\n"
         "  }\n"
         "  function strike() { strikeWanted = true }\n"
         "  function update(dt, now, state, input) {\n"
         "    if (helper == null)\n"
         "      return\n"
         "    local t = state.charMoveType\n"
         "    put(\"k_run\", t == ::CMT_RUN || t == ::CMT_WALK)\n"
         "    put(\"k_force_walk\", t == ::CMT_WALK)\n"
         "    // a strike starts on the press; the director clears the flag once the swing is under way\n"
         "    clock += dt\n"
         "    local asked = has(\"k_1_attack\")\n"
         "    if (strikeAsked && !asked)\n"
         "      swingUntil = clock + ::demo_swing_rest\n"
         "    local attack = (input.but & 1) != 0\n"
         "    if (strikeWanted || (attack && !attackHeld)) {\n"
         "      put(\"k_1_attack\", true)\n"
         "      asked = true\n"
         "    }\n"
         "    strikeAsked = asked\n"
         "    strikeWanted = false\n"
         "    attackHeld = attack\n"
         "    put(\"k_attack\", attack)\n"
         "    updateJump(state)\n"
         "    updateCrouch(t == ::CMT_CROUCH || t == ::CMT_SIT)\n"
         "  }\n"
         "  // a jump starts on the press from the ground; the director's jump raises her through the walker\n"
         "  // (irq \"jump\"), and the first act on the ground after the flight lands her\n"
         "  function updateJump(state) {\n"
         "    local want = state.wantJump\n"
         "    state.wantJump = false\n"
         "    if (state.inAirTime > 0.05)\n"
         "      airborne = true\n"
         "    else if (airborne && state.inAirTime <= 0) {\n"
         "      airborne = false\n"
         "      if (has(\"fall\"))\n"
         "        put(\"near_land\", true)\n"
         "    }\n"
         "    if (want && !jumpHeld && !airborne && !crouching && !has(\"fall\")) {\n"
         "      put(\"near_land\", false)\n"
         "      put(\"k_jump\", true)\n"
         "    }\n"
         "    jumpHeld = want\n"
         "  }\n"
         "  // crouching parks the body thread in a state that plays nothing while the crouch pose plays;\n"
         "  // letting go or striking hands the body back to the director's root, and after a strike she\n"
         "  // stays up until the key is pressed again; a hit or death takes the body from there by itself,\n"
         "  // and with the key still held she crouches again once the hit's reaction is over\n"
         "  function updateCrouch(want) {\n"
         "    if (!want)\n"
         "      crouchSpent = false\n"
         "    local cur = helper.getCurState(0)\n"
         "    if (cur != hitState)\n"
         "      hitState = -1\n"
         "    if (crouching && cur != crouchState) {\n"
         "      crouching = false\n"
         "      hitState = cur\n"
         "    } else if (crouching && (!want || has(\"k_1_attack\"))) {\n"
         "      crouching = false\n"
         "      crouchSpent = want\n"
         "      helper.gotoState(\"Root\")\n"
         "    } else if (want && !crouchSpent && !crouching && hitState < 0 && !airborne && !has(\"die\") && !has(\"fall\") &&\n"
         "        !has(\"hit\")) {\n"
         "      helper.gotoState(\"hit\")\n"
         "      crouchState = helper.getCurState(0)\n"
         "      crouching = crouchState >= 0\n"
         "      if (crouching)\n"
         "        helper.setAnimMorph(\"crouch\", \"fifo3_body\", 0.2)\n"
         "    }\n"
         "  }\n"
         "  function checkClass(cls) {\n"
         "    if (cls == ::ANIM_CLASS_SIT)\n"
         "      return crouching\n"
         "    if (cls == ::ANIM_CLASS_DEAD)\n"
         "      return helper != null && has(\"die\")\n"
         "    return false\n"
         "  }\n"
         "  // a blow that lands while she swings (the strike asked for, or under way) hurts her but does not\n"
         "  // break the swing: enemies that strike in turn cannot keep her from striking back\n"
         "  function swinging() {\n"
         "    local o = getOwner()\n"
         "    return o != null && o.controlledByPlayer() && (has(\"k_1_attack\") || clock < swingUntil)\n"
         "  }\n"
         "  function setState(anim_state, value) {\n"
         "    if (helper == null)\n"
         "      return\n"
         "    if (anim_state == ::ANIM_STATE_HIT && !swinging())\n"
         "      put(\"hit\", true)\n"
         "    else if (anim_state == ::ANIM_STATE_DIE)\n"
         "      put(\"die\", true)\n"
         "  }\n"
         "}\n"
         "::create_anim_controller <- function(name) { return ::DemoCharAnim() }\n";
}
