// Writes the seeds of fuzz/corpus/unzip: a small pack, hostile entries, a cut central directory.
#include <zipWriter.h>
#include <stdio.h>
#include <string>

// Writes the bytes to <dir>/corpus/unzip/<name>. If the file cannot be opened, it reports the path
// through perror and returns, so the other seeds are still written.
static void save(const std::string &dir, const char *name, const std::vector<uint8_t> &bytes)
{
  std::string path = dir + "/corpus/unzip/" + name;
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
  {
    perror(path.c_str());
    return;
  }
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

int main(int argc, char **argv)
{
  // The first argument is the output root; without one, the seeds go under fuzz/corpus/unzip.
  std::string dir = argc > 1 ? argv[1] : "fuzz";
  ZipWriter pack;
  pack.add("settings.blk", "regKey:t=\"Software\\\\Molvany\"\nsize:ip2=800,600\n");
  pack.addFolder("pages/");
  pack.add("pages/main.html", "<html><body onClick=\"go\">main main main main</body></html>");
  pack.add("bitmask.bmp", std::string(64, '\xFF'), 0);
  pack.add("empty.txt", "");
  save(dir, "pack.zip", pack.build());

  ZipWriter hostile;
  hostile.add("crc.txt", "crc crc crc").crcXor = 1;
  hostile.add("enc.txt", "secret").extraFlags = 1;
  hostile.add("method.txt", "method").recordedMethod = 12;
  hostile.add("../escape.txt", "escape");
  hostile.addSymlink("link", "/etc");
  hostile.add("short.txt", std::string(500, 's')).recordedSize = 20;
  hostile.comment = "comment";
  save(dir, "hostile.zip", hostile.build());

  std::vector<uint8_t> cut = pack.build();
  // pack sets no archive comment, so its end-of-central-directory record is the last 22 bytes.
  // Erasing the 30 bytes just before it cuts the tail of the central directory, while the record
  // still gives the old directory size and offset.
  cut.erase(cut.end() - 22 - 30, cut.end() - 22);
  save(dir, "cut_directory.zip", cut);
  return 0;
}
