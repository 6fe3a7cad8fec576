// Path normalisation and derivation of hostile path texts: the first byte splits the input
// into a path and a reference.
#include <cstddef>
#include <cstdint>
#include <string>

#include "general/containers/file_system_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string s(reinterpret_cast<const char*>(data + 1), size - 1);
  if (s.find('\0') != std::string::npos) return 0;
  size_t cut = data[0] < s.size() ? data[0] : s.size();
  tarvo::allocator alloc;
  FileSystemPathA path, ref;
  path.normalize(FileSystemPathA::String(s.substr(0, cut), alloc), data[0] & 1);
  ref.normalize(FileSystemPathA::String(s.substr(cut), alloc), false);
  FileSystemPathA::String out;
  path.getAbsolute(ref, out);
  FileSystemPathA again;
  again.normalize(path.asString(), false);
  if (ErrorStack::instance().hasError()) __builtin_trap();
  return 0;
}
