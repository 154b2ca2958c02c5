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
