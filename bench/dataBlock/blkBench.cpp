#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_genIo.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <malloc.h>
#include <string>
#if OSTREL_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#endif

// A generated settings file of about 5 MB and the same content as JSON: units with typed
// parameters and nested blocks, as game and level settings look.
namespace
{
struct Content
{
  std::string blk, json;
};

const Content &content()
{
  static Content c = [] {
    Content r;
    r.blk.reserve(6 << 20);
    r.json.reserve(6 << 20);
    r.json += "{";
    unsigned seed = 12345;
    auto rnd = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return int((seed >> 16) & 0x7FFF);
    };
    for (int i = 0; r.blk.size() < (5u << 20); i++)
    {
      std::string n = std::to_string(i);
      int hp = rnd(), ammo = rnd() % 200;
      std::string speed = std::to_string(rnd() % 1000) + "." + std::to_string(rnd() % 100);
      std::string x = std::to_string(rnd() % 5000) + ".5", y = std::to_string(rnd() % 100), z = std::to_string(-rnd() % 5000) + ".25";
      bool on = rnd() & 1;
      r.blk += "unit{\n  name:t=\"unit_" + n + "\"\n  model:t=\"models/tank_" + std::to_string(i % 40) +
               ".dag\"\n  hp:i=" + std::to_string(hp) + "\n  speed:r=" + speed + "\n  pos:p3=" + x + ", " + y + ", " + z +
               "\n  enabled:b=" + (on ? "yes" : "no") + "\n  color:c=200, 100, 50, 255\n  weapon{\n    type:t=\"cannon\"\n    ammo:i=" +
               std::to_string(ammo) + "\n    reload:r=2.5\n  }\n}\n";
      if (i)
        r.json += ",";
      r.json += "\n\"unit\":{\n  \"name\":\"unit_" + n + "\",\n  \"model\":\"models/tank_" + std::to_string(i % 40) +
                ".dag\",\n  \"hp\":" + std::to_string(hp) + ",\n  \"speed\":" + speed + ",\n  \"pos\":[" + x + ", " + y + ", " + z +
                "],\n  \"enabled\":" + (on ? "true" : "false") + ",\n  \"color\":[200, 100, 50, 255],\n  \"weapon\":{\n    \"type\":\"cannon\",\n    \"ammo\":" +
                std::to_string(ammo) + ",\n    \"reload\":2.5\n  }\n}";
    }
    r.json += "\n}\n";
    return r;
  }();
  return c;
}

// Output stream that keeps the bytes in one growing buffer.
class BufSave final : public IBaseSave
{
public:
  std::string buf;
  int pos = 0;
  void write(const void *p, int n) override
  {
    if (pos + n > (int)buf.size())
      buf.resize(pos + n);
    memcpy(&buf[pos], p, n);
    pos += n;
  }
  int tell() override { return pos; }
  void seekto(int p) override { pos = p; }
  void seektoend(int ofs) override { pos = (int)buf.size() + ofs; }
};

// Each iteration parses into a fresh root; freeing the tree is not part of the time.
void BM_BlkParseText(benchmark::State &state)
{
  const std::string &text = content().blk;
  for (auto _ : state)
  {
    DataBlock *b = new DataBlock;
    b->loadFromText(text.data(), (int)text.size(), "bench.blk");
    benchmark::DoNotOptimize(b->blockCount());
    state.PauseTiming();
    delete b;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(BM_BlkParseText)->Unit(benchmark::kMillisecond);

void BM_BlkSaveText(benchmark::State &state)
{
  const std::string &text = content().blk;
  DataBlock b;
  b.loadFromText(text.data(), (int)text.size(), "bench.blk");
  BufSave out;
  out.buf.reserve(text.size() + (1 << 20));
  for (auto _ : state)
  {
    out.pos = 0;
    b.saveText(out);
    benchmark::DoNotOptimize(out.pos);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * out.pos);
}
BENCHMARK(BM_BlkSaveText)->Unit(benchmark::kMillisecond);

void BM_BlkSaveBinary(benchmark::State &state)
{
  const std::string &text = content().blk;
  DataBlock b;
  b.loadFromText(text.data(), (int)text.size(), "bench.blk");
  BufSave out;
  out.buf.reserve(text.size());
  for (auto _ : state)
  {
    out.pos = 0;
    b.save(out);
    benchmark::DoNotOptimize(out.pos);
  }
  state.counters["binary_MB"] = out.pos / 1048576.0;
  // throughput in bytes of the text form, so the figure compares with the text writer's
  state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(BM_BlkSaveBinary)->Unit(benchmark::kMillisecond);

#if OSTREL_HAVE_RAPIDJSON
void BM_JsonParseRapidJson(benchmark::State &state)
{
  const std::string &json = content().json;
  for (auto _ : state)
  {
    rapidjson::Document *d = new rapidjson::Document;
    d->Parse(json.c_str(), json.size());
    benchmark::DoNotOptimize(d->HasParseError());
    state.PauseTiming();
    delete d;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
}
BENCHMARK(BM_JsonParseRapidJson)->Unit(benchmark::kMillisecond);

// Both parses of the same content timed side by side; ratio = our time / RapidJSON's.
void BM_BlkParseVsRapidJson(benchmark::State &state)
{
  const std::string &text = content().blk, &json = content().json;
  double blk_s = 0, json_s = 0;
  for (auto _ : state)
  {
    DataBlock *b = new DataBlock;
    rapidjson::Document *d = new rapidjson::Document;
    auto t0 = std::chrono::steady_clock::now();
    b->loadFromText(text.data(), (int)text.size(), "bench.blk");
    benchmark::DoNotOptimize(b->blockCount());
    auto t1 = std::chrono::steady_clock::now();
    d->Parse(json.c_str(), json.size());
    benchmark::DoNotOptimize(d->HasParseError());
    auto t2 = std::chrono::steady_clock::now();
    blk_s += std::chrono::duration<double>(t1 - t0).count();
    json_s += std::chrono::duration<double>(t2 - t1).count();
    delete b;
    delete d;
  }
  state.counters["blk_MBps"] = text.size() * state.iterations() / blk_s / 1048576.0;
  state.counters["json_MBps"] = json.size() * state.iterations() / json_s / 1048576.0;
  state.counters["ratio"] = blk_s / json_s;
}
BENCHMARK(BM_BlkParseVsRapidJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif
} // namespace

// A process keeps its heap: freed memory is not handed back to the system between
// iterations, for either parser.
int main(int argc, char **argv)
{
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
