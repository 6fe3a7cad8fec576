// Collection 10 as registered: its 27 rows in the name map, their texts and clones, and
// every member built (none answers "not available").
#include <string>

#include "crypto_call.h"
#include "eval/primitives/primitives_crypto.h"

namespace {

// Checks that the primitive registry and the name list of collection 10 agree. The list is
// expanded into strings, and each position is looked up by name and by index; both ways must lead
// to the same member. Each member is then cloned and called once with arguments it must refuse.
// Positions are part of what is tested, so reordering the list breaks these checks.
#define TARVO_NAME_TEXT(name) #name,
// The list macro applies the macro it is given to each name, so the array follows the list's
// order.
const char* const kCollection10[] = {TARVO_COLLECTION_10(TARVO_NAME_TEXT)};
#undef TARVO_NAME_TEXT

std::string str(const tarvo::basic_string<char>& s) { return std::string(s.raw_data(), s.length().v()); }

using Collection10 = CryptoCall;

TEST_F(Collection10, NameMapRowsTextsAndClones) {
  // The loop below indexes 27 names, so a shorter list must stop the test here.
  ASSERT_EQ(std::size(kCollection10), 27u);
  D_Primitives& registry = D_Primitives::instance();
  EXPECT_EQ(registry.slot(10).size(), 27u);
  EXPECT_FALSE(registry.slot(10).properties().dangerous);
  EXPECT_FALSE(registry.slot(10).properties().testOnly);
  for (uint32_t i = 0; i < 27; ++i) {
    const std::string name = kCollection10[i];
    SCOPED_TRACE(name);
    D_Primitives::PrimitiveInfo info;
    ASSERT_TRUE(registry.find(tarvo::basic_string<char>(name, tarvo::allocator()), info));
    EXPECT_EQ(info.collection, 10u);
    EXPECT_EQ(info.index, i);
    const D_Primitives::Function* function = registry.lookup(10, i);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(str(function->simpleName()), name);
    EXPECT_EQ(str(function->name()), "::" + name);
    EXPECT_EQ(str(function->toString()), "%%" + name + "()");
    tarvo::Handle<D_Primitives::Function> copy(function->clone());
    EXPECT_NE(copy.get(), function);
    EXPECT_EQ(str(copy->simpleName()), name);
    // Built: a call with a wrong argument fails with the function's own check.
    clearErrorState();
    call(10, static_cast<int>(i), {RTElement::True(), RTElement::True(), RTElement::True(), RTElement::True()});
    EXPECT_TRUE(failed());
    EXPECT_FALSE(logged("not available")) << logText();
  }
  D_Primitives::PrimitiveInfo info;
  ASSERT_TRUE(registry.find(tarvo::basic_string<char>(std::string("_shamir_reconstruct_secret"), tarvo::allocator()), info));
  // Collection and index are packed into one decimal number: 10 * 100 + 26 = 1026.
  EXPECT_EQ(info.collection * 100 + info.index, 1026u);
  ASSERT_TRUE(registry.find(tarvo::basic_string<char>(std::string("_rsa_generate_cipher_params"), tarvo::allocator()), info));
  EXPECT_EQ(info.collection * 100 + info.index, 1005u);
}

}  // namespace
