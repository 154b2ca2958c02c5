// fuzz_flar_seeds <fuzz folder>: writes the seeds of the flar target (chunk contents) with the
// writer in tools/levelWriters.
#include <flarWriter.h>
#include <filesystem>
#include <stdio.h>
#include <string>

static std::string root;

static void put(const std::string &name, const std::vector<uint8_t> &b)
{
  std::string path = root + "/corpus/flar/" + name;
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
  return 0;
}
