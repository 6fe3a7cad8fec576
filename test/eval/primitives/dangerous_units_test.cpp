// A unit naming a dangerous built-in function in a constant is refused when it loads, built
// in memory or read from its file bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "eval/eval_unit.h"
#include "eval/tree/constructors.h"
#include "eval/tree/grab.h"
#include "eval/tree/sequence.h"
#include "eval/unit_check.h"
#include "support/blinded_view.h"
#include "support/error_state.h"
#include "support/hostile_basics.h"
#include "support/tree_builder.h"
#include "support/unit_builder.h"

namespace {

// Puts single constants into evaluation units and expects refusal exactly when a dangerous
// function value can be reached from the unit's tree. A table pairs each root node with its
// verdict, and each root passes two gates: the check on the unit in memory, then the loader on the
// bytes written from that same unit. Both gates must agree with the table. The error log is
// cleared before each gate, so the text matched afterwards belongs to that gate alone.
class DangerousUnits : public ErrorStateTest {
 protected:
  SourceLocation at = tree::location("u.vorn", 2, 1, 2, 4);
};

TEST_F(DangerousUnits, ConstantsNamingDangerousFunctionsAreRefusedAtLoad) {
  // The function sits two dictionaries down, under "n" and then "f", so a check that read just the
  // top level would miss it.
  RTElement nested = Create::NewImmutableDictionary(false);
  nested = nested.set(tarvo::basic_string<char>("f", tarvo::allocator()), Create::Primitive(7, 0));
  RTElement outer = Create::NewImmutableDictionary(false);
  outer = outer.set(tarvo::basic_string<char>("n", tarvo::allocator()), nested);
  // Has the same shape as nested but holds a harmless function, which shows that the verdict
  // depends on the function and not on a constant holding one.
  RTElement harmless = Create::NewImmutableDictionary(false);
  harmless = harmless.set(tarvo::basic_string<char>("f", tarvo::allocator()), Create::Primitive(0, 27));
  struct Case {
    const char* name;
    tarvo::Handle<EvalNode> root;
    bool refused;
  };
  const Case cases[] = {
      {"primitive constant, dangerous", tree::nodeAt<EN_PrimitiveConstant>(at, int32_t(7), int32_t(0)), true},
      {"primitive constant, harmless", tree::nodeAt<EN_PrimitiveConstant>(at, int32_t(0), int32_t(27)), false},
      {"constant nesting one in a dictionary", tree::nodeAt<EN_Constant>(at, outer), true},
      {"constant keyed by one", tree::nodeAt<EN_Constant>(at, Create::NewImmutableDictionary(false).set(Create::Primitive(7, 1), RTElement::True())), true},
      {"config value holding one", tree::nodeAt<EN_ConfigLoad>(at, outer), true},
      {"constant of a harmless function", tree::nodeAt<EN_Constant>(at, harmless), false},
      {"deep in a sequence", tree::nodeAt<EN_Sequence>(at, tree::list({tree::nodeAt<EN_Constant>(at, outer)})), true},
      // Shared along 2^64 paths, a few KB of unit: each part walked once, at load too.
      {"chain of 64 [x, x] over a harmless one", tree::nodeAt<EN_Constant>(at, hostile::sharedChain(64, Create::Primitive(0, 27))), false},
      {"chain of 64 [x, x] over one", tree::nodeAt<EN_Constant>(at, hostile::sharedChain(64, Create::Primitive(7, 0))), true},
      {"view showing one", tree::nodeAt<EN_Constant>(at, viewShowing(outer, {Create::NewString("n").getDomain()->getKeyCode(Create::NewString("n"))}, HashType::BL2B)), true},
      {"view hiding one", tree::nodeAt<EN_Constant>(at, viewShowing(outer, {}, HashType::BL2B)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    tarvo::Handle<EvalUnit> unit = units::make("risky", c.root);
    EXPECT_EQ(unit_check::checkUnit(*unit), !c.refused);
    if (c.refused) {
      EXPECT_NE(logText().find("Malformed eval unit risky: constant names a dangerous built-in function at <u.vorn:2/1-4>"),
                std::string::npos)
          << logText();
    } else {
      EXPECT_EQ(logText(), "");
    }
    // The same from the unit file's bytes: the loader runs the check.
    clearErrorState();
    // Units the check has just refused are written out too, so the loader meets the same bad
    // constants.
    const std::vector<unsigned char> bytes = units::bytesOf(*unit);
    ASSERT_FALSE(bytes.empty()) << logText();
    EXPECT_EQ(static_cast<bool>(units::loadUnit(bytes)), !c.refused);
    EXPECT_EQ(logText().find("constant names a dangerous built-in function") != std::string::npos, c.refused)
        << logText();
  }
}

}  // namespace
