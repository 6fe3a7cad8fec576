// Byte forms of texts, byte strings and UTF-8 texts made by appends and cut into pieces: a
// value held in many places is written once, window or not, and a state built by appends
// writes the bytes the same state made in one piece writes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "domains/text_bytes.h"
#include "eval/packet_bytes.h"
#include "support/error_state.h"
#include "support/streamer_support.h"
#include "support/hostile_programs.h"
#include "support/tree_fixture.h"

namespace {

using hostile::c;
using hostile::callOf;
using tree::node;
using Form = std::vector<unsigned char>;
using H = tarvo::Handle<EvalNode>;

RTElement integer(long long n) { return Create::NewInteger(n); }

std::string pattern(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
  return s;
}

// One kind of byte-carrying value: how it is made in one piece and how a piece is cut.
struct Kind {
  const char* name;
  std::function<RTElement(const std::string&)> make;
  const char* slice;  // name(value, from, count)
};
const Kind kKinds[] = {
    {"text", [](const std::string& s) { return Create::NewString(tree::text(s)); }, "_substr"},
    {"bytes",
     [](const std::string& s) {
       return Create::NewBinary(tarvo::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                                                   tarvo::int_e<unsigned int>(unsigned(s.size())),
                                                                   tarvo::allocator()));
     },
     "_binary_slice"},
    {"utf-8", [](const std::string& s) { return Create::NewUTF8(tarvo::utf8_string(tree::text(s))); }, "_utf8_substring"},
};

class AppendByteForms : public TreeFixture {
 protected:
  RTElement value(const H& program) {
    clearErrorState();
    RTElement out = run(program);
    EXPECT_FALSE(failed()) << logText();
    return out;
  }
  RTElement joined(const RTElement& a, const RTElement& b) { return value(node<EN_BinaryOp>(c(a), c(b), OP_ADD)); }
  RTElement sliced(const Kind& kind, const RTElement& v, long long from, long long count) {
    return value(callOf(kind.slice, {v, integer(from), integer(count)}));
  }
  static RTElement dictionary(const std::vector<std::pair<RTElement, RTElement>>& entries) {
    RTElement d = Create::NewImmutableDictionary(false);
    for (const auto& [k, v] : entries) d = D_ImmutableDictionary::immutableAdd(d, k, v);
    return d;
  }
  // The byte form of a packet whose one global is v.
  Form packetForm(const RTElement& v) {
    clearErrorState();
    Packet p;
    p.updateGlobal(tree::text("g"), v);
    p.seal();
    tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
    writePacketBytes(p, out);
    EXPECT_FALSE(failed()) << logText();
    return stream_test::contents(out);
  }
  // What _write gives for v.
  Form written(const RTElement& v) {
    const RTElement out = value(callOf("_write", {v}));
    const auto& bytes = out.record<B_Data>().m_bytes;
    return Form(bytes.raw_data(), bytes.raw_data() + bytes.length().v());
  }
};

// 300 places holding one 4 KiB piece cut from inside a text grown by an append, with and
// without an append to the piece, and a piece of a text made whole: each form holds about one
// copy of it (before, every place wrote its own).
TEST_F(AppendByteForms, AValueHeldInManyPlacesIsWrittenOnce) {
  const size_t n = 4096;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const RTElement grown = joined(kind.make(pattern(n)), kind.make("x"));
    const RTElement piece = sliced(kind, grown, 1, static_cast<long long>(n));
    const struct {
      const char* what;
      RTElement held;
    } cases[] = {
        {"piece of a grown text", piece},
        {"the piece appended to", joined(piece, kind.make("y"))},
        {"piece of a text made whole", sliced(kind, kind.make(pattern(n + 9)), 3, static_cast<long long>(n))},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(k.what);
      std::vector<std::pair<RTElement, RTElement>> places;
      for (int i = 0; i < 300; ++i) places.push_back({integer(i), k.held});
      const RTElement d = dictionary(places);
      const size_t bound = 2 * n + 300 * 128;  // each place's own fields: about 110 bytes
      EXPECT_LT(packetForm(d).size(), bound);
      EXPECT_LT(written(d).size(), bound);
    }
  }
}

// _write({p: s, q: _str_left(s + "y", len s)}): q is cut from a text appended to s and shows
// the bytes of s, but the program made it apart: written as a buffer of its own, 618 bytes as
// before appends came to share buffers (not 506, a repeat of s).
TEST_F(AppendByteForms, APieceEqualToAnEarlierTextIsNotItsRepeat) {
  const auto state = [&](const RTElement& s, const RTElement& sy) {
    const RTElement q = value(callOf("_str_left", {sy, integer(101)}));
    return dictionary({{tree::str("p"), s}, {tree::str("q"), q}});
  };
  const RTElement s = joined(tree::str(pattern(100)), tree::str("b"));
  const Form appended = written(state(s, joined(s, tree::str("y"))));
  EXPECT_EQ(appended.size(), 618u);
  EXPECT_EQ(appended, written(state(tree::str(pattern(100) + "b"), tree::str(pattern(100) + "by"))));
}

// One state built twice: its texts grown by appends, or each made in one piece. The values
// the program holds are the same, and so are the packet's byte form and _write's output.
TEST_F(AppendByteForms, AStateBuiltByAppendsWritesAsOneMadeInOnePiece) {
  const std::string base = pattern(90);
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const auto build = [&](bool byAppends) {
      const auto grow = [&](const RTElement& from, const std::string& was, const std::string& piece) {
        return byAppends ? joined(from, kind.make(piece)) : kind.make(was + piece);
      };
      const RTElement a = grow(kind.make(base), base, "x");
      const RTElement b = grow(a, base + "x", "y");  // in a's room
      const RTElement left = sliced(kind, b, 0, static_cast<long long>(base.size() + 1));
      const RTElement right = sliced(kind, b, 20, static_cast<long long>(base.size() - 18));
      const RTElement rightMore = grow(right, (base + "xy").substr(20), "z");
      return dictionary({{integer(1), a},
                         {integer(2), b},
                         {integer(3), left},
                         {integer(4), a},
                         {integer(5), right},
                         {integer(6), rightMore},
                         {integer(7), rightMore},
                         {integer(8), left},
                         {b, a}});
    };
    const RTElement byAppends = build(true);
    const RTElement inOnePiece = build(false);
    EXPECT_TRUE(byAppends == inOnePiece);
    EXPECT_EQ(packetForm(byAppends), packetForm(inOnePiece));
    EXPECT_EQ(written(byAppends), written(inOnePiece));
  }
}

// Appends into shared room never change a value another holder sees: b = a + "y" and
// c = a + "z" from one a, kept versions, pieces and dictionary keys.
TEST_F(AppendByteForms, AppendsGiveTheRightValues) {
  const std::string base = pattern(70);
  const RTElement a = joined(tree::str(base), tree::str("x"));
  const RTElement b = joined(a, tree::str("y"));
  const RTElement c1 = joined(a, tree::str("z"));
  const RTElement d = joined(b, tree::str("w"));
  const RTElement key = dictionary({{a, integer(1)}, {b, integer(2)}, {c1, integer(3)}});
  const RTElement leftOfD = value(callOf("_str_left", {d, integer(71)}));
  const struct {
    const RTElement& v;
    std::string expected;
  } cases[] = {{a, base + "x"}, {b, base + "xy"}, {c1, base + "xz"}, {d, base + "xyw"}, {leftOfD, base + "x"}};
  for (const auto& k : cases) EXPECT_EQ(shown(k.v), k.expected);
  EXPECT_TRUE(value(node<EN_Reduction>(tree::list({c(key), c(tree::str(base + "xz"))}), tree::list({}))) == integer(3));
  EXPECT_TRUE(value(node<EN_Reduction>(tree::list({c(key), c(tree::str(base + "x"))}), tree::list({}))) == integer(1));
  // A run that appends into d's room and then fails leaves every value as it was, and the
  // next append sees none of the failed run's bytes.
  clearErrorState();
  run(node<EN_Sequence>(tree::list({node<EN_BinaryOp>(c(d), c(tree::str("q")), OP_ADD),
                                    node<EN_BinaryOp>(c(d), c(integer(1)), OP_ADD)})));
  EXPECT_TRUE(failed());
  clearErrorState();
  for (const auto& k : cases) EXPECT_EQ(shown(k.v), k.expected);
  EXPECT_EQ(shown(joined(d, tree::str("v"))), base + "xywv");
}

}  // namespace
