#pragma once
// Test support: the item tree of a stream as compact text, by the schema-less reader.
// Objects are "name{...}", integers "name=value", blocks "name[length]"; an indexed
// keyword is "name#index". trace() gives the whole stream, topTrace() the Top field only.

#include <string>
#include <vector>

#include "general/containers/tarvo_istream_memory.h"
#include "general/serialization/s_core_safebinary.h"

namespace stream_test {

class TraceRecorder : public GenericStreamReader::IGenericReaderCallback {
 public:
  std::string m_text;

  void push(const Keyword& keyword, unsigned long) override { m_text += name(keyword) + "{"; }
  void pop() override {
    if (!m_text.empty() && m_text.back() == ' ') m_text.pop_back();
    m_text += "} ";
  }
  void string(const Keyword& keyword, unsigned long length, const char*) override {
    m_text += name(keyword) + "\"" + std::to_string(length) + "\" ";
  }
  void binary(const Keyword& keyword, unsigned long length, const unsigned char*) override {
    m_text += name(keyword) + "[" + std::to_string(length) + "] ";
  }
  void integer(const Keyword& keyword, unsigned long value) override {
    m_text += name(keyword) + "=" + std::to_string(value) + " ";
  }

 private:
  static std::string name(const Keyword& keyword) {
    std::string text(keyword.m_name.raw_data() == nullptr ? "" : keyword.m_name.raw_data(),
                     keyword.m_name.length().v());
    if (keyword.m_indexed) text += "#" + std::to_string(keyword.m_index);
    return text;
  }
};

inline std::string trace(const std::vector<uint8_t>& stream) {
  tarvo::istream_memory<unsigned char> in(stream.data(), tarvo::int_e<unsigned int>(stream.size()),
                                          tarvo::allocator());
  TraceRecorder recorder;
  GenericStreamReader(in, recorder).run();
  return recorder.m_text;
}

// The Top field's item tree, without a trailing blank.
inline std::string topTrace(const std::vector<uint8_t>& stream) {
  std::string all = trace(stream);
  size_t at = all.find("Top");
  if (at == std::string::npos) return all;
  std::string top = all.substr(at);
  // Drop the root's closing brace.
  while (!top.empty() && (top.back() == ' ' || top.back() == '}')) top.pop_back();
  size_t open = 0, close = 0;
  for (char c : top) open += c == '{', close += c == '}';
  while (close < open) top += '}', ++close;
  return top;
}

}  // namespace stream_test
