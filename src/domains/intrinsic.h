#pragma once
// The data-less domains NIL (1), TRUE (2), FALSE (3) and MAX (1023): one value each, no
// record. NIL is the default value and every failure value; MAX sorts after every other
// value and marks deletion. Before a packet's first evaluation each stores its value under
// its global ("::NIL", ...) and, for a compiler's symbol table, enters its name.

#include "domains/domain.h"

namespace intrinsic_detail {

// What distinguishes the four: name, rendering, global and symbol.
struct Texts {
  const char* name;
  const char* rendering;
  const char* global;
};

inline constexpr Texts kNil{"NIL", "%%NIL", "::NIL"};
inline constexpr Texts kTrue{"TRUE", "%%TRUE", "::TRUE"};
inline constexpr Texts kFalse{"FALSE", "%%FALSE", "::FALSE"};
inline constexpr Texts kMax{"MAX", "%%MAX", "::MAX"};

// Rendering, set-up and symbol entry of a data-less domain.
class Base : public DomainIntrinsic {
 public:
  tarvo::basic_string<char> Visualize(const RTElement& value, bool asCode) override;
  // Stores the domain's value under its global in the context's packet.
  void SetupReductionTable(EvalContext& context) override;
  // Enters the name with an empty location, 0 and NIL (all four pass NIL).
  void SetupSymbolTable(ISymbolTableInterface& table) override;

 protected:
  explicit Base(const Texts& texts) : m_texts(texts) {}
  const Texts& m_texts;
};

}  // namespace intrinsic_detail

class D_NIL final : public intrinsic_detail::Base, public DomainDecl<D_NIL> {
 public:
  D_NIL() : Base(intrinsic_detail::kNil) {}
  const char* Name() const override { return "NIL"; }
};

class D_TRUE final : public intrinsic_detail::Base, public DomainDecl<D_TRUE> {
 public:
  D_TRUE() : Base(intrinsic_detail::kTrue) {}
  const char* Name() const override { return "TRUE"; }
};

class D_FALSE final : public intrinsic_detail::Base, public DomainDecl<D_FALSE> {
 public:
  D_FALSE() : Base(intrinsic_detail::kFalse) {}
  const char* Name() const override { return "FALSE"; }
};

class D_MAX final : public intrinsic_detail::Base, public DomainDecl<D_MAX> {
 public:
  D_MAX() : Base(intrinsic_detail::kMax) {}
  const char* Name() const override { return "MAX"; }
};
