// The host facade from two threads: a call made while another thread is inside is refused
// before it touches anything, the operations that cannot report a refusal wait, a call made
// from inside a call on the same thread is admitted, and two threads running programs on
// packets of their own at once get, call by call, the right answer or the refusal.
// A program of its own: the environment fixes the process test mode (off) for good.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eval/tarvo_wrap.h"
#include "general/containers/tarvo_allocator.h"
#include "general/engine_turn.h"
#include "general/native_stack.h"
#include "support/error_state.h"
#include "support/unit_builder.h"
#include "support/unit_fixtures.h"

namespace {

const std::string kHex512(512, 'a');
const std::string kRefusal = TW_Environment::kOtherThreadInside;

bool cleanState() { return !FlagStack::instance().m_errorPending && LogAccumulator::current().empty(); }

// A thread with the stack the engine's bounds need (15 MiB under the sanitizers), running
// body until joined.
class EngineThread {
 public:
  explicit EngineThread(std::function<void()> body) : m_body(std::move(body)) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, native_stack::needed() + (size_t{4} << 20));
    m_started = pthread_create(
                    &m_thread, &attr,
                    [](void* f) -> void* {
                      (*static_cast<std::function<void()>*>(f))();
                      return nullptr;
                    },
                    &m_body) == 0;
    pthread_attr_destroy(&attr);
  }
  ~EngineThread() { join(); }
  void join() {
    if (m_started) pthread_join(m_thread, nullptr);
    m_started = false;
  }
  bool started() const { return m_started; }

 private:
  std::function<void()> m_body;
  pthread_t m_thread{};
  bool m_started = false;
};

class FacadeThreadsTest : public ErrorStateTest {
 protected:
  static void SetUpTestSuite() {
    TW_Environment::init(false);
    s_counter = new TW_EvaluationUnit;
    s_counter->hash.reset(units::load(unit_fixtures::counter())->hash);
  }

  static TW_Value integer(long long n) {
    TW_Value v;
    v.ResetFromNumber(n, PtrWrap<tarvo::Handle<Packet>>());
    return v;
  }
  static TW_Value timeNow() {
    TW_Value v;
    TW_Environment::SystemTime(v);
    return v;
  }
  // A packet of the counter program ("inc", read-only "get", n starting at 0).
  static TW_PacketContext counterPacket(const char* series) {
    TW_PacketContext context;
    TW_Value nil;
    nil.ResetNil(PtrWrap<tarvo::Handle<Packet>>());
    EXPECT_EQ(TW_Environment::CreatePacket(context, *s_counter, series, kHex512, timeNow(), false, nil), "");
    return context;
  }
  // {"name": name}, bound to the context's packet.
  static TW_Value envelope(const TW_PacketContext& context, const char* name) {
    TW_Value dictionary, key, value, out;
    EXPECT_EQ(context.CreateDictionary(dictionary), "");
    EXPECT_TRUE(key.ResetFromString("name", context.packet));
    EXPECT_TRUE(value.ResetFromString(name, context.packet));
    EXPECT_EQ(dictionary.Mutate(key, value, out), "");
    return out;
  }
  static std::vector<unsigned char> bytesOf(const TW_PacketContext& context) {
    unsigned char* data = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(context.Serialize(data, size), "");
    std::vector<unsigned char> out(data, data + size);
    TW_Environment::deallocate(data);
    return out;
  }

  static inline TW_EvaluationUnit* s_counter = nullptr;
};

// The entropy hook parks the thread that runs a transaction inside the facade, after it
// has made one call of its own from there, until the test lets it go.
enum Phase : int { kIdle, kArmed, kCalling, kInside, kLetGo };
std::atomic<int> g_phase{kIdle};
std::string g_nested;

void parkInside(const unsigned char*, unsigned long) {
  int armed = kArmed;
  if (!g_phase.compare_exchange_strong(armed, kCalling)) return;
  {
    TW_Value one, other;
    one.ResetFromNumber(1, PtrWrap<tarvo::Handle<Packet>>());
    other.ResetFromNumber(1, PtrWrap<tarvo::Handle<Packet>>());
    bool same = false;
    g_nested = one.Equals(same, other);
    if (g_nested.empty() && !same) g_nested = "1 == 1 answered false";
  }
  // Parked only now: the call above wrote to the engine.
  g_phase = kInside;
  while (g_phase.load() != kLetGo) std::this_thread::yield();
}

// While one thread is parked inside a transaction: every operation that answers is refused
// on the test thread with the fixed text, and leaves its outputs, the error state, the log
// and the engine's memory count as they were; the operations that cannot answer wait until
// the transaction ends, then do their work; the parked thread's own call from inside is
// admitted, and its transaction ends with the right answer.
TEST_F(FacadeThreadsTest, AnotherThreadsCallIsRefusedAtEveryEntryAndReleasesWait) {
  TW_PacketContext full = counterPacket("held");
  const std::vector<unsigned char> before = bytesOf(full);
  TW_Value dictionary, one = integer(1), two = integer(2), serialized, function, nil, binary, time = timeNow();
  ASSERT_EQ(full.CreateDictionary(dictionary), "");
  unsigned char* valueBytes = nullptr;
  uint64_t valueSize = 0;
  ASSERT_EQ(one.Serialize(valueBytes, valueSize), "");
  ASSERT_EQ(full.NewBinaryFromBuffer(serialized, valueBytes, valueSize), "");
  ASSERT_EQ(full.NewBinaryFromHex(binary, "0102"), "");
  ASSERT_EQ(full.GetFunction(function, "_crypto_sha256"), "");
  nil.ResetNil(full.packet);
  const TW_Value inc = envelope(full, "inc");
  // Made now: copying a value into a vector is a copy that waits.
  const std::vector<TW_Value> arguments{binary};
  unsigned char* packetBytes = nullptr;
  uint64_t packetSize = 0;
  ASSERT_EQ(full.Serialize(packetBytes, packetSize), "");
  // For the waiting operations.
  TW_Value victim = integer(5), reset, copy;
  unsigned char* spare = nullptr;
  uint64_t spareSize = 0;
  ASSERT_EQ(two.Serialize(spare, spareSize), "");
  ASSERT_TRUE(cleanState()) << logText();

  TW_Value out;
  TW_PacketContext made;
  TW_EvaluationUnit loaded;
  std::vector<TW_Value> keys;
  std::vector<std::string> names;
  tarvo::basic_string<unsigned char> shared;
  unsigned char* bytes = nullptr;
  uint64_t size = 0;
  std::string text;
  bool flag = false;
  int64_t number = -1;
  const struct {
    const char* name;
    std::function<std::string()> call;
  } entries[] = {
      {"value Clone", [&] { return one.Clone(out); }},
      {"ToBool", [&] { return nil.ToBool(flag); }},
      {"ToInt", [&] { return one.ToInt(number); }},
      {"IsNil", [&] { return nil.IsNil(flag); }},
      {"ToBinary", [&] { return binary.ToBinary(shared); }},
      {"Visualize", [&] { return dictionary.Visualize(text); }},
      {"value Serialize", [&] { return dictionary.Serialize(bytes, size); }},
      {"value GetHash", [&] { return dictionary.GetHash(out); }},
      {"Equals", [&] { return one.Equals(flag, one); }},
      {"Less", [&] { return one.Less(flag, two); }},
      {"Reduce", [&] { return function.Reduce(one, out); }},
      {"Mutate", [&] { return dictionary.Mutate(one, two, out); }},
      {"GetKeys", [&] { return dictionary.GetKeys(keys); }},
      {"unit Clone", [&] { return s_counter->Clone(loaded); }},
      {"unit LoadFromFile", [&] { return TW_EvaluationUnit::LoadFromFile(loaded, "/nonexistent/unit.vorno"); }},
      {"unit LoadFromContents", [&] { return TW_EvaluationUnit::LoadFromContents(loaded, packetBytes, 4); }},
      {"packet Clone", [&] { return full.Clone(made); }},
      {"packet Serialize", [&] { return full.Serialize(bytes, size); }},
      {"packet LoadFromContents",
       [&] { return TW_PacketContext::LoadFromContents(made, packetBytes, packetSize); }},
      {"packet LoadFromFile", [&] { return TW_PacketContext::LoadFromFile(made, "/nonexistent/packet"); }},
      {"packet GetHash", [&] { return full.GetHash(out); }},
      {"GetCodeID", [&] { return full.GetCodeID(out); }},
      {"GetContainerID", [&] { return full.GetContainerID(out); }},
      {"ParseValue", [&] { return full.ParseValue(out, serialized); }},
      {"ParseValueFromJSON", [&] { return full.ParseValueFromJSON(out, "[[[1]]]"); }},
      {"NewBinaryFromHex", [&] { return full.NewBinaryFromHex(out, "00"); }},
      {"NewBinaryFromBuffer", [&] { return full.NewBinaryFromBuffer(out, packetBytes, 1); }},
      {"CreateDictionary", [&] { return full.CreateDictionary(out); }},
      {"NilObject", [&] { return full.NilObject(out); }},
      {"ExecuteTransaction", [&] { return full.ExecuteTransaction(out, inc, kHex512, time); }},
      {"ExecuteFunction by name", [&] { return full.ExecuteFunction(out, "_crypto_sha256", arguments); }},
      {"ExecuteFunction by value", [&] { return full.ExecuteFunction(out, function, arguments); }},
      {"GetFunction", [&] { return full.GetFunction(out, "_crypto_sha256"); }},
      {"HasTransaction", [&] { return full.HasTransaction("inc") ? std::string() : kRefusal; }},
      {"TransactionsList", [&] { return full.TransactionsList(names); }},
      {"EmptyPacket", [&] { return TW_Environment::EmptyPacket(made, false); }},
      {"CreatePacket", [&] { return TW_Environment::CreatePacket(made, *s_counter, "s", kHex512, time, false, nil); }},
      {"SystemTime", [&] { return TW_Environment::SystemTime(out); }},
      {"ParseTime", [&] { return TW_Environment::ParseTime(out, "2026-12-18T00:00:00Z"); }},
      {"GetRandomBytes", [&] { return TW_Environment::GetRandomBytes(out, 8); }},
  };

  TW_Value result;
  std::string message;
  g_phase = kArmed;
  TW_Environment::s_entropyWipeHook = parkInside;
  EngineThread holder([&] { message = full.ExecuteTransaction(result, inc, kHex512, time); });
  ASSERT_TRUE(holder.started());
  while (g_phase.load() != kInside) std::this_thread::yield();

  // The holder is parked: what it wrote before is visible, and it writes nothing now.
  const int64_t held = tarvo::__allocator::g_heldBytes;
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.call(), kRefusal);
  }
  EXPECT_EQ(tarvo::__allocator::g_heldBytes, held);
  EXPECT_TRUE(cleanState()) << logText();
  EXPECT_TRUE(out.value.isNull() && out.packet.isNull());
  EXPECT_TRUE(made.packet.isNull());
  EXPECT_TRUE(loaded.hash.isNull());
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(shared.raw_data(), nullptr);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(flag);
  EXPECT_EQ(number, -1);

  std::atomic<bool> waited{false};
  std::thread releaser([&] {
    victim.Destroy();
    TW_Environment::deallocate(spare);
    reset.ResetFromNumber(7, full.packet);
    copy = one;
    waited = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(waited.load());
  g_phase = kLetGo;
  holder.join();
  releaser.join();
  TW_Environment::s_entropyWipeHook = nullptr;
  g_phase = kIdle;

  EXPECT_EQ(g_nested, "");
  ASSERT_EQ(message, "");
  int64_t count = -1;
  EXPECT_EQ(result.ToInt(count), "");
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(waited.load());
  EXPECT_TRUE(victim.value.isNull());
  EXPECT_EQ(reset.ToInt(count), "");
  EXPECT_EQ(count, 7);
  EXPECT_EQ(copy.Equals(flag, one), "");
  EXPECT_TRUE(flag);
  EXPECT_EQ(bytesOf(full), before);
  EXPECT_TRUE(cleanState()) << logText();

  // With no other thread inside, none of them is refused.
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_NE(e.call(), kRefusal);
    TW_Environment::deallocate(bytes);
    bytes = nullptr;
    clearErrorState();
  }
  TW_Environment::deallocate(valueBytes);
  TW_Environment::deallocate(packetBytes);
}

// The hook makes every transaction a call of half a millisecond (on a clock, whatever the
// machine), and counts the calls that end while another thread waits for the turn.
std::atomic<bool> g_slow{false};
std::atomic<uint64_t> g_endedWhileWaited{0};

void spinHalfAMillisecond(const unsigned char*, unsigned long) {
  if (!g_slow.load()) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
  while (std::chrono::steady_clock::now() < until) {
  }
  if (engine_turn::g_waiting.load() != 0) g_endedWhileWaited.fetch_add(1);
}

// While one thread makes back-to-back calls of half a millisecond, repeating each refused
// one, a release on another thread waits for the call in progress and no more: the turn is
// handed to the waiting thread when that call ends, and the other thread's next call is
// refused until the release is done. Counted in the other thread's calls that end while the
// release waits, not in time.
TEST_F(FacadeThreadsTest, AWaitingReleaseGetsTheTurnWithinACallOfTheOtherThread) {
  constexpr int kReleases = 40;
  TW_PacketContext busy = counterPacket("busy");
  const TW_Value get = envelope(busy, "get"), time = timeNow();
  std::vector<TW_Value> victims;
  for (int i = 0; i < kReleases; ++i) victims.push_back(integer(i));
  ASSERT_TRUE(cleanState()) << logText();

  std::atomic<uint64_t> calls{0};
  std::atomic<bool> stop{false};
  std::string wrong;
  g_slow = true;
  TW_Environment::s_entropyWipeHook = spinHalfAMillisecond;
  EngineThread holder([&] {
    while (!stop.load()) {
      TW_Value out;
      const std::string m = busy.ExecuteTransaction(out, get, kHex512, time);
      if (m == kRefusal) {
        std::this_thread::yield();
        continue;
      }
      if (!m.empty() && wrong.empty()) wrong = m;
      calls.fetch_add(1);
    }
  });
  ASSERT_TRUE(holder.started());
  std::vector<uint64_t> waited, ended;
  std::vector<double> milliseconds;
  for (TW_Value& victim : victims) {
    // Land somewhere inside one of the other thread's calls.
    const uint64_t start = calls.load();
    while (calls.load() < start + 2) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(100 + 37 * (waited.size() % 10)));
    const uint64_t before = calls.load(), endedBefore = g_endedWhileWaited.load();
    const auto t0 = std::chrono::steady_clock::now();
    victim.Destroy();
    const auto t1 = std::chrono::steady_clock::now();
    waited.push_back(g_endedWhileWaited.load() - endedBefore);
    ended.push_back(calls.load() - before);
    milliseconds.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  stop = true;
  holder.join();
  TW_Environment::s_entropyWipeHook = nullptr;
  g_slow = false;

  EXPECT_EQ(wrong, "");
  for (const TW_Value& victim : victims) EXPECT_TRUE(victim.value.isNull());
  std::ostringstream shown;
  for (uint64_t n : waited) shown << n << ' ';
  // Only the call in progress ends while the release waits: it hands the turn over. Most
  // releases land inside a call, so some wait.
  EXPECT_LE(*std::max_element(waited.begin(), waited.end()), 1u) << shown.str();
  EXPECT_GT(std::accumulate(waited.begin(), waited.end(), uint64_t{0}), 0u);
  // Shown, not judged: the calls that ended between the release's start and its end (a
  // loaded machine may stop the releasing thread before it queues), and the time it took.
  std::sort(ended.begin(), ended.end());
  std::sort(milliseconds.begin(), milliseconds.end());
  std::printf("other thread's calls during a release: median %llu, max %llu; ms: median %.3f, max %.3f\n",
              static_cast<unsigned long long>(ended[kReleases / 2]), static_cast<unsigned long long>(ended.back()),
              milliseconds[kReleases / 2], milliseconds.back());
  EXPECT_TRUE(cleanState()) << logText();
}

// A fork made while another thread is inside a call waits for that call to end, as a
// release does, and the child (which has only the forking thread) then holds no turn of a
// thread it lacks: its calls answer, on an engine between calls. The child's status says
// what it found: 0 all answered, 1 refused, 2 a wrong answer, 3 an engine left mid-call.
TEST_F(FacadeThreadsTest, AForkWhileAnotherThreadIsInsideLeavesTheChildTheTurn) {
  TW_PacketContext packet = counterPacket("forked");
  const TW_Value get = envelope(packet, "get"), time = timeNow();
  ASSERT_TRUE(cleanState()) << logText();

  TW_Value result;
  std::string message;
  g_phase = kArmed;
  TW_Environment::s_entropyWipeHook = parkInside;
  EngineThread holder([&] { message = packet.ExecuteTransaction(result, get, kHex512, time); });
  ASSERT_TRUE(holder.started());
  while (g_phase.load() != kInside) std::this_thread::yield();

  std::atomic<pid_t> child{0};
  EngineThread forker([&] {
    const pid_t pid = fork();
    if (pid != 0) {
      child = pid;
      return;
    }
    alarm(60);  // a child that cannot take the turn ends rather than hangs
    TW_Value now;
    if (TW_Environment::SystemTime(now) == kRefusal) _exit(1);
    if (!cleanState()) _exit(3);
    TW_Value out;
    int64_t n = -1;
    if (!packet.ExecuteTransaction(out, get, kHex512, time).empty() || !out.ToInt(n).empty() || n != 0) _exit(2);
    _exit(cleanState() ? 0 : 3);
  });
  ASSERT_TRUE(forker.started());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(child.load(), 0) << "forked while another thread was inside";
  g_phase = kLetGo;
  holder.join();
  forker.join();
  TW_Environment::s_entropyWipeHook = nullptr;
  g_phase = kIdle;
  ASSERT_GT(child.load(), 0);

  int status = -1;
  ASSERT_EQ(waitpid(child.load(), &status, 0), child.load());
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(message, "");
  int64_t n = -1;
  EXPECT_EQ(result.ToInt(n), "");
  EXPECT_EQ(n, 0);
  // The parent has the turn free again.
  TW_Value now;
  EXPECT_EQ(TW_Environment::SystemTime(now), "");
  EXPECT_TRUE(cleanState()) << logText();
}

// One thread's requests on its own packet, each repeated while it is refused.
struct Worker {
  const TW_PacketContext& context;
  const std::vector<unsigned char>& bytes;
  const TW_Value& hash;
  const TW_Value& time;
  const std::string& shown;
  uint64_t answered = 0, refused = 0;
  std::vector<std::string> wrong = {};

  // The operation's answer once it is not refused; every refusal must have left what
  // untouched looks at as it was.
  std::string until(const std::function<std::string()>& call, const std::function<bool()>& untouched) {
    for (;;) {
      std::string message = call();
      if (message != kRefusal) {
        ++answered;
        return message;
      }
      ++refused;
      if (!untouched()) note("a refused call changed its outputs");
      std::this_thread::yield();
    }
  }
  void note(std::string what) {
    if (wrong.size() < 20) wrong.push_back(std::move(what));
  }
  int64_t numberOf(const TW_Value& v) {
    int64_t n = -1;
    if (!until([&] { return v.ToInt(n); }, [&] { return n == -1; }).empty()) note("ToInt failed");
    return n;
  }

  // "inc" answers 1 and "get" 0 (each on a copy of the packet, which never changes); the
  // packet's byte form is its own; read back it has the packet's hash; a JSON value
  // prints as it did before the threads started.
  void round(const TW_Value& inc, const TW_Value& get) {
    for (const auto& asked : {std::pair{&inc, 1}, std::pair{&get, 0}}) {
      TW_Value out;
      const TW_Value& request = *asked.first;
      const std::string m = until([&] { return context.ExecuteTransaction(out, request, kHex512, time); },
                                  [&] { return out.value.isNull() && out.packet.isNull(); });
      if (!m.empty() || numberOf(out) != asked.second) note("transaction: " + m);
    }
    unsigned char* data = nullptr;
    uint64_t size = 0;
    std::string m = until([&] { return context.Serialize(data, size); }, [&] { return data == nullptr; });
    if (!m.empty() || std::vector<unsigned char>(data, data + size) != bytes) note("Serialize: " + m);
    TW_Environment::deallocate(data);

    TW_PacketContext loaded;
    TW_Value loadedHash;
    bool same = false;
    m = until([&] { return TW_PacketContext::LoadFromContents(loaded, bytes.data(), bytes.size()); },
              [&] { return loaded.packet.isNull(); });
    if (m.empty()) m = until([&] { return loaded.GetHash(loadedHash); }, [&] { return loadedHash.value.isNull(); });
    if (m.empty()) m = until([&] { return loadedHash.Equals(same, hash); }, [&] { return !same; });
    if (!m.empty() || !same) note("LoadFromContents: " + m);

    TW_Value json;
    std::string text;
    m = until([&] { return context.ParseValueFromJSON(json, R"({"k": [1, 2, 3]})"); },
              [&] { return json.value.isNull(); });
    if (m.empty()) m = until([&] { return json.Visualize(text); }, [&] { return text.empty(); });
    if (!m.empty() || text != shown) note("JSON: " + m + " " + text);
  }
};

// Two threads, each running requests on a packet of its own, 1,000 rounds started
// together: every call answers right or is refused, a refused call leaves its outputs as
// they were, both packets stay byte for byte what they were, each "inc" that ran printed
// its line once, and the engine's memory count is back where it started.
TEST_F(FacadeThreadsTest, TwoThreadsAtOnceGetTheRightAnswerOrTheRefusal) {
  constexpr int kRounds = 1000;
  TW_PacketContext first = counterPacket("first"), second = counterPacket("second");
  const std::vector<unsigned char> firstBytes = bytesOf(first), secondBytes = bytesOf(second);
  ASSERT_NE(firstBytes, secondBytes);
  TW_Value firstHash, secondHash, json;
  ASSERT_EQ(first.GetHash(firstHash), "");
  ASSERT_EQ(second.GetHash(secondHash), "");
  std::string shown;
  ASSERT_EQ(first.ParseValueFromJSON(json, R"({"k": [1, 2, 3]})"), "");
  ASSERT_EQ(json.Visualize(shown), "");
  json.Destroy();
  const TW_Value time = timeNow();
  TW_Value incFirst = envelope(first, "inc"), getFirst = envelope(first, "get");
  TW_Value incSecond = envelope(second, "inc"), getSecond = envelope(second, "get");
  ASSERT_TRUE(cleanState()) << logText();

  std::ostringstream printed;
  std::streambuf* const console = std::cout.rdbuf(printed.rdbuf());
  const int64_t held = tarvo::__allocator::g_heldBytes;
  Worker one{first, firstBytes, firstHash, time, shown};
  Worker two{second, secondBytes, secondHash, time, shown};
  // Decided by the last thread to arrive, for both: another round while fewer than kRounds
  // ran, or while the threads never met (a loaded machine may run them in turn), up to ten
  // times as many.
  int rounds = 0;
  bool more = true;
  {
    std::barrier start(2, [&]() noexcept {
      more = rounds < kRounds || (one.refused + two.refused == 0 && rounds < 10 * kRounds);
      rounds += more ? 1 : 0;
    });
    const auto run = [&](Worker& w, const TW_Value& inc, const TW_Value& get) {
      for (;;) {
        start.arrive_and_wait();
        if (!more) return;
        w.round(inc, get);
      }
    };
    EngineThread a([&] { run(one, incFirst, getFirst); });
    EngineThread b([&] { run(two, incSecond, getSecond); });
    ASSERT_TRUE(a.started() && b.started());
  }
  std::cout.rdbuf(console);

  for (const Worker* w : {&one, &two}) {
    EXPECT_EQ(w->wrong, std::vector<std::string>());
    // Ten answered operations a round: the transactions and their numbers, the byte form,
    // the read, its hash and the comparison, the JSON value and its print.
    EXPECT_EQ(w->answered, 10u * rounds);
  }
  // Started together a thousand times or more, the threads met inside the facade.
  EXPECT_GT(one.refused + two.refused, 0u);
  RecordProperty("refused", std::to_string(one.refused + two.refused));
  std::string lines;
  for (int i = 0; i < 2 * rounds; ++i) lines += "count 1\n";
  EXPECT_TRUE(printed.str() == lines) << printed.str().size() << " bytes printed";
  EXPECT_EQ(bytesOf(first), firstBytes);
  EXPECT_EQ(bytesOf(second), secondBytes);
  EXPECT_EQ(tarvo::__allocator::g_heldBytes, held);
  EXPECT_TRUE(cleanState()) << logText();
}

}  // namespace
