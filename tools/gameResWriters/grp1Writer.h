#pragma once
#include "binWriter.h"

// Writer of GRP1 resource packs and their "cache.bin" copies. A factory's writer turns its
// object into a data blob and adds it as a real resource; resources name their real
// resource and references by text ("" for no name or no reference).
class Grp1PackBuilder
{
public:
  struct RealRes
  {
    uint32_t classId;
    std::string realName;
    std::vector<uint8_t> data;
    bool hasData; // false: data offset 0
  };
  struct Res
  {
    std::string name;
    uint32_t classId;
    std::string realName;
    std::vector<std::string> refs;
  };
  // Where build() put each part, for tests that break one field.
  struct Layout
  {
    int namesOfs, realOfs, resOfs, stringsOfs, refsOfs, dataOfs;
    int dirSize, fullDirSize;
    std::vector<int> realDataOfs;
  };

  std::vector<RealRes> realRes;
  std::vector<Res> res;

  void addRealRes(uint32_t class_id, const std::string &real_name, std::vector<uint8_t> data, bool has_data = true)
  {
    realRes.push_back({class_id, real_name, std::move(data), has_data});
  }
  void addRes(const std::string &name, uint32_t class_id, const std::string &real_name,
    std::vector<std::string> refs = {})
  {
    res.push_back({name, class_id, real_name, std::move(refs)});
  }
  // A real resource with its data and one resource of the same name.
  void add(uint32_t class_id, const std::string &name, std::vector<uint8_t> data, std::vector<std::string> refs = {})
  {
    addRealRes(class_id, name, std::move(data));
    addRes(name, class_id, name, std::move(refs));
  }

  std::vector<uint8_t> build(Layout *layout = nullptr) const;
  // The header and the first dirSize bytes of the directory.
  std::vector<uint8_t> buildCache() const;
};
