// The engine locations that reach callers: every subsystem's messages and notes name a
// source without extension, with the name the container's form answers to. Each row runs
// a failure under an assertion error (so that notes are written) and looks for its
// location; no row's log may name a file with an extension.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "general/containers/tarvo_deque_impl.h"
#include "general/containers/tarvo_heap_array_impl.h"
#include "general/containers/tarvo_list_impl.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/containers/tarvo_utf8string.h"
#include "general/containers/tarvo_vector_impl.h"
#include "general/serialization/s_container_stream.h"
#include "support/error_state.h"
#include "support/streamer_support.h"

namespace {

using SizeT = tarvo::int_e<unsigned int>;

void refuse() { ErrorStack::instance().signalError<CAssertFailed>("engine_locations_test", 1, "refused"); }

// An element whose copies raise an assertion error once armed.
struct Refusing {
  static inline bool armed = false;
  int v = 0;
  Refusing() = default;
  Refusing(const Refusing& other) : v(other.v) {
    if (armed) refuse();
  }
  Refusing& operator=(const Refusing& other) {
    v = other.v;
    if (armed) refuse();
    return *this;
  }
  bool operator==(const Refusing& other) const { return v == other.v; }
};

// A value whose stream form raises an assertion error.
struct Unstreamable {
  bool operator<(const Unstreamable&) const { return false; }
};

}  // namespace

template <typename S>
struct StreamerTraits<Unstreamable, S, void> {
  template <typename V>
  static void ProcessStream(S&, V&, const Keyword&, bool) {
    refuse();
  }
};

namespace {

class EngineLocationsTest : public ErrorStateTest {
 protected:
  void TearDown() override {
    Refusing::armed = false;
    ErrorStateTest::TearDown();
  }
};

TEST_F(EngineLocationsTest, MessagesAndNotesNameSourcesWithoutExtension) {
  struct Row {
    const char* subsystem;
    std::function<void()> act;
    const char* location;  // the text the log must hold
  };
  const Row rows[] = {
      {"checked integers", [] { (void)tarvo::int_e<uint8_t>(300u); }, "int_e error(tarvo_integer_impl:88): "},
      {"checked integers, increment", [] { tarvo::int_e<uint8_t> x(uint8_t(255)); ++x; },
       "int_e error(tarvo_integer_impl:150): "},
      {"heap array",
       [] {
         tarvo::array<Refusing, SizeT> source({Refusing()}, tarvo::allocator());
         Refusing::armed = true;
         refuse();
         tarvo::array<Refusing, SizeT> copy(source, tarvo::allocator());
       },
       "tarvo_array_impl:"},
      {"list",
       [] {
         tarvo::list<Refusing, SizeT> list{tarvo::allocator()};
         Refusing::armed = true;
         refuse();
         list.push_back(Refusing());
       },
       "tarvo_list_impl:"},
      {"deque",
       [] {
         tarvo::deque<Refusing> deque{tarvo::allocator()};
         Refusing::armed = true;
         refuse();
         deque.push_back(Refusing());
       },
       "tarvo_deque_impl:"},
      {"utf-8 text",
       [] {
         tarvo::utf8_string bad(tarvo::basic_string<char>("a\xED\xA0\x80", tarvo::allocator()), SizeT(2u));
         bad.normalize_inplace();
       },
       "(tarvo_utf8string:214): "},
      {"pair stream form",
       [] { stream_test::writeTop<stream_test::DataWriter>(tarvo::pair<int, Unstreamable>{}); }, "tarvo_pair_impl:"},
      {"vector stream form",
       [] {
         tarvo::vector<Unstreamable> v{};
         v.push_back(Unstreamable());
         stream_test::writeTop<stream_test::DataWriter>(v);
       },
       "tarvo_vector_impl:"},
      {"map stream form",
       [] {
         tarvo::map<int, Unstreamable> m;
         m.insert(1, Unstreamable());
         stream_test::writeTop<stream_test::DataWriter>(m);
       },
       "tarvo_map_impl:"},
      {"stream cores",
       [] {
         stream_test::Bytes bytes = stream_test::writeTop<stream_test::DataWriter>(7u);
         bytes.resize(bytes.size() - 3);
         unsigned back = 0;
         stream_test::readTop<stream_test::DataReader>(bytes, back);
       },
       "s_core_safebinary:"},
  };
  const std::regex withExtension("[A-Za-z0-9_]+\\.(h|hpp|cpp|cc)\\b");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.subsystem);
    clearErrorState();
    {
      FlagStack::FlagStackGuard scope;
      row.act();
    }
    Refusing::armed = false;
    const std::string log = logText();
    EXPECT_NE(log.find(row.location), std::string::npos) << log;
    EXPECT_FALSE(std::regex_search(log, withExtension)) << log;
  }
}

}  // namespace
