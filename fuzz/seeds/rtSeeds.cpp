// fuzz_rt_seeds <fuzz folder>: writes the seeds of the rt_dump target (tracer entries) with the
// RTdump builder in tools/levelWriters.
#include <rtDumpWriter.h>
#include <filesystem>
#include <stdio.h>
#include <string>

// Output folder from the first argument, or "fuzz" if none is given; every seed goes under
// corpus/rt_dump.
static std::string root;

static void put(const std::string &name, const std::vector<uint8_t> &b)
{
  std::string path = root + "/corpus/rt_dump/" + name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // A failed open or a short write prints the path and stops the run with exit status 1.
  FILE *f = fopen(path.c_str(), "wb");
  if (!f || fwrite(b.data(), 1, b.size(), f) != b.size())
  {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
  fclose(f);
}

int main(int argc, char **argv)
{
  root = argc > 1 ? argv[1] : "fuzz";
  RtDumpDesc d;
  d.blockShift = 1;
  d.leafSize = 2;
  const float tris[][9] = {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 1, 0, 1, 0, 1, 1}, {2, 2, 2, 3, 2, 2, 2, 3, 3},
    {0.5f, 0, 0, 0.5f, 3, 0, 0.5f, 0, 3}};
  uint8_t flags = 1;
  // Flags run from 1 to 4, and the last argument alternates 1, 0, 1, 0.
  for (const float *t : tris)
  {
    d.addTriangle(t, t + 3, t + 6, flags, uint8_t(flags % 2));
    flags++;
  }
  d.matNames = {"stone", "wood"};
  // The two flags give four entries, one for each combination of tagged or older and plain or
  // zlib.
  put("tagged", write_rt_entry(d, true, false));
  put("tagged_zlib", write_rt_entry(d, true, true));
  put("older", write_rt_entry(d, false, false));
  put("older_zlib", write_rt_entry(d, false, true));
  RtDumpDesc one;
  // The smallest case is a single triangle with default settings.
  one.addTriangle(tris[0], tris[0] + 3, tris[0] + 6);
  put("one_triangle", write_rt_entry(one, true, false));
  return 0;
}
