// The engine locations that reach callers: every subsystem's messages and notes name a
// source without extension, with the name the container's form answers to, and with a
// directory exactly where the engine's sources are named with one. Each row runs a failure
// under an assertion error (so that notes are written) and looks for its location; no
// row's log may name a file with an extension.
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
#include "domains/creators.h"
#include "domains/domain_crypto.h"
#include "domains/hash_code.h"
#include "domains/immutable_dictionary.h"
#include "eval/crypto_element_stream.h"
#include "general/crypto_shamir.h"
#include "general/crypto_sodium.h"
#include "general/fixed_length_blob.h"
#include "general/merkle_set_string.h"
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

struct Row {
  const char* subsystem;
  std::function<void()> act;
  const char* location;  // the text the log must hold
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

  template <size_t N>
  void expectLocations(const Row (&rows)[N]) {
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
};

TEST_F(EngineLocationsTest, MessagesAndNotesNameSourcesWithoutExtension) {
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
  expectLocations(rows);
}

// Merkle sets, crypto elements, values, scalar domains, dictionaries and key cryptography:
// the locations as their sources are named, with the directory where the name carries one.
TEST_F(EngineLocationsTest, ValueAndKeyCryptoLayersNameTheirSources) {
  using Bytes = tarvo::basic_string<unsigned char>;
  const Row rows[] = {
      {"string-keyed Merkle set",
       [] {
         refuse();
         StringMerkleSet<bool> set;
         (void)set.Find(tarvo::basic_string<char>("a", tarvo::allocator()));
       },
       "eval/packet:120 note: Error barrier was hit"},
      {"Merkle set iteration",
       [] {
         using Set = StringMerkleSet<bool>::Set;
         const Set set = StringMerkleSet<bool>().Insert(tarvo::basic_string<char>("a", tarvo::allocator()), true).set();
         refuse();
         (void)set.begin(TidbitVector(), &Set::DefaultCondition::Instance());
       },
       "general/merkle_set_impl:1092 note: Error barrier was hit"},
      {"crypto scheme table", [] { (void)CryptoSchemeBase::getSchemeByID(2); },
       "eval/crypto_element:130: EXCEPTION_ERROR: CryptoScheme ID 2 is not valid"},
      {"crypto scheme table, pending",
       [] {
         refuse();
         (void)CryptoSchemeBase::getSchemeByID(1);
       },
       "eval/crypto_element:127 note: Error barrier was hit"},
      {"libsodium state",
       [] {
         refuse();
         CryptoManager::checkState();
       },
       "general/crypto_sodium:14 note: Error barrier was hit"},
      {"crypto element writer",
       [] {
         tarvo::Handle<CryptoElement> key(CryptoSchemeBase::Default()->Construct(CE_Kind::PUBKEY_SIGN, 0));
         stream_test::write<stream_test::DataWriter>([&](stream_test::DataWriter& s) {
           refuse();
           key->doStreamRoot(s);
         });
       },
       "eval/crypto_element:228 note: Error barrier was hit"},
      {"value factory",
       [] {
         refuse();
         (void)Create::NewInteger(1LL);
       },
       "creators:52 note: Error barrier was hit"},
      {"crypto values",
       [] {
         refuse();
         (void)D_Crypto::create(tarvo::Handle<CryptoElement>());
       },
       "domain_crypto:44 note: Error barrier was hit"},
      {"hash-code values",
       [] {
         const RTElement v = Create::NewHashCode(HashCode());
         stream_test::write<stream_test::DataWriter>([&](stream_test::DataWriter& s) {
           refuse();
           D_HashCode::serialize(s, v);
         });
       },
       "hash_code:78 note: Error barrier was hit"},
      {"immutable dictionaries",
       [] {
         refuse();
         (void)D_ImmutableDictionary::create(false);
       },
       "immutable_dictionary:178 note: Error barrier was hit"},
      {"fixed-length blobs", [] { eth::FixedLengthBlob<32> blob(Bytes("abcde", tarvo::allocator())); },
       "ethereum_crypto:66: ASSERT_FAILED: FixedLengthBlob length validation failed. Expected length: 32, actual: 5"},
      {"Shamir sharing",
       [] {
         (void)tarvo::shamir_initialize(tarvo::bigint(), tarvo::int_e<unsigned int>(1u),
                                        tarvo::int_e<unsigned int>(3u), Bytes());
       },
       "crypto_shamir:52: ASSERT_FAILED: The minimum recovery threshold is 2"},
  };
  expectLocations(rows);
}

}  // namespace
