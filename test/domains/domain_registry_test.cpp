// The domain table, the data-less domains and the value basics they carry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "domains/all.h"
#include "domains/creators.h"
#include "general/evaluation_regime.h"
#include "eval/data_element.h"
#include "support/error_state.h"

namespace {

// Made while this file's statics are initialised, before main and in no particular order
// with the registry's file: it must still carry the right numbers.
const RTElement kEarlyInteger = Create::NewInteger(7LL);
const RTElement kEarlyMax = RTElement::Max();

using RegistryTest = ErrorStateTest;

// An empty string may have no buffer, and building a std::string from a null pointer is not
// allowed, so a null raw_data() is replaced by an empty literal paired with the string's own
// length.
std::string text(const tarvo::basic_string<char>& s) { return std::string(s.raw_data() ? s.raw_data() : "", s.length().v()); }

TEST_F(RegistryTest, ValuesMadeByStaticInitialisersOfOtherFilesAreRight) {
  EXPECT_EQ(kEarlyInteger.domainID(), 4);
  EXPECT_EQ(kEarlyInteger.getInteger(), 7);
  EXPECT_TRUE(kEarlyMax.isDelete());
  EXPECT_EQ(D_Integers::instance().id(), 4);
}

TEST_F(RegistryTest, GetByIdNamesTheStandardDomainsAndNothingElse) {
  DomainRegistrar& registrar = DomainRegistrar::instance();
  EXPECT_EQ(registrar.getByID(1), &D_NIL::instance());
  EXPECT_STREQ(registrar.getByID(1)->Name(), "NIL");
  EXPECT_EQ(registrar.getByID(2), &D_TRUE::instance());
  EXPECT_EQ(registrar.getByID(3), &D_FALSE::instance());
  EXPECT_EQ(registrar.getByID(4), &D_Integers::instance());
  EXPECT_STREQ(registrar.getByID(4)->Name(), "INTEGER");
  EXPECT_EQ(registrar.getByID(1023), &D_MAX::instance());
  EXPECT_EQ(D_MAX::instance().id(), 1023);
  // These numbers lie inside the table but have no domain. Such a gap gives null without an error
  // pending, unlike the numbers outside the table in the next test.
  for (DomainID unassigned : {19, 500, 1022}) {
    EXPECT_EQ(registrar.getByID(unassigned), nullptr) << unassigned;
    EXPECT_FALSE(FlagStack::instance().m_errorPending);
  }
}

TEST_F(RegistryTest, NumbersOutsideTheTableAreAssertions) {
  for (DomainID bad : {0, 1024, -1}) {
    // Each round starts from a clear state, so the error and the log text checked below belong to
    // this number and not to the one before.
    clearErrorState();
    {
      FlagStack::FlagStackGuard scope;
      EXPECT_EQ(DomainRegistrar::instance().getByID(bad), nullptr);
    }
    EXPECT_TRUE(ErrorStack::instance().hasError(CError::AssertFailed));
    EXPECT_NE(logText().find("ASSERT_FAILED: domain id " + std::to_string(bad) + " is not valid\n"),
              std::string::npos)
        << logText();
  }
}

TEST_F(RegistryTest, SingletonsAreOneObjectEach) {
  EXPECT_EQ(&D_NIL::instance(), &D_NIL::instance());
  EXPECT_EQ(D_NIL::instance().id(), 1);
}

TEST_F(RegistryTest, DataLessValues) {
  const RTElement nil;
  // A default-constructed element is the NIL value, which other tests use as "no value".
  EXPECT_TRUE(nil.isNil());
  EXPECT_FALSE(nil.isTrue() || nil.isFalse() || nil.isDelete());
  struct Case {
    RTElement value;
    const char* name;
    const char* rendering;
  };
  const std::vector<Case> cases = {{RTElement(), "NIL", "%%NIL"},
                                   {RTElement::True(), "TRUE", "%%TRUE"},
                                   {RTElement::False(), "FALSE", "%%FALSE"},
                                   {RTElement::Max(), "MAX", "%%MAX"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(c.value.getDomain()->Name(), c.name);
    EXPECT_EQ(text(c.value.Visualize(false)), c.rendering);
    EXPECT_EQ(text(c.value.Visualize(true)), c.rendering);  // the flag changes nothing
    // A copy must equal its source, and no value may sort before itself, as a strict ordering
    // requires.
    EXPECT_TRUE(c.value == RTElement(c.value));
    EXPECT_FALSE(c.value < c.value);
  }
  EXPECT_TRUE(RTElement::True() == RTElement::True());
  EXPECT_FALSE(RTElement::True() == RTElement::False());
  // Order follows the domain numbers, TRUE being 2 and FALSE 3, so TRUE sorts first, the reverse
  // of C++ bool.
  EXPECT_TRUE(RTElement::True() < RTElement::False());
  std::ostringstream out;
  out << RTElement::Max();
  EXPECT_EQ(out.str(), "%%MAX");
}

TEST_F(RegistryTest, ValuesSortByDomainNumberFirst) {
  const std::vector<RTElement> ascending = {RTElement(), RTElement::True(), RTElement::False(),
                                            Create::NewInteger(-9223372036854775807LL - 1),
                                            Create::NewInteger(9223372036854775807LL), RTElement::Max()};
  // All 36 ordered pairs are compared, i == j included, so the order is checked in both
  // directions. The largest integer still sorts below MAX because domain 4 comes before 1023,
  // whatever the number held.
  for (size_t i = 0; i < ascending.size(); ++i)
    for (size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
}

// Records every symbol entered; the named constants carry no location, flag 0 and NIL.
class RecordingSymbols : public ISymbolTableInterface {
 public:
  void enterSymbol(const tarvo::basic_string<char>& name, const SourceLocation& location, int flag,
                   const RTElement& value) override {
    // The name is recorded before the early return below, so built-in functions count towards the
    // total and keep their position.
    names.push_back(text(name));
    if (name.length().v() > 0 && name.raw_data()[0] == '_') return;  // a built-in function
    // Once false the flag stays false, so a single wrong constant among many is still seen at the
    // end.
    plainAsExpected = plainAsExpected && std::string(location.ErrPrefix()) == "<NO LOCATION>" && flag == 0 &&
                      value.isNil();
  }
  std::vector<std::string> names;
  bool plainAsExpected = true;
};

// In a child outside test mode (reading the mode unset would abort).
[[noreturn]] void enterAllSymbols() {
  EvaluationRegime::TestMode(0);
  RecordingSymbols symbols;
  DomainRegistrar::instance().SetupSymbolTable(symbols);
  const std::vector<std::string>& n = symbols.names;
  // The size is tested before any index is used. Of the 184 names, 0 to 2 are constants, 3 to 182
  // are the slots from the first to the last built-in checked here, and 183 is MAX, entered last
  // despite the gaps in the numbering.
  const bool ok = symbols.plainAsExpected && n.size() == 184 && n[0] == "NIL" && n[1] == "TRUE" &&
                  n[2] == "FALSE" && n[3] == "_abort" && n[182] == "_crypto_secp256k1_verify" && n[183] == "MAX";
  // The exit code is the only result handed to the parent. _exit skips static destructors and exit
  // handlers, which the child has no need to run.
  _exit(ok ? 0 : 1);
}

TEST_F(RegistryTest, SymbolTableSetUpEntersTheNamesByNumberMaxLast) {
  // This style runs the binary afresh for the child, so the mode set there cannot reach the other
  // tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(enterAllSymbols(), ::testing::ExitedWithCode(0), "");
}

TEST_F(RegistryTest, IterationSlicingAndMapDefaults) {
  const RTElement five = Create::NewInteger(5LL);
  int calls = 0;
  // A value that is no container is visited once, as itself. The counter is needed because the
  // check inside the callback would pass unnoticed if it were not called.
  D_Integers::instance().Map(tarvo::function<void(const RTElement&)>([&](const RTElement& v) {
                               ++calls;
                               EXPECT_TRUE(v == five);
                             }),
                             five);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(D_Integers::instance().getJSONType(five), 0);
  EXPECT_FALSE(D_Integers::instance().supportsSlice());
}

}  // namespace
