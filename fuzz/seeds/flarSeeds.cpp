// fuzz_flar_seeds <fuzz folder>: writes the seeds of the level-chunk targets with the writers in
// tools/levelWriters: flar (chunk contents) and rt_dump (ray tracer entries).
#include <flarWriter.h>
#include <rtDumpWriter.h>
#include <filesystem>
#include <stdio.h>
#include <string>

// The folder the seeds go under, set in main before any write.
static std::string root;

// Writes one seed to root/corpus/target/name, creating the folders first. A failed open or a short
// write prints the path and ends the program with status 1.
static void put_in(const std::string &target, const std::string &name, const std::vector<uint8_t> &b)
{
  std::string path = root + "/corpus/" + target + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE *f = fopen(path.c_str(), "wb");
  if (!f || fwrite(b.data(), 1, b.size(), f) != b.size())
  {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
  fclose(f);
}

// Seeds of the flar target go under its own subfolder.
static void put(const std::string &name, const std::vector<uint8_t> &b) { put_in("flar", name, b); }

// Four triangles get flags 1 to 4 and, as their last argument, flags % 2, that is 1, 0, 1, 0,
// along with two material names. The entry is written in every combination of the two flags of
// write_rt_entry. A one-triangle description left otherwise at its defaults follows.
static void rt_seeds()
{
  RtDumpDesc d;
  d.blockShift = 1;
  d.leafSize = 2;
  const float tris[][9] = {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 1, 0, 1, 0, 1, 1}, {2, 2, 2, 3, 2, 2, 2, 3, 3},
    {0.5f, 0, 0, 0.5f, 3, 0, 0.5f, 0, 3}};
  uint8_t flags = 1;
  for (const float *t : tris)
  {
    d.addTriangle(t, t + 3, t + 6, flags, uint8_t(flags % 2));
    flags++;
  }
  d.matNames = {"stone", "wood"};
  put_in("rt_dump", "tagged", write_rt_entry(d, true, false));
  put_in("rt_dump", "tagged_zlib", write_rt_entry(d, true, true));
  put_in("rt_dump", "older", write_rt_entry(d, false, false));
  put_in("rt_dump", "older_zlib", write_rt_entry(d, false, true));
  RtDumpDesc one;
  one.addTriangle(tris[0], tris[0] + 3, tris[0] + 6);
  put_in("rt_dump", "one_triangle", write_rt_entry(one, true, false));
}

int main(int argc, char **argv)
{
  // With no argument, the seeds go under fuzz in the working folder.
  root = argc > 1 ? argv[1] : "fuzz";
  // An untouched description gives the smallest payload.
  put("empty", write_flar_payload(FlarDesc()));

  FlarDesc d;
  d.names = {"glow", "lamp_01"};
  FlarPointFlare p;
  p.pos[2] = 10;
  p.texIndex = 0;
  // q starts as a copy of p, then differs in flicker, pulse period, angle fade and texture index.
  // Group 0 holds both flares, and group 1 holds a single copy of p.
  FlarPointFlare q = p;
  q.flicker = 1;
  q.pulsePeriod = 2;
  q.angleFadeStart = 0.25f;
  q.angleFadeEnd = 0.75f;
  q.texIndex = 1;
  d.pointFlares[0] = {p, q};
  d.pointFlares[1] = {p};
  // One lens flare keeps its defaults apart from two elements; the other has sun off, sits 20
  // along z and has one element.
  FlarLensFlare sun;
  sun.elements = {{0.5f, 1, 0xFFFFFFFF, 0}, {1, 2, 0x80FF0000, 1}};
  FlarLensFlare light;
  light.sun = false;
  light.position[2] = 20;
  light.elements = {{0.25f, 1, 0xFFFFFFFF, 0}};
  d.lensFlares = {sun, light};
  put("flares", write_flar_payload(d));
  rt_seeds();
  return 0;
}
