// Printing admission: the size of a value's printed pieces measured before they are built,
// agreeing with the printers; values whose text would pass the bounds refused before any of
// it is built; a print that fails part way gives no text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domains/blinded_dictionary.h"
#include "domains/creators.h"
#include "domains/dictionary_visualization.h"
#include "domains/domain_reference.h"
#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "domains/print_admission.h"
#include "eval/data_element_stream.h"
#include "eval/eval_context.h"
#include "eval/packet.h"
#include "support/allocator_scope.h"
#include "support/counting_allocator.h"
#include "support/merkle_reveal.h"
#include "support/streamer_support.h"

namespace {

using namespace stream_test;
using Verdict = PrintAdmission::Verdict;

RTElement I(int64_t n) { return Create::NewInteger(static_cast<long long>(n)); }
RTElement emptyDict() { return Create::NewImmutableDictionary(false); }
RTElement emptyArray() { return Create::NewImmutableDictionary(true); }

std::string text(const RTElement& v) {
  const tarvo::basic_string<char> t = v.Visualize(false);
  return t.raw_data() ? std::string(t.raw_data(), t.length().v()) : std::string();
}

TidbitVector codeOf(const RTElement& key) { return key.getDomain()->getKeyCode(key); }

// d blinded, showing the integer keys given (their values whole).
RTElement blind(const RTElement& d, const std::vector<int64_t>& shown) {
  std::vector<TidbitVector> codes;
  for (int64_t k : shown) codes.push_back(codeOf(I(k)));
  auto hide = [](const HashCode& h) {
    return RTEHashPairHandle(tarvo::allocator()->allocate_and_construct<RTEHashPair>(1, h));
  };
  auto show = [](const RTEPairHandle& e) {
    return RTEHashPairHandle(tarvo::allocator()->allocate_and_construct<RTEHashPair>(1, e->Key, e->Value, false));
  };
  return D_BlindedDictionary::create(revealCodes<ID_Set, BD_Set>(
      D_ImmutableDictionary::data(d).Contents, codes, HashType::BL2B,
      tarvo::function<RTEHashPairHandle(const HashCode&)>(hide),
      tarvo::function<RTEHashPairHandle(const RTEPairHandle&)>(show)));
}

class PrintAdmissionTest : public ErrorStateTest {
 protected:
  RTElement ref(const char* name, std::vector<RTElement> keys) {
    RTElement r = D_Reference::createGlobal(context, tarvo::basic_string<char>(name, tarvo::allocator()));
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(unsigned(keys.size())));
    for (const RTElement& k : keys) v.push_back(RTElement(k));
    return D_Reference::expand(r, std::move(v));
  }

  Packet packet;
  EvalContext context{packet, true};
};

// The measure is the size of the piece list the printers build, for every form they print,
// and for parts met several times.
TEST_F(PrintAdmissionTest, TheMeasureIsTheSizeOfThePrintedPieceList) {
  const RTElement small = emptyDict().set(I(1), I(10)).set(I(2), RTElement::True());
  RTElement wide = emptyDict();
  for (int64_t i = 0; i < 300; ++i) wide = wide.set(I(i), Create::NewString("a \"quoted\" text"));
  RTElement shared = emptyDict().set(I(7), small);
  for (int i = 0; i < 6; ++i) shared = emptyDict().set(I(1), shared).set(I(2), shared).set(I(3), RTElement::True());
  const RTElement wordKeys = emptyArray().set(I(0), I(1)).set(Create::NewString("k"), I(2));
  const RTElement view = blind(emptyDict().set(I(1), small).set(I(3), RTElement::True()).set(I(4), I(40)), {1, 3});
  const RTElement reference = ref("g", {I(1), Create::NewString("zz"), small, ref("h", {I(-5)})});
  const RTElement values[] = {
      emptyDict(),
      emptyArray(),
      small,
      wide,
      shared,
      emptyArray().set(I(0), I(10)).set(I(1), RTElement::True()).set(I(5), small),  // a gap, a TRUE element
      emptyArray().set(I(1), I(10)).set(I(2), I(20)),                                // the first index written
      wordKeys,                                                                      // the dictionary form
      emptyDict().set(I(1), emptyArray()).set(I(2), wordKeys).set(wordKeys, emptyDict()),
      view,
      blind(small, {}),
      blind(emptyDict().set(I(1), small), {1}),  // a root that is a shown leaf
      D_BlindedDictionary::create(BD_Set(HashCode::Metadata(HashType::BL2B))),
      emptyDict().set(I(1), view).set(I(2), view).set(view, reference),
      emptyDict().set(reference, reference).set(I(3), emptyDict().set(I(1), reference)),
  };
  ASSERT_FALSE(failed()) << logText();
  for (const RTElement& v : values) {
    VisualizeData list;
    v.VisualizeEx(list, true);
    ASSERT_FALSE(failed()) << logText();
    const PrintAdmission::Measure m = PrintAdmission::measure(v);
    EXPECT_EQ(m.verdict, Verdict::kFits) << text(v);
    EXPECT_EQ(m.pieces, list.size()) << text(v);
    EXPECT_EQ(m.chars, list.chars()) << text(v);
  }
  // A reference is one piece holding its text; a dictionary key counts its pieces' text, so
  // the characters of the text laid out on one line.
  const PrintAdmission::Measure m = PrintAdmission::measure(reference);
  EXPECT_EQ(m.pieces, 1u);
  EXPECT_EQ(m.chars, text(reference).size()) << text(reference);
  EXPECT_EQ(text(reference), "&(g 1 zz (1->10,2,) &(h -5))");
  EXPECT_FALSE(failed()) << logText();
}

// Each level holds the one below under two keys: a few hundred bytes of stream whose text
// would hold the innermost level 2^40 times. Read back from those bytes, it is refused by
// the measure before any piece is built: the print takes well under a megabyte (one
// scalar's text at most), where
// building up to the bounds took tens of megabytes. A dictionary holding a reference built
// the same way, and a long text held 2^10 times, are refused alike.
TEST_F(PrintAdmissionTest, AValueWhoseTextWouldPassTheBoundsIsRefusedBeforeItIsBuilt) {
  RTElement doubled = emptyDict().set(I(7), I(8));
  for (int i = 0; i < 40; ++i) doubled = emptyDict().set(I(1), doubled).set(I(2), doubled);
  RTElement doubledRef = ref("g", {I(1)});
  for (int i = 0; i < 40; ++i) doubledRef = ref("g", {doubledRef, doubledRef});
  const std::string longText(100000, 'x');
  RTElement held = emptyDict().set(I(1), Create::NewString(longText.c_str()));
  for (int i = 0; i < 10; ++i) held = emptyDict().set(I(1), held).set(I(2), held);
  const RTElement values[] = {doubled, emptyDict().set(I(1), doubledRef), held, blind(emptyDict().set(I(1), doubled), {1})};
  for (const RTElement& value : values) {
    const Bytes bytes = writeTop<DataWriter>(value);
    ASSERT_FALSE(failed()) << logText();
    RTElement back;
    readTop<DataReader>(bytes, back);
    ASSERT_FALSE(failed()) << logText();
    EXPECT_EQ(PrintAdmission::measure(back).verdict, Verdict::kTooLarge);
    auto* counting = new CountingAllocator;
    const tarvo::Handle<tarvo::IAllocatorBase> held(counting);
    {
      const AllocatorScope scope(counting);
      EXPECT_EQ(text(back), "");
    }
    EXPECT_LT(counting->m_peak, 1u << 20);
    EXPECT_TRUE(logHas("EVAL_ERROR: Value too large to print\n")) << logText();
    clearErrorState();
  }
}

// A print that fails part way gives no text at all, never the pieces printed before the
// failure: a value without a body deep inside, and nesting past the printers' limit.
TEST_F(PrintAdmissionTest, APrintThatFailsPartWayGivesTheEmptyText) {
  const RTElement bodyless(D_Reference::instance());
  const RTElement inner = emptyDict().set(I(1), I(2)).set(I(3), bodyless);
  EXPECT_EQ(PrintAdmission::measure(inner).verdict, Verdict::kUnprintable);
  EXPECT_EQ(text(emptyDict().set(I(0), I(5)).set(I(1), inner)), "");
  EXPECT_TRUE(logHas("Operation on a REFERENCE value without a body")) << logText();
  clearErrorState();
  EXPECT_EQ(text(blind(emptyDict().set(I(1), inner), {1})), "");
  EXPECT_TRUE(logHas("Operation on a REFERENCE value without a body")) << logText();
}

}  // namespace
