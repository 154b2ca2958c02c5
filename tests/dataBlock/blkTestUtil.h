#pragma once
#include <testMain/testData.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_genIo.h>
#include <ioSys/ost_memIo.h>
#include <stdlib.h>
#include <unistd.h>
#include <string.h>
#include <string>
#include <vector>

// Output stream into a byte vector (writes past the end extend it).
class MemSaveCB final : public IBaseSave
{
public:
  std::vector<char> bytes;
  int pos = 0;

  void write(const void *p, int n) override
  {
    if (n <= 0)
      return;
    if (pos + n > (int)bytes.size())
      bytes.resize(pos + n);
    memcpy(bytes.data() + pos, p, n);
    pos += n;
  }
  int tell() override { return pos; }
  void seekto(int p) override { pos = p; }
  void seektoend(int ofs = 0) override { pos = (int)bytes.size() + ofs; }

  std::string str() const { return std::string(bytes.begin(), bytes.end()); }
};

// Input stream over a copy of the bytes.
struct MemLoad
{
  std::string data;
  InPlaceMemLoadCB cb;
  explicit MemLoad(std::string d) : data(std::move(d)), cb(data.data(), (int)data.size()) {}
};

inline std::string blk_text(const DataBlock &b)
{
  MemSaveCB cb;
  b.saveText(cb);
  return cb.str();
}

inline std::string blk_binary(const DataBlock &b)
{
  MemSaveCB cb;
  b.save(cb);
  return cb.str();
}

inline bool load_text(DataBlock &b, const std::string &text, const char *fname = "test.blk")
{
  return b.loadFromText(text.data(), (int)text.size(), fname);
}

// Temporary folder removed with its files when the object dies.
struct TempDir
{
  std::string path;
  TempDir()
  {
    char tmpl[] = "/tmp/blktestXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::string cmd = "rm -rf '" + path + "'"; (void)!system(cmd.c_str()); }
  std::string file(const std::string &name) const { return path + "/" + name; }
  void write(const std::string &name, const std::string &content) const
  {
    std::string p = file(name);
    std::string dir = p.substr(0, p.rfind('/'));
    if (access(dir.c_str(), F_OK) != 0)
    {
      std::string cmd = "mkdir -p '" + dir + "'";
      (void)!system(cmd.c_str());
    }
    FILE *f = fopen(p.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }
};

// Collects what the launcher's build writes to its log.
struct LogCapture
{
  static std::vector<std::string> &lines()
  {
    static std::vector<std::string> l;
    return l;
  }
  static void hook(const char *text) { lines().push_back(text); }
  void (*prev)(const char *);
  LogCapture() : prev(blk_log_hook)
  {
    lines().clear();
    blk_log_hook = hook;
  }
  ~LogCapture() { blk_log_hook = prev; }
  bool has(const std::string &s) const
  {
    for (auto &l : lines())
      if (l == s)
        return true;
    return false;
  }
};

#include <debug/ost_fatal.h>
#include <gmock/gmock.h>

// Type conflicts report through the switch; with it off the game build says nothing.
struct QuietSwitches : BlkReportsOff
{
  QuietSwitches() : BlkReportsOff(MISSING | BAD | TYPE_CONFLICT) {}
};

// Fatal reports inside death tests: the report text between tags on stderr.
inline void report_hook(const char *, const char *report, const char *) { fprintf(stderr, "<report>%s</report>\n", report); }
inline void install_report_hook() { fatal_message_hook = report_hook; }

// The child's report is "<source>,<line>:\n    " followed by exactly this message.
inline ::testing::Matcher<const std::string &> fatal_report_is(const std::string &msg)
{
  return ::testing::Truly([msg](const std::string &err) {
    std::string tail = ":\n    " + msg + "</report>";
    size_t at = err.find(tail);
    bool ok = at != std::string::npos && err.rfind("<report>", at) != std::string::npos;
    if (!ok)
      fprintf(stderr, "---- child stderr ----\n%s\n----------------------\n", err.c_str());
    return ok;
  });
}
