#pragma once
#include <fx/ost_flowPs.h>
#include <debug/ost_fatal.h>
#include <fxBlobWriter.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <memory>
#include <vector>

// A load callback for blobs without references.
struct FxNoRefs final : public EffectLoadCB
{
  int asked = 0;
  GameResource *getReference(int) override
  {
    asked++;
    return nullptr;
  }
};

inline std::vector<uint8_t> fx_flowps_blob(const FxRec &r) { return write_fx_record(*find_fx_effect_schema("FlowPs"), r); }

// A FlowPs loaded from the blob of r; null when the load fails.
inline std::unique_ptr<FlowPsEffect> fx_load_flowps(const FxRec &r)
{
  std::vector<uint8_t> b = fx_flowps_blob(r);
  FxNoRefs cb;
  std::unique_ptr<FlowPsEffect> fx(new FlowPsEffect);
  if (!fx->loadParamsData((const char *)b.data(), int(b.size()), &cb))
    return nullptr;
  return fx;
}

// A child's fatal report, tagged on stderr.
inline void fx_report_to_stderr(const char *, const char *report, const char *) { fprintf(stderr, "<report>%s</report>\n", report); }
#define EXPECT_FX_FATAL(body, msg_regex)                                                                   \
  EXPECT_EXIT(                                                                                             \
    {                                                                                                      \
      fatal_message_hook = fx_report_to_stderr;                                                            \
      body;                                                                                                \
    },                                                                                                     \
    ::testing::ExitedWithCode(1), ::testing::ContainsRegex(msg_regex))

// A resource double: reference i names protos[i]; counts the references given and dropped
// (also those that effects take and drop later, while the double lives).
struct FxCountingRefs final : public EffectLoadCB
{
  std::vector<EffectObject *> protos;
  std::vector<int> refs; // per prototype: taken minus dropped
  int taken = 0, dropped = 0;
  static FxCountingRefs *&current()
  {
    static FxCountingRefs *c = nullptr;
    return c;
  }
  FxCountingRefs()
  {
    current() = this;
    fx_effect_resource_ref_hook = [](EffectObject *proto, int delta) { current()->count(proto, delta); };
  }
  ~FxCountingRefs()
  {
    current() = nullptr;
    fx_effect_resource_ref_hook = nullptr;
  }
  void count(EffectObject *proto, int delta)
  {
    refs.resize(protos.size());
    for (size_t i = 0; i < protos.size(); i++)
      if (protos[i] == proto)
        refs[i] += delta;
    (delta > 0 ? taken : dropped)++;
  }
  GameResource *getReference(int) override { return nullptr; }
  EffectObject *getEffectReference(int index) override
  {
    if (index < 0 || index >= int(protos.size()) || !protos[index])
      return nullptr;
    count(protos[index], 1);
    return protos[index];
  }
};

// An effect double that records what it is given and answers a fixed box.
struct FxProbe final : public EffectObject
{
  float box[6] = {0, 0, 0, 0, 0, 0};
  std::vector<uint32_t> *setLog = nullptr;
  void *lastEmitter = (void *)1;
  int updates = 0, renders = 0, tag = 0;
  EffectObject *clone() override { return new FxProbe(*this); }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  void setParam(uint32_t id, void *value) override
  {
    if (setLog)
      setLog->push_back(id);
    if (id == HUID_EMITTER)
      lastEmitter = value;
  }
  void *getParam(uint32_t id, void *value) override
  {
    if (id == HUID_BBOX && value)
      memcpy(value, box, sizeof(box));
    return id == HUID_TM ? value : nullptr;
  }
  void update(float) override { updates++; }
  void render(int) override { renders++; }
};
