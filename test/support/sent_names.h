#pragma once
// Names a user may send where a message shows what was sent (a transaction, limit parameter
// or hash type name), each with the form the message gives it: quoted, cut at 64 bytes,
// every byte outside printable ASCII and every quote or backslash escaped.
#include <string>
#include <vector>

struct SentName {
  const char* what;
  std::string name, shown;
};

// plain is the first case's name, an ordinary identifier no packet or table knows.
inline std::vector<SentName> sentNames(const std::string& plain) {
  const std::string seventy = std::string(66, 'n') + "tail";
  return {
      {"plain", plain, "\"" + plain + "\""},
      {"70 characters", seventy, "\"" + seventy.substr(0, 64) + "\"..."},
      {"control bytes", "a\x01" "b\nc\x1B\x7F", "\"a\\x01b\\x0Ac\\x1B\\x7F\""},
      {"non-ASCII bytes", "gr\xC3\xB6\xC3\x9F" "e\xFF", "\"gr\\xC3\\xB6\\xC3\\x9Fe\\xFF\""},
      {"quote and backslash", "a\"b\\", "\"a\\\"b\\\\\""},
  };
}
