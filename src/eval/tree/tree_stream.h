#pragma once
// The stream form of code trees, for the code writer and reader and the hasher. A node
// handle is a pointer record (s_core.h) whose PtrType is the node's kind; its PtrObject
// holds, under the flat Contents, Root and Sub groups:
//   Kind      FIXED4, 1 to 55, equal to PtrType
//   Location  the node's source location (source_location_stream.h)
//   Member[i] the class's fields in declaration order
// The hasher feeds the kind (4 bytes), the Location level's digest and the fields; a node
// repeated anywhere feeds its first digest, so sharing never changes a hash. Each node
// reached through a handle is told its digest (reportHash).
//
// A frame definition is a pointer record with PtrType 0 whose object holds Member[0], its
// symbol vector; each symbol is an object of Member[0..4]: name, parentSlot, secondIndex,
// isGlobal, isOwnSlot. docs/unit_format.md.
//
// The reader makes each node through the kind table of its configuration from the
// streamer's allocator, with zero fields, and refuses a Kind that differs from PtrType
// ("Node kind K differs from its pointer type T"): a node never holds another class's kind.

#include <type_traits>

#include "eval/data_element_stream.h"
#include "eval/lambda_context.h"
#include "eval/tree/binding.h"
#include "eval/tree/choice.h"
#include "eval/tree/constructors.h"
#include "eval/tree/expressions.h"
#include "eval/tree/functional.h"
#include "eval/tree/grab.h"
#include "eval/tree/interruptions.h"
#include "eval/tree/iteration.h"
#include "eval/tree/lambda.h"
#include "eval/tree/node.h"
#include "eval/tree/reduction.h"
#include "eval/tree/reference.h"
#include "eval/tree/sequence.h"
#include "eval/tree/sets.h"
#include "eval/tree/transactions.h"
#include "general/member_pack.h"
#include "general/serialization/s_container_stream.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_selector.h"
#include "general/serialization/s_streamer.h"
#include "general/serialization/s_string_stream.h"
#include "general/source_location_stream.h"

template <>
struct StreamEnumLimits<EvalNode::Kind> {
  static constexpr uint64_t kMin = EvalNode::kFirstKind;
  static constexpr uint64_t kMax = EvalNode::kLastKind;
};
template <>
struct StreamEnumLimits<TUnaryOpKind> {
  static constexpr uint64_t kMin = 0;
  static constexpr uint64_t kMax = 1;
};
template <>
struct StreamEnumLimits<TBinaryOpKind> {
  static constexpr uint64_t kMin = 0;
  static constexpr uint64_t kMax = 11;
};

// The node family of the kind tables: searched by kind.
struct EvalNodeFamily {
  using Base = EvalNode;
  using Arg = int;
  using Key = int;
  static Key keyOf(const Arg& kind) { return kind; }
  static Arg argOf(const Base& node) { return node.kind(); }
  template <typename X>
  static Key classKey() {
    return X::kKind;
  }
};

#define TARVO_NODE_CLASS_NAME(number, name) , EN_##name
template <typename S>
using EvalNodeSelector = SerializationProxySelector<S, EvalNodeFamily TARVO_NODE_KINDS(TARVO_NODE_CLASS_NAME)>;
#undef TARVO_NODE_CLASS_NAME

template <>
struct PtrTypeTraits<EvalNode> : PtrTypeThroughSelector<EvalNodeFamily, EvalNodeSelector> {};

template <typename X>
concept EvalNodeClass = std::is_base_of_v<EvalNode, X> && !std::is_same_v<X, EvalNode> && requires { X::kKind; };

namespace tree_stream_detail {

// The level with its entry barriers, as locations open theirs.
using source_location_stream_detail::inLevel;

template <typename S>
[[gnu::cold, gnu::noinline]] void refuseKind(S& streamer, int stored, int created) {
  streamer.core().streamingFailed("Node kind ", stored, " differs from its pointer type ", created);
}

// Kind and Location under the flat Root.
template <typename X, typename S, typename V>
void streamRoot(S& streamer, V& node) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(102);
  PushGuard<S> root(streamer, kw::get(kw::Root), true);
  TARVO_BARRIER(104);
  if constexpr (S::kReading) {
    EvalNode::Kind stored = X::kKind;
    streamer.template process<EvalNode::Kind>(stored, kw::get(kw::Kind), false);
    TARVO_BARRIER(108);
    if (stored != X::kKind) [[unlikely]]
      return refuseKind(streamer, stored, X::kKind);
  } else {
    const EvalNode::Kind kind = node.m_kind;
    streamer.template process<EvalNode::Kind>(kind, kw::get(kw::Kind), false);
    TARVO_BARRIER(114);
  }
  streamer.template process<SourceLocation>(node.m_location, kw::get(kw::Location), false);
}

template <typename S, typename V, size_t... I>
void streamFields(S& streamer, V& node, std::index_sequence<I...>) {
  FlagStack::FlagStackGuard scope;
  bool ok = true;
  auto one = [&](auto& field, int index) {
    if (!ok) return;
    using F = std::remove_cvref_t<decltype(field)>;
    streamer.template process<F>(field, member_pack_detail::memberKeyword(index), false);
    ok = !FlagStack::instance().m_errorPending;
  };
  (one(node.template field<I>(), static_cast<int>(I)), ...);
}

}  // namespace tree_stream_detail

// A node handle's object: the class's record, chosen by the stored kind under Contents.
template <typename S>
struct StreamerTraits<EvalNode, S, void> {
  template <typename V>
  static void ProcessStream(S& streamer, V& node, const Keyword& keyword, bool flat) {
    tree_stream_detail::inLevel(streamer, keyword, flat, [&] {
      EvalNodeSelector<S>::process(node.kind(), streamer, node, kw::get(kw::Contents), true);
    });
  }
};

// A node class's record: Root (Kind, Location), then Sub with its fields.
template <typename X, typename S>
struct StreamerTraits<X, S, std::enable_if_t<EvalNodeClass<X>>> {
  template <typename V>
  static void ProcessStream(S& streamer, V& node, const Keyword& keyword, bool flat) {
    tree_stream_detail::inLevel(streamer, keyword, flat, [&] {
      tree_stream_detail::streamRoot<X>(streamer, node);
      TARVO_BARRIER(152);
      PushGuard<S> sub(streamer, kw::get(kw::Sub), true);
      TARVO_BARRIER(154);
      tree_stream_detail::streamFields(streamer, node, std::make_index_sequence<X::kFieldCount>());
    });
  }
};

template <typename S>
struct StreamerTraits<LambdaContextDef::SymbolDef, S, void> {
  template <typename V>
  static void ProcessStream(S& streamer, V& symbol, const Keyword& keyword, bool flat) {
    tree_stream_detail::inLevel(streamer, keyword, flat, [&] {
      using member_pack_detail::memberKeyword;
      streamer.template process<tarvo::basic_string<char>>(symbol.name, memberKeyword(0), false);
      TARVO_BARRIER(167);
      streamer.template process<int>(symbol.parentSlot, memberKeyword(1), false);
      TARVO_BARRIER(169);
      streamer.template process<int>(symbol.secondIndex, memberKeyword(2), false);
      TARVO_BARRIER(171);
      streamer.template process<bool>(symbol.isGlobal, memberKeyword(3), false);
      TARVO_BARRIER(173);
      streamer.template process<bool>(symbol.isOwnSlot, memberKeyword(4), false);
    });
  }
};

template <typename S>
struct StreamerTraits<LambdaContextDef, S, void> {
  template <typename V>
  static void ProcessStream(S& streamer, V& definition, const Keyword& keyword, bool flat) {
    tree_stream_detail::inLevel(streamer, keyword, flat, [&] {
      streamer.template process<tarvo::vector<LambdaContextDef::SymbolDef>>(
          definition.symbols, member_pack_detail::memberKeyword(0), false);
    });
  }
};
