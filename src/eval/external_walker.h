#pragma once
// ExternalWalker: the traversal that exports a value to an outside tree form (JSON). Only
// dictionaries, strings, integers, TRUE, FALSE and NIL can be exported; a dictionary is an
// array when its keys are exactly 0, 1, 2, ... in iteration order, an object when all keys
// are strings (an empty one follows its array mark). A subclass receives the pieces in
// order and builds the output.
//
// Every walk answers true when the value was walked completely and false when it holds
// something that cannot be exported (nothing is reported for that) or on an error (through
// the error stack). A dictionary that fails half-way leaves its node open: the subclass
// discards its output then. Nesting is bounded by tarvo::kMaxValueDepth: a dictionary
// deeper than that is the evaluation error "Value nesting exceeds the export limit of "
// + the bound + " levels", never a native stack overflow. The output holds a dictionary
// once per place that names it: inside a run each dictionary's entries are charged per
// place, so a value shared along 2^64 paths ends with the run's step error.

#include <cstdint>
#include <utility>

#include "eval/data_element.h"

class CallContext;

class ExternalWalker {
 public:
  virtual ~ExternalWalker() = default;

  // Start of a dictionary (isArray: exported as an array) and its end.
  virtual void createNode(bool isArray) = 0;
  virtual void flushNode() = 0;
  // A key (reducer) or a value (product) of each exportable kind.
  virtual void walkStringReducer(const RTElement& key) = 0;
  virtual void walkStringProduct(const RTElement& value) = 0;
  virtual void walkIntegerReducer(const RTElement& key) = 0;
  virtual void walkIntegerProduct(const RTElement& value) = 0;
  virtual void walkTrueReducer(const RTElement& key) = 0;
  virtual void walkTrueProduct(const RTElement& value) = 0;
  virtual void walkFalseReducer(const RTElement& key) = 0;
  virtual void walkFalseProduct(const RTElement& value) = 0;
  virtual void walkNilReducer(const RTElement& key) = 0;
  virtual void walkNilProduct(const RTElement& value) = 0;

  // Any exportable value; the same as walkProduct.
  bool walkAroundAll(const RTElement& value) { return walkProduct(value); }
  // A value that must be an immutable dictionary; false for anything else.
  bool walkAroundCont(const RTElement& value);
  // A value in value position: a dictionary is walked, a scalar visited; false otherwise.
  bool walkProduct(const RTElement& value);
  // A value in key position: a scalar visited; false for anything else.
  bool walkReducer(const RTElement& key);
  // An immutable dictionary: classified, then createNode, its entries, flushNode.
  bool walkDict(const RTElement& dictionary);
  // (is array, valid) of a dictionary. An empty dictionary follows its domain's JSON type:
  // 1 array, 2 object, anything else "INVALID JSON TYPE" (an error, not valid).
  std::pair<bool, bool> checkDictOrArray(const RTElement& dictionary);

 private:
  struct Walk;
  struct Scalar {
    Domain& (*domain)();
    void (ExternalWalker::*reducer)(const RTElement&);
    void (ExternalWalker::*product)(const RTElement&);
  };
  static const Scalar* scalarOf(const RTElement& value);
  bool walkProductAt(Walk& walk, const RTElement& value, int depth);
  bool walkScalarProduct(const RTElement& value);
  bool walkDictAt(Walk& walk, const RTElement& dictionary, int depth);
  std::pair<bool, bool> classify(Walk& walk, const RTElement& dictionary);
};
