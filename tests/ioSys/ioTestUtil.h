#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_vromfs.h>
#include <filesystem>
#include <fstream>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

namespace iotest
{
namespace fs = std::filesystem;

// One folder per test process for every TempDir. Death-test children find it through
// the environment and leave it alone, so folders they make (and never clean up, since
// they end in a fatal stop) go when the parent ends.
inline const fs::path &test_root()
{
  struct Root
  {
    fs::path path;
    pid_t owner = 0;
    Root()
    {
      if (const char *env = getenv("OSTREL_IO_TEST_ROOT"))
      {
        path = env;
        return;
      }
      std::string tmpl = (fs::temp_directory_path() / "ostrel_io_XXXXXX").string();
      if (mkdtemp(tmpl.data()))
      {
        path = tmpl;
        owner = getpid();
        setenv("OSTREL_IO_TEST_ROOT", tmpl.c_str(), 1);
      }
    }
    ~Root()
    {
      std::error_code ec;
      if (owner == getpid())
        fs::remove_all(path, ec);
    }
  };
  static Root root;
  return root.path;
}

// A fresh folder inside the test root, removed with the object.
struct TempDir
{
  fs::path path;

  TempDir()
  {
    std::string tmpl = (test_root() / "dir_XXXXXX").string();
    char *made = mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    path = made ? made : tmpl;
  }
  ~TempDir()
  {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // Absolute path of a name inside, as a base path when it ends with '/'.
  std::string operator/(const std::string &name) const { return (path / name).string(); }
  std::string base() const { return path.string() + "/"; }
};

inline void write_file(const std::string &path, const void *data, size_t size)
{
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write((const char *)data, size);
}
inline void write_file(const std::string &path, const std::string &data) { write_file(path, data.data(), data.size()); }
inline void write_file(const std::string &path, const std::vector<uint8_t> &data) { write_file(path, data.data(), data.size()); }

inline std::string read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string out(in ? size_t(in.tellg()) : 0, 0);
  in.seekg(0);
  in.read(out.data(), out.size());
  return out;
}

// Whole content of an engine file opened with flags; "<none>" when it does not open.
inline std::string read_engine_file(const char *name, int flags = DF_READ)
{
  file_ptr_t fp = file_open(name, flags);
  if (!fp)
    return "<none>";
  std::string out;
  char buf[4096];
  for (int n; (n = file_read(fp, buf, sizeof(buf))) > 0;)
    out.append(buf, n);
  file_close(fp);
  return out;
}

// Deterministic bytes, partly compressible: runs of repeated words between noise. Past
// 1 MiB the first MiB repeats with a stamp of its own offset every 512 bytes, so every
// position still holds bytes of its own.
inline std::vector<uint8_t> make_test_bytes(size_t size, uint32_t seed)
{
  const size_t BLOCK = 1 << 20;
  std::vector<uint8_t> v(size);
  uint32_t x = seed;
  for (size_t i = 0; i < size && i < BLOCK;)
  {
    x = x * 1103515245u + 12345u;
    size_t run = 16 + (x >> 20) % 256;
    bool noise = (x >> 8) & 1;
    for (size_t k = 0; k < run && i < size && i < BLOCK; k++, i++)
    {
      if (noise)
        x = x * 1664525u + 1013904223u;
      v[i] = uint8_t(noise ? x >> 24 : (i / 4) & 0xFF);
    }
  }
  for (size_t at = BLOCK; at < size; at += BLOCK)
  {
    size_t n = std::min(BLOCK, size - at);
    memcpy(&v[at], &v[0], n);
    for (size_t k = 0; k + 4 <= n; k += 512)
    {
      uint32_t stamp = uint32_t(at + k) ^ seed;
      memcpy(&v[at + k], &stamp, 4);
    }
  }
  return v;
}

// Base paths and the mounted image are process-wide: each test starts from none.
class FileLayerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    init_case_tables();
    clear_base_paths();
    savedImage = mount_vromfs(nullptr);
  }
  void TearDown() override
  {
    clear_base_paths();
    free_vromfs_image(mount_vromfs(savedImage));
  }
  // Keeps the text alive for as long as the list points at it.
  void addBase(const std::string &path)
  {
    bases.push_back(std::make_unique<std::string>(path));
    ASSERT_TRUE(add_base_path(bases.back()->c_str()));
  }

  VromfsImage *savedImage = nullptr;
  std::vector<std::unique_ptr<std::string>> bases;
};

// The report of a fatal stop: its message line as the fatal routine writes it.
inline ::testing::Matcher<const std::string &> fatal_text(const std::string &message)
{
  return ::testing::HasSubstr(":\n    " + message + "\n");
}
} // namespace iotest
