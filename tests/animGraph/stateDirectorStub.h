/*
 * Supplies a do-nothing AnimV20::StateDirector so a test fake can derive from it and override only
 * the calls it records. Lookups and current-state queries return -1, checks return false, flag and
 * count reads return 0, setters do nothing, and the graph description is null.
 */
#pragma once
#include <anim/ost_animPdl.h>

namespace animtest
{
// Answers every director operation that a fake does not record with "none".
struct StateDirectorStub : AnimV20::StateDirector
{
  int getStateId(const char *) override { return -1; }
  int getFlagId(const char *) override { return -1; }
  int getStateClassId(const char *) override { return -1; }
  int getExtraId(const char *) override { return -1; }
  int getNamedRangeId(const char *) override { return -1; }
  int getIrqId(const char *) override { return -1; }
  void gotoState(int) override {}
  void setFlag(int) override {}
  void clrFlag(int) override {}
  int getFlag(int) override { return 0; }
  void setFlags(int) override {}
  int getFlags() override { return 0; }
  int getCurState(int) override { return -1; }
  int getFirstThreadState() override { return -1; }
  bool checkCurStateClass(int) override { return false; }
  bool checkNamedRange(int) override { return false; }
  // Each query with an out pointer writes a zero or null there before returning, so callers never
  // read an unset value. The pointer must therefore be valid.
  void queryState(int, int, int *out) override { *out = 0; }
  // The comma expression stores 0 in *out and then returns false.
  bool queryThreadState(int, int *out, int) override { return *out = 0, false; }
  bool queryCurState(int, int *out) override { return *out = 0, false; }
  int getStateChangeCount() override { return 0; }
  bool isStateInClass(int, int) override { return false; }
  const AnimV20::StateGraphDesc *getGraphDesc() override { return nullptr; }
  // Reports no saved state: the out pointer is set to null and the size returned is 0.
  int saveState(void **out) override { return *out = nullptr, 0; }
  bool loadState(const void *) override { return false; }
};
} // namespace animtest
