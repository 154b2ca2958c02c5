// fuzz_flar_seeds <fuzz folder>: writes the seeds of the level-chunk targets flar and occl (chunk
// contents) with the writers in tools/levelWriters.
#include <flarWriter.h>
#include <occlWriter.h>
#include <filesystem>
#include <stdio.h>
#include <string>

static std::string root;

static void put(const std::string &name, const std::vector<uint8_t> &b, const char *target = "flar")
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

int main(int argc, char **argv)
{
  root = argc > 1 ? argv[1] : "fuzz";
  put("empty", write_flar_payload(FlarDesc()));

  FlarDesc d;
  d.names = {"glow", "lamp_01"};
  FlarPointFlare p;
  p.pos[2] = 10;
  p.texIndex = 0;
  FlarPointFlare q = p;
  q.flicker = 1;
  q.pulsePeriod = 2;
  q.angleFadeStart = 0.25f;
  q.angleFadeEnd = 0.75f;
  q.texIndex = 1;
  d.pointFlares[0] = {p, q};
  d.pointFlares[1] = {p};
  FlarLensFlare sun;
  sun.elements = {{0.5f, 1, 0xFFFFFFFF, 0}, {1, 2, 0x80FF0000, 1}};
  FlarLensFlare light;
  light.sun = false;
  light.position[2] = 20;
  light.elements = {{0.25f, 1, 0xFFFFFFFF, 0}};
  d.lensFlares = {sun, light};
  put("flares", write_flar_payload(d));

  // OCCL: the sub-version and the occluders, without the chunk's length and tag.
  auto occl = [](const std::vector<OcclOccluder> &list) {
    std::vector<uint8_t> c = write_occl_chunk(list);
    return std::vector<uint8_t>(c.begin() + 8, c.end());
  };
  const float box_tm[4][3] = {{2, 0.5f, 0}, {-0.5f, 2, 0}, {0, 0, 1}, {0, 0, 20}};
  const float quad[4][3] = {{-1, -1, 10}, {1, -1, 10}, {-1, 1, 10}, {1, 1, 10}};
  put("empty", occl({}), "occl");
  put("box_and_quad", occl({occl_box_occluder(box_tm, 50), occl_quad_occluder(quad, 20)}), "occl");
  return 0;
}
