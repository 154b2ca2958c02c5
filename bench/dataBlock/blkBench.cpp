#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_genIo.h>
#include <memory/ost_mem.h>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <functional>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>
#if OSTREL_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#endif
#include "../common/alternated.h"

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

// About 5 MB of varied content: names from 1 to 40 characters, blocks nested up to 12
// deep, many strings, line and block comments (the text only: JSON has none), and every
// parameter type.
const Content &varied_content()
{
  static Content c = [] {
    Content r;
    r.blk.reserve(6 << 20);
    r.json.reserve(6 << 20);
    unsigned seed = 777;
    auto rnd = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return int((seed >> 16) & 0x7FFF);
    };
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";
    std::vector<std::string> names;
    for (int i = 0; i < 400; i++)
    {
      int len = 1 + (i % 8 == 0 ? 16 + rnd() % 25 : rnd() % 12);
      std::string n(1, letters[rnd() % 52]);
      while ((int)n.size() < len)
        n += letters[rnd() % 63];
      if (std::find(names.begin(), names.end(), n) == names.end())
        names.push_back(n);
    }
    auto num = [&](int range) { return std::to_string(rnd() % range - range / 2); };
    auto real = [&] { return std::to_string(rnd() % 2000 - 1000) + "." + std::to_string(rnd() % 1000); };
    auto str = [&] {
      std::string v;
      int len = rnd() % 4 == 0 ? 40 + rnd() % 80 : rnd() % 16;
      for (int k = 0; k < len; k++)
        v += k % 7 == 6 ? ' ' : letters[rnd() % 63];
      return v;
    };
    struct Out
    {
      std::string &blk, &json;
    } o{r.blk, r.json};
    // one parameter in both forms; JSON keeps the value's shape
    auto param = [&](int depth, bool first) {
      std::string ind(2 * depth, ' ');
      // a name keeps one type: a block may repeat a name, never with another type
      int which = rnd() % (int)names.size();
      const std::string &n = names[which];
      std::string bv, jv;
      char t = "tttiirbpPqQIJcm"[which % 15];
      switch (t)
      {
        case 't': { std::string v = str(); bv = "t=\"" + v + "\""; jv = "\"" + v + "\""; break; }
        case 'i': bv = "i=" + (jv = num(200000)); break;
        case 'r': bv = "r=" + (jv = real()); break;
        case 'b': { bool v = rnd() & 1; bv = std::string("b=") + (v ? "yes" : "no"); jv = v ? "true" : "false"; break; }
        case 'p': { std::string a = real(), b2 = real(); bv = "p2=" + a + ", " + b2; jv = "[" + a + ", " + b2 + "]"; break; }
        case 'P': { std::string a = real(), b2 = real(), c2 = real(); bv = "p3=" + a + ", " + b2 + ", " + c2; jv = "[" + a + ", " + b2 + ", " + c2 + "]"; break; }
        case 'q': { std::string a = real(), b2 = real(), c2 = real(), d = real(); bv = "p4=" + a + ", " + b2 + ", " + c2 + ", " + d; jv = "[" + a + ", " + b2 + ", " + c2 + ", " + d + "]"; break; }
        case 'Q': case 'I': { std::string a = num(5000), b2 = num(5000); bv = "ip2=" + a + ", " + b2; jv = "[" + a + ", " + b2 + "]"; break; }
        case 'J': { std::string a = num(5000), b2 = num(5000), c2 = num(5000); bv = "ip3=" + a + ", " + b2 + ", " + c2; jv = "[" + a + ", " + b2 + ", " + c2 + "]"; break; }
        case 'c': { std::string a = std::to_string(rnd() % 256), b2 = std::to_string(rnd() % 256), c2 = std::to_string(rnd() % 256); bv = "c=" + a + ", " + b2 + ", " + c2 + ", 255"; jv = "[" + a + ", " + b2 + ", " + c2 + ", 255]"; break; }
        default:
        {
          bv = "m=[";
          jv = "[";
          for (int row = 0; row < 4; row++)
          {
            std::string a = real(), b2 = real(), c2 = real();
            bv += "[" + a + ", " + b2 + ", " + c2 + "]" + (row < 3 ? " " : "");
            jv += "[" + a + ", " + b2 + ", " + c2 + "]" + (row < 3 ? ", " : "");
          }
          bv += "]";
          jv += "]";
        }
      }
      o.blk += ind + n + ":" + bv + (rnd() % 9 == 0 ? "  // trailing note\n" : "\n");
      o.json += std::string(first ? "\n" : ",\n") + ind + "\"" + n + "\":" + jv;
    };
    std::function<void(int)> block = [&](int depth) {
      std::string ind(2 * depth, ' ');
      int params = rnd() % 9, subs = depth < 12 ? rnd() % (depth < 3 ? 5 : 3) : 0;
      bool first = true;
      for (int k = 0; k < params; k++, first = false)
        param(depth, first);
      for (int k = 0; k < subs; k++, first = false)
      {
        const std::string &n = names[rnd() % names.size()];
        if (rnd() % 6 == 0)
          o.blk += ind + "/* " + str() + "\n" + ind + "   " + str() + " */\n";
        o.blk += ind + n + "{\n";
        o.json += std::string(first ? "\n" : ",\n") + ind + "\"" + n + "\":{";
        block(depth + 1);
        o.blk += ind + "}\n";
        o.json += "\n" + ind + "}";
      }
    };
    r.json += "{";
    for (bool first = true; r.blk.size() < (5u << 20); first = false)
    {
      const std::string &n = names[rnd() % names.size()];
      r.blk += "// section " + n + "\n" + n + "{\n";
      r.json += std::string(first ? "\n" : ",\n") + "\"" + n + "\":{";
      block(1);
      r.blk += "}\n";
      r.json += "\n}";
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

// A block of n parameters with distinct names, each checked for a duplicate as it is added.
std::string many_params_text(int n)
{
  std::string t;
  t.reserve(size_t(n) * 20);
  for (int i = 0; i < n; i++)
    t += "param_" + std::to_string(i) + ":i=" + std::to_string(i) + "\n";
  return t;
}

// 400,000 parameters against ten parses of 40,000, in alternated rounds. A search of the block's
// parameters per name made the ratio about 10; a linear parse stays below 3 (about 1.8 here: the
// larger tree's name map and arrays leave the caches and fault in fresh pages).
void BM_BlkManyParamsLinear(benchmark::State &state)
{
  static const std::string big = many_params_text(400000), small = many_params_text(40000);
  auto parse_text = [](const std::string &t) {
    DataBlock *b = new DataBlock;
    b->loadFromText(t.data(), (int)t.size(), "params.blk");
    benchmark::DoNotOptimize(b->paramCount());
    delete b;
  };
  for (auto _ : state)
  {
    AlternatedRatio r = time_alternated(5, [&] { parse_text(big); }, [&] {
      for (int k = 0; k < 10; k++)
        parse_text(small);
    });
    print_alternated("400,000 parameters / 10 x 40,000", r, 3.0, 5);
    state.counters["ratio"] = r.median;
  }
}
BENCHMARK(BM_BlkManyParamsLinear)->Iterations(1)->Unit(benchmark::kMillisecond);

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
// RapidJSON's allocator over the engine heap, the one the settings parser uses: its pool takes
// its chunks here and its parse stack grows here.
struct EngineHeapAllocator
{
  static const bool kNeedFree = true;
  void *Malloc(size_t size) { return size ? default_allocator->alloc(size) : nullptr; }
  void *Realloc(void *p, size_t, size_t size)
  {
    if (!size)
    {
      default_allocator->free(p);
      return nullptr;
    }
    return default_allocator->realloc(p, size);
  }
  static void Free(void *p) { default_allocator->free(p); }
};
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<EngineHeapAllocator>,
  EngineHeapAllocator>;

void BM_JsonParseRapidJson(benchmark::State &state)
{
  const std::string &json = content().json;
  for (auto _ : state)
  {
    JsonDocument *d = new JsonDocument;
    d->Parse(json.c_str(), json.size());
    benchmark::DoNotOptimize(d->HasParseError());
    state.PauseTiming();
    delete d;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
}
BENCHMARK(BM_JsonParseRapidJson)->Unit(benchmark::kMillisecond);

// Processor time of this thread, the page faults' system time included: on a shared machine it
// varies less than wall time.
double thread_seconds()
{
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// One parse of each text into a fresh tree; the seconds each took. json_first alternates the order.
struct ParseTimes
{
  double blk, json;
};

ParseTimes parse_both(const Content &c, bool json_first)
{
  DataBlock *b = new DataBlock;
  JsonDocument *d = new JsonDocument;
  ParseTimes t{};
  for (int step = 0; step < 2; step++)
  {
    double t0 = thread_seconds();
    if ((step == 0) != json_first)
      b->loadFromText(c.blk.data(), (int)c.blk.size(), "bench.blk");
    else
      d->Parse(c.json.c_str(), c.json.size());
    double s = thread_seconds() - t0;
    ((step == 0) != json_first ? t.blk : t.json) = s;
  }
  if (d->HasParseError() || !b->isValid())
    t.blk = t.json = -1;
  delete b;
  delete d;
  return t;
}

double median(std::vector<double> v)
{
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Both parses of the same content, both on the engine heap, in alternated order; each tree is
// freed after its round, so the heap trims and grows again as it does in the game.
// ratio = median of our times / median of RapidJSON's. Argument 0: the units text; 1: the varied text.
void BM_BlkParseVsRapidJson(benchmark::State &state)
{
  const Content &c = state.range(0) ? varied_content() : content();
  std::vector<double> blk, json;
  for (auto _ : state)
  {
    ParseTimes t = parse_both(c, blk.size() % 2);
    if (t.blk < 0)
      state.SkipWithError("the texts do not parse");
    blk.push_back(t.blk);
    json.push_back(t.json);
  }
  state.counters["blk_ms"] = median(blk) * 1e3;
  state.counters["json_ms"] = median(json) * 1e3;
  state.counters["ratio"] = median(blk) / median(json);
}
BENCHMARK(BM_BlkParseVsRapidJson)->Arg(0)->Arg(1)->ArgNames({"varied"})->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The fresh-process figure: each text parsed once by both parsers in a new process of this
// program (--fresh-parse=<text> <json first>), several processes in alternated order; the medians.
int fresh_child(int text, bool json_first)
{
  const Content &c = text ? varied_content() : content();
  ParseTimes t = parse_both(c, json_first);
  printf("%.9f %.9f\n", t.blk, t.json);
  return t.blk < 0;
}

void report_fresh_processes(const char *self, int rounds)
{
  printf("\nfresh processes (one parse of each text per process, %d processes per text, alternated order):\n", rounds);
  for (int text = 0; text < 2; text++)
  {
    std::vector<double> blk, json;
    for (int r = 0; r < rounds; r++)
    {
      std::string cmd = std::string("'") + self + "' --fresh-parse=" + std::to_string(text) + " " + std::to_string(r % 2);
      FILE *p = popen(cmd.c_str(), "r");
      double a = -1, b = -1;
      if (p)
      {
        if (fscanf(p, "%lf %lf", &a, &b) != 2)
          a = b = -1;
        pclose(p);
      }
      if (a > 0 && b > 0)
      {
        blk.push_back(a);
        json.push_back(b);
      }
    }
    double ratio = median(json) > 0 ? median(blk) / median(json) : 0.0;
    printf("  %-7s ours %.2f ms, RapidJSON %.2f ms, ratio %.3f (limit 1.50)%s (%zu processes)\n",
      text ? "varied" : "units", median(blk) * 1e3, median(json) * 1e3, ratio, ratio > 1.5 ? "  OVER" : "", blk.size());
  }
}
#endif
} // namespace

// Both parsers allocate from the engine heap (unlocked: the benchmark runs on one thread).
// OSTREL_BLK_BENCH_FRESH sets the number of fresh processes per text (default 9; 0: none).
int main(int argc, char **argv)
{
#if OSTREL_HAVE_RAPIDJSON
  if (argc == 3 && strncmp(argv[1], "--fresh-parse=", 14) == 0)
    return fresh_child(atoi(argv[1] + 14), atoi(argv[2]) != 0);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
#if OSTREL_HAVE_RAPIDJSON
  const char *fresh = getenv("OSTREL_BLK_BENCH_FRESH");
  int rounds = fresh ? atoi(fresh) : 9;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (rounds > 0 && n > 0)
  {
    self[n] = 0;
    report_fresh_processes(self, rounds);
  }
#endif
  benchmark::Shutdown();
  return 0;
}
