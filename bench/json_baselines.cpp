// The JSON codec beside the libraries a user would otherwise pick (RapidJSON, simdjson,
// nlohmann-json; each is compiled in only when CMake found it), on three documents within
// what the engine's reader accepts, generated here so every run reads the same bytes:
//   twitter  about 6.8 MB shaped like a search result (statuses, users, entities);
//   ints     an array of 500k integers;
//   deep     2 MB of values 255 levels deep.
// Work, each side timed in turn in every iteration (the order rotating), in CPU time of
// the thread pinned to one core; counters are medians in MB/s of input and ratios of them:
//   read     the engine's reader building nothing beside RapidJSON's SAX reader (and
//            nlohmann's SAX parser);
//   import   values built and then released, beside RapidJSON's document and simdjson's
//            DOM parser (nlohmann's tree as well);
//   export   the imported value written beside RapidJSON's writer over its document
//            (nlohmann's dump);
//   peak     the resident growth while importing, per input byte (a forked child each);
//   release  ns per item of dropping imported values of 1k, 10k and 100k items, beside
//            the import.
// Goals (targets only): read within 2x of the SAX reader, import within 5x of the
// document, export within 3x of the writer, peak within 8 bytes per input byte (twitter)
// and 100 per integer, release flat per item.
//   bench_json_baselines --benchmark_filter=twitter
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "eval/vorn_json.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/json_reader.h"
#include "json_nothing_built.h"
#include "side_by_side.h"

#ifdef TARVO_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif
#ifdef TARVO_HAVE_SIMDJSON
#include <simdjson.h>
#endif
#ifdef TARVO_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

using SizeT = tarvo::int_e<unsigned int>;

using side_by_side::cpuNanos;
using side_by_side::median;

// splitmix64: the documents must not depend on the standard library's engines.
struct Random {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return next() % n; }
};

std::string words(Random& r, int count) {
  static const char* const kWords[] = {"the",  "engine", "json",   "value", "packet", "unit",  "search",
                                       "time", "tweet",  "follow", "reply", "share",  "today", "new",
                                       "a",    "of",     "to",     "and",   "in",     "is",    "#tag"};
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (i) s += ' ';
    s += kWords[r.below(std::size(kWords))];
  }
  return s;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

void user(std::string& o, Random& r, uint64_t id) {
  o += "{\"id\":" + std::to_string(id) + ",\"id_str\":" + quoted(std::to_string(id));
  o += ",\"name\":" + quoted(words(r, 2)) + ",\"screen_name\":" + quoted("user_" + std::to_string(id % 100000));
  o += ",\"location\":" + quoted(words(r, 1)) + ",\"description\":" + quoted(words(r, 12));
  o += ",\"url\":\"http:\\/\\/t.co\\/" + std::to_string(r.below(1000000)) + "\"";
  o += ",\"entities\":{\"description\":{\"urls\":[]}},\"protected\":false";
  o += ",\"followers_count\":" + std::to_string(r.below(100000)) +
       ",\"friends_count\":" + std::to_string(r.below(5000)) + ",\"listed_count\":" + std::to_string(r.below(100));
  o += ",\"created_at\":\"Sun Aug 31 00:29:15 +0000 2014\",\"favourites_count\":" + std::to_string(r.below(10000));
  o += ",\"utc_offset\":" + std::to_string(int64_t(r.below(50000)) - 25000) + ",\"time_zone\":\"Tokyo\"";
  o += ",\"geo_enabled\":" + std::string(r.below(2) ? "true" : "false") + ",\"verified\":false";
  o += ",\"statuses_count\":" + std::to_string(r.below(100000)) + ",\"lang\":\"ja\"";
  o += ",\"profile_background_color\":\"C0DEED\",\"profile_image_url\":\"http:\\/\\/pbs.twimg.com\\/profile_images\\/" +
       std::to_string(r.below(1u << 30)) + "\\/normal.jpeg\"";
  o += ",\"profile_use_background_image\":true,\"default_profile\":" + std::string(r.below(2) ? "true" : "false");
  o += ",\"following\":false,\"follow_request_sent\":false,\"notifications\":false}";
}

void status(std::string& o, Random& r, uint64_t id) {
  o += "{\"metadata\":{\"result_type\":\"recent\",\"iso_language_code\":\"ja\"}";
  o += ",\"created_at\":\"Sun Aug 31 00:29:15 +0000 2014\",\"id\":" + std::to_string(id) +
       ",\"id_str\":" + quoted(std::to_string(id));
  o += ",\"text\":" + quoted(words(r, 8 + int(r.below(16))));
  o += ",\"source\":\"<a href=\\\"http:\\/\\/twitter.com\\\" rel=\\\"nofollow\\\">Twitter<\\/a>\"";
  o += ",\"truncated\":false,\"user\":";
  user(o, r, r.below(1ull << 40));
  o += ",\"retweet_count\":" + std::to_string(r.below(1000)) + ",\"favorite_count\":" + std::to_string(r.below(1000));
  o += ",\"entities\":{\"hashtags\":[";
  for (uint64_t h = 0, n = r.below(3); h < n; ++h) {
    if (h) o += ',';
    o += "{\"text\":" + quoted(words(r, 1)) + ",\"indices\":[" + std::to_string(h * 10) + "," +
         std::to_string(h * 10 + 6) + "]}";
  }
  o += "],\"symbols\":[],\"urls\":[],\"user_mentions\":[";
  for (uint64_t m = 0, n = r.below(3); m < n; ++m) {
    if (m) o += ',';
    const uint64_t uid = r.below(1ull << 40);
    o += "{\"screen_name\":" + quoted("user_" + std::to_string(uid % 100000)) + ",\"name\":" + quoted(words(r, 2)) +
         ",\"id\":" + std::to_string(uid) + ",\"id_str\":" + quoted(std::to_string(uid)) + ",\"indices\":[3," +
         std::to_string(10 + m) + "]}";
  }
  o += "]},\"favorited\":false,\"retweeted\":" + std::string(r.below(2) ? "true" : "false") + ",\"lang\":\"ja\"}";
}

std::string twitterDocument() {
  Random r{63};
  std::string o = "{\"statuses\":[";
  uint64_t id = 505874924095815681ull;
  for (int i = 0; o.size() < 6'750'000; ++i) {
    if (i) o += ',';
    status(o, r, id + uint64_t(i) * 7);
  }
  o += "],\"search_metadata\":{\"completed_in\":87,\"max_id\":505874924095815681,\"query\":\"%E4%B8%80\",";
  o += "\"refresh_url\":\"?since_id=505874924095815681&q=%E4%B8%80&include_entities=1\",\"count\":100}}";
  return o;
}

std::string integersDocument(int count) {
  Random r{500};
  std::string o = "[";
  for (int i = 0; i < count; ++i) {
    if (i) o += ',';
    o += std::to_string(int64_t(r.next() >> (r.below(60) + 1)) * (r.below(2) ? 1 : -1));
  }
  return o + "]";
}

// Chunks of 254 nested levels (objects and arrays in turn) under a root array: 255 levels.
std::string deepDocument() {
  std::string chunk;
  for (int level = 0; level < 254; ++level) chunk += level % 2 ? "[" : "{\"k\":";
  chunk += "1";
  for (int level = 253; level >= 0; --level) chunk += level % 2 ? "]" : "}";
  std::string o = "[";
  for (int i = 0; o.size() < 2'000'000; ++i) {
    if (i) o += ',';
    o += chunk;
  }
  return o + "]";
}

struct Doc {
  const char* name;
  std::string text;
};

const Doc& doc(int which) {
  static const Doc docs[] = {{"twitter", twitterDocument()}, {"ints", integersDocument(500000)}, {"deep", deepDocument()}};
  return docs[which];
}

constexpr JsonLimits kUnlimited{JsonBase::kNoLimit, JsonBase::kNoLimit, JsonBase::kNoLimit, JsonBase::kNoLimit,
                                JsonBase::kNoLimit};

bool engineRead(const std::string& text) {
  // Over the bytes where they lie, as the importer reads them.
  FromJsonReader reader(text.data(), text.size(), kUnlimited);
  NothingBuilt nothing;
  return reader.read(nothing);
}

bool engineImport(const std::string& text) {
  bool failed = true;
  const RTElement value = construct_from_json(text.data(), text.size(), &failed, &kUnlimited);
  return !failed;
}

// Named sides, each timed once per iteration, in an order that rotates.
struct Side {
  const char* name;
  std::function<bool()> run;
};

void timeSides(benchmark::State& state, const std::vector<Side>& sides, double bytes) {
  std::vector<std::vector<double>> rates(sides.size());
  size_t round = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < sides.size(); ++k) {
      const size_t i = (k + round) % sides.size();
      const int64_t t0 = cpuNanos();
      if (!sides[i].run()) state.SkipWithError(sides[i].name);
      const int64_t t1 = cpuNanos();
      rates[i].push_back(bytes / 1e6 / (double(t1 - t0) / 1e9));
    }
    ++round;
  }
  for (size_t i = 0; i < sides.size(); ++i) state.counters[std::string(sides[i].name) + "_MB/s"] = median(rates[i]);
  for (size_t i = 1; i < sides.size(); ++i)
    state.counters[std::string(sides[i].name) + "/engine"] = median(rates[i]) / median(rates[0]);
}

#ifdef TARVO_HAVE_RAPIDJSON
struct NoSax : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NoSax> {
  bool Default() { return true; }
};
#endif

void BM_Read(benchmark::State& state) {
  const Doc& d = doc(int(state.range(0)));
  state.SetLabel(d.name);
  std::vector<Side> sides{{"engine", [&] { return engineRead(d.text); }}};
#ifdef TARVO_HAVE_RAPIDJSON
  sides.push_back({"rapidjson_sax", [&] {
                     rapidjson::Reader reader;
                     rapidjson::StringStream in(d.text.c_str());
                     NoSax handler;
                     return !reader.Parse(in, handler).IsError();
                   }});
#endif
#ifdef TARVO_HAVE_NLOHMANN
  sides.push_back({"nlohmann_sax", [&] {
                     struct Sax : nlohmann::json_sax<nlohmann::json> {
                       bool null() override { return true; }
                       bool boolean(bool) override { return true; }
                       bool number_integer(number_integer_t) override { return true; }
                       bool number_unsigned(number_unsigned_t) override { return true; }
                       bool number_float(number_float_t, const string_t&) override { return true; }
                       bool string(string_t&) override { return true; }
                       bool binary(binary_t&) override { return true; }
                       bool start_object(std::size_t) override { return true; }
                       bool key(string_t&) override { return true; }
                       bool end_object() override { return true; }
                       bool start_array(std::size_t) override { return true; }
                       bool end_array() override { return true; }
                       bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
                         return false;
                       }
                     } sax;
                     return nlohmann::json::sax_parse(d.text, &sax);
                   }});
#endif
  timeSides(state, sides, double(d.text.size()));
}
BENCHMARK(BM_Read)->DenseRange(0, 2)->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_ImportAndRelease(benchmark::State& state) {
  const Doc& d = doc(int(state.range(0)));
  state.SetLabel(d.name);
  std::vector<Side> sides{{"engine", [&] { return engineImport(d.text); }}};
#ifdef TARVO_HAVE_RAPIDJSON
  sides.push_back({"rapidjson_doc", [&] {
                     rapidjson::Document document;
                     document.Parse(d.text.c_str(), d.text.size());
                     return !document.HasParseError();
                   }});
#endif
#ifdef TARVO_HAVE_SIMDJSON
  sides.push_back({"simdjson_dom", [&] {
                     // A parser per document, as a caller importing one document pays.
                     simdjson::dom::parser parser;
                     simdjson::dom::element root;
                     return parser.parse(d.text.data(), d.text.size(), true).get(root) == simdjson::SUCCESS;
                   }});
#endif
#ifdef TARVO_HAVE_NLOHMANN
  sides.push_back({"nlohmann_tree", [&] { return !nlohmann::json::parse(d.text, nullptr, false).is_discarded(); }});
#endif
  timeSides(state, sides, double(d.text.size()));
}
BENCHMARK(BM_ImportAndRelease)->DenseRange(0, 2)->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_Export(benchmark::State& state) {
  const Doc& d = doc(int(state.range(0)));
  state.SetLabel(d.name);
  const RTElement value = construct_from_json(d.text.data(), d.text.size(), nullptr, &kUnlimited);
  std::vector<Side> sides{{"engine", [&] {
                             tarvo::ostream_memory<char> out{tarvo::allocator()};
                             return convert_to_json(out, value, &kUnlimited) && out.size().v() > 0;
                           }}};
#ifdef TARVO_HAVE_RAPIDJSON
  rapidjson::Document document;
  document.Parse(d.text.c_str(), d.text.size());
  sides.push_back({"rapidjson_writer", [&] {
                     rapidjson::StringBuffer buffer;
                     rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
                     return document.Accept(writer) && buffer.GetSize() > 0;
                   }});
#endif
#ifdef TARVO_HAVE_NLOHMANN
  const nlohmann::json tree = nlohmann::json::parse(d.text);
  sides.push_back({"nlohmann_dump", [&] { return !tree.dump().empty(); }});
#endif
  timeSides(state, sides, double(d.text.size()));
}
BENCHMARK(BM_Export)->DenseRange(0, 2)->Iterations(9)->Unit(benchmark::kMillisecond);

// The resident growth of a forked child while it runs work once: its high-water mark is
// reset after the heap is trimmed, so only pages the work touches afresh count.
long residentKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

double peakGrowthBytes(const std::function<bool()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    malloc_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before = residentKb("VmRSS:");
    const bool ok = work();
    double growth = ok ? double(residentKb("VmHWM:") - before) * 1024 : -1;
    (void)!write(fds[1], &growth, sizeof growth);
    _exit(0);
  }
  double growth = -1;
  (void)!read(fds[0], &growth, sizeof growth);
  close(fds[0]);
  close(fds[1]);
  waitpid(child, nullptr, 0);
  return growth;
}

void BM_ImportPeak(benchmark::State& state) {
  const Doc& d = doc(int(state.range(0)));
  state.SetLabel(d.name);
  std::vector<std::pair<const char*, std::function<bool()>>> sides{
      {"engine", [&] {
         const RTElement value = construct_from_json(d.text.data(), d.text.size(), nullptr, &kUnlimited);
         return !value.isNil();
       }}};
#ifdef TARVO_HAVE_RAPIDJSON
  sides.push_back({"rapidjson_doc", [&] {
                     rapidjson::Document document;
                     document.Parse(d.text.c_str(), d.text.size());
                     return !document.HasParseError();
                   }});
#endif
  std::vector<std::vector<double>> peaks(sides.size());
  for (auto _ : state)
    for (size_t i = 0; i < sides.size(); ++i) peaks[i].push_back(peakGrowthBytes(sides[i].second));
  for (size_t i = 0; i < sides.size(); ++i) {
    state.counters[std::string(sides[i].first) + "_MB"] = median(peaks[i]) / 1e6;
    state.counters[std::string(sides[i].first) + "_B/input_B"] = median(peaks[i]) / double(d.text.size());
  }
  if (state.range(0) == 1) state.counters["engine_B/integer"] = median(peaks[0]) / 500000;
}
BENCHMARK(BM_ImportPeak)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond);

// An array of objects of an integer, a string and a boolean: about `items` items.
std::string itemsDocument(int64_t items) {
  std::string text = "[";
  for (int64_t i = 0; i < (items - 1) / 4; ++i) {
    if (i) text += ',';
    text += "{\"id\":" + std::to_string(i * 7919) + ",\"name\":\"item " + std::to_string(i) +
            "\",\"ok\":" + (i % 2 ? "true" : "false") + "}";
  }
  return text + "]";
}

void BM_ReleasePerItem(benchmark::State& state) {
  const std::string text = itemsDocument(state.range(0));
  const double items = double(1 + (state.range(0) - 1) / 4 * 4);
  std::vector<double> import, release;
  for (auto _ : state) {
    const int64_t t0 = cpuNanos();
    RTElement value = construct_from_json(text.data(), text.size(), nullptr, &kUnlimited);
    const int64_t t1 = cpuNanos();
    if (value.isNil()) state.SkipWithError("import refused");
    value = RTElement();
    const int64_t t2 = cpuNanos();
    import.push_back(double(t1 - t0) / items);
    release.push_back(double(t2 - t1) / items);
  }
  state.counters["import_ns/item"] = median(import);
  state.counters["release_ns/item"] = median(release);
}
BENCHMARK(BM_ReleasePerItem)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(15)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // One core for every side: the machine is shared, and a moved thread pays cold caches.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
