// Moving tracks for the animation benchmarks.
#pragma once
#include <anim/ost_animData.h>
#include <animWriter.h>
#include <ioSys/ost_memIo.h>
#include <math.h>
#include <string>

// Position and rotation tracks of the nodes "node<first>" .. "node<last - 1>", a key every key_step:
// position (k + shift, 1, 0.5) with small tangents, a turn about y growing with the key, the node
// and the shift.
inline AnimSpec bench_anim_spec(int first, int last, int keys, int key_step, int shift)
{
  AnimSpec a;
  AnimSpec::Channel pos{ANIM_WR_POS, {}}, rot{ANIM_WR_ROT, {}};
  for (int n = first; n < last; n++)
  {
    AnimSpec::Track p{"node" + std::to_string(n), 1.f, {}, {}}, r = p;
    for (int k = 0; k < keys; k++)
    {
      p.times.push_back(k * key_step);
      r.times.push_back(k * key_step);
      float key[12] = {float(k + shift), 1, 0.5f, 0.01f * n, 0.1f, 0, 0.2f, 0, 0.3f, 0, 0, 0};
      p.keys.insert(p.keys.end(), key, key + 12);
      float ang = 0.1f * k + 0.01f * n + 0.05f * shift;
      float q[4] = {0, sinf(ang / 2), 0, cosf(ang / 2)};
      for (int c = 0; c < 4; c++)
        r.keys.insert(r.keys.end(), q, q + 4);
    }
    pos.tracks.push_back(p);
    rot.tracks.push_back(r);
  }
  a.point3.push_back(pos);
  a.quat.push_back(rot);
  return a;
}

// The tracks above with the labels "start" and "end", loaded (one reference held).
inline AnimData *bench_make_anim(int first, int last, int keys, int key_step, int shift)
{
  AnimSpec a = bench_anim_spec(first, last, keys, key_step, shift);
  a.labels = {{"start", 0}, {"end", (keys - 1) * key_step}};
  std::vector<uint8_t> f = write_anim_v200(a);
  InPlaceMemLoadCB cb(f.data(), int(f.size()));
  AnimData *d = new AnimData;
  d->addRef();
  d->load(cb);
  return d;
}

// Graph text of leaf i: continuous play of animation i from "start" to "end", as "l<i>".
inline std::string bench_leaf_text(int i)
{
  return "AnimBlendNodeLeaf{ a2d_id:i=" + std::to_string(i) + "\n continuous{ name:t=\"l" + std::to_string(i) +
         "\"; key:t=\"\"; key_start:t=\"start\"; key_end:t=\"end\"; time:r=" + std::to_string(1.f + 0.1f * i) +
         "\n }\n}\n";
}
