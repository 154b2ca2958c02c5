// Writes the seeds of the font-file target: fontSeeds <fuzz folder>. The box font in both
// versions, two fonts over a short texture, a file cut inside its font data.
#include <qfbWrite.h>
#include <stdio.h>
#include <string>

int main(int argc, char **argv)
{
  if (argc < 2)
    return 2;
  std::string d = std::string(argv[1]) + "/corpus/qfb_font";
  QfbFile f = qfb_box_font("Box", 12);
  save_qfb((d + "/box_v3.bin").c_str(), f);
  f.version = 2;
  save_qfb((d + "/box_v2.bin").c_str(), f);
  QfbFile two = qfb_box_font("One", 6);
  QfbFont s = two.fonts[0];
  s.name = "Two";
  s.charMap['A'] = 999;
  two.fonts.push_back(s);
  two.textures[0].texels.resize(100);
  save_qfb((d + "/pair.bin").c_str(), two);
  std::vector<uint8_t> b = write_qfb(qfb_box_font("Cut", 8));
  b.resize(b.size() / 3);
  FILE *o = fopen((d + "/cut.bin").c_str(), "wb");
  fwrite(b.data(), 1, b.size(), o);
  fclose(o);
}
