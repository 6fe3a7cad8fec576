#pragma once
// GlobalCompilerState: what a compiler embedding the engine shares with it. The engine
// only reads whether built-in collections marked dangerous go into symbol tables, and
// never sets it.

class GlobalCompilerState {
 public:
  static GlobalCompilerState& instance() {
    static GlobalCompilerState state;
    return state;
  }

  bool allowDangerousCollections = false;
};
