// Memory, file and standard-input streams: page boundaries, getline, state bits, seeks,
// files, and what each can tell of the bytes it still holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "general/containers/tarvo_istream_cin.h"
#include "general/containers/tarvo_istream_file.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/run_budget.h"
#include "general/serialization/s_binary_data.h"
#include "support/allocator_scope.h"
#include "support/error_state.h"
#include "support/inspecting_allocator.h"
#include "support/recording_allocator.h"

namespace {

using SizeT = tarvo::int_e<unsigned int>;
using ByteStream = tarvo::istream_memory<unsigned char>;
using CharStream = tarvo::istream_memory<char>;
using FileStream = tarvo::istream_file<>;

// The i / 251 term keeps pages from repeating: i * 7 alone has a period of 256 bytes, so all
// 1024-byte pages would be equal and a mix-up between them would go unseen. With it, byte 0 is 0
// while byte 1024 is 7168 + 4, which is 4 modulo 256.
std::vector<unsigned char> pattern(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + i / 251);
  return v;
}

class IstreamMemoryTest : public ErrorStateTest {};

TEST_F(IstreamMemoryTest, EmptyStream) {
  ByteStream s(nullptr, SizeT(0u), tarvo::allocator());
  EXPECT_EQ(s.page_count(), SizeT(0u));
  unsigned char buf[5];
  EXPECT_TRUE(s.good());
  // Asking for zero elements must not touch the state, even on a stream that has nothing to give;
  // the end is noticed only by the peek below.
  s.getline(buf, SizeT(0u), '\n');
  EXPECT_TRUE(s.good()) << "n = 0 returns at once";
  // Looking at the end is enough to set eof, but it is not a failure, so fail stays clear.
  EXPECT_EQ(s.peek(), -1);
  EXPECT_TRUE(s.eof());
  EXPECT_FALSE(s.fail());
  EXPECT_EQ(s.get(), -1);
  s.read(buf, SizeT(5u));
  EXPECT_EQ(s.tellg(), SizeT(0u));
  EXPECT_EQ(logText(), "");
}

TEST_F(IstreamMemoryTest, PageBoundaries) {
  // One byte under a page, a full page, one byte over, and a last page that is partly filled: the
  // rounded-up division gives 1, 1, 2 and 3 pages.
  for (size_t n : {1023u, 1024u, 1025u, 3000u}) {
    SCOPED_TRACE(n);
    auto data = pattern(n);
    ByteStream s(data.data(), SizeT(unsigned(n)), tarvo::allocator());
    EXPECT_EQ(s.page_count(), SizeT(unsigned((n + 1023) / 1024)));
    std::vector<unsigned char> out(n);
    s.read(out.data(), SizeT(unsigned(n)));
    EXPECT_EQ(out, data);
    EXPECT_TRUE(s.good()) << "an exact read sets no bit";
    // Odd-sized reads across boundaries.
    s.seekg(SizeT(0u));
    std::vector<unsigned char> again;
    unsigned char chunk[333];
    // The loop is entered because the exact read above left eof clear, and it ends on the first
    // read that asks for more than is left. For 1023 bytes that is the fourth read: three take 999
    // bytes and the last gets 24.
    while (!s.eof()) {
      SizeT before = s.tellg();
      s.read(chunk, SizeT(333u));
      // The chunk may be filled only in part, so the move of tellg gives the number of bytes
      // delivered. Appending all 333 would add stale bytes from the read before.
      again.insert(again.end(), chunk, chunk + (s.tellg().v() - before.v()));
    }
    EXPECT_EQ(again, data);
  }
}

TEST_F(IstreamMemoryTest, ShortReadAtTheEndSetsEof) {
  auto data = pattern(20);
  ByteStream s(data.data(), SizeT(20u), tarvo::allocator());
  s.seekg(SizeT(17u));
  unsigned char buf[10] = {};
  s.read(buf, SizeT(10u));
  EXPECT_EQ(s.tellg(), SizeT(20u));
  EXPECT_TRUE(s.eof());
  // The read starts at 17, so bytes 17, 18 and 19 land in buf[0] to buf[2]; a short read still
  // delivers what there was.
  EXPECT_EQ(buf[2], data[19]);
}

TEST_F(IstreamMemoryTest, Getline) {
  const char text[] = "ab\ncd";
  CharStream s(text, SizeT(5u), tarvo::allocator());
  char buf[10] = {};
  // The delimiter is stored and counted: "ab\n" takes three elements and the position moves to 3.
  s.getline(buf, SizeT(10u), '\n');
  EXPECT_EQ(std::string(buf, 3), "ab\n");
  EXPECT_EQ(s.tellg(), SizeT(3u));
  EXPECT_TRUE(s.good());
  // The last line has no delimiter, so getline stops at the end of the content and sets eof, yet
  // "cd" is still delivered.
  s.getline(buf, SizeT(10u), '\n');
  EXPECT_EQ(std::string(buf, 2), "cd");
  EXPECT_TRUE(s.eof());

  CharStream t("abc", SizeT(3u), tarvo::allocator());
  // The limit counts stored characters, with no place kept back for a terminating zero: a limit of
  // 2 stores both 'a' and 'b'. Running into the limit sets no bit, and the next get goes on with
  // 'c'.
  t.getline(buf, SizeT(2u), '\n');
  EXPECT_EQ(std::string(buf, 2), "ab");
  EXPECT_TRUE(t.good());
  EXPECT_EQ(t.get(), 'c');

  // A line across a page boundary is stored whole.
  std::string big(1020, 'x');
  big += "yyyyyyyy\nz";
  CharStream u(big.data(), SizeT(unsigned(big.size())), tarvo::allocator());
  std::vector<char> line(2000);
  u.getline(line.data(), SizeT(2000u), '\n');
  EXPECT_EQ(u.tellg(), SizeT(1029u));
  EXPECT_EQ(std::string(line.data(), 1029), big.substr(0, 1029));
}

TEST_F(IstreamMemoryTest, HighBytesAreNotTheEnd) {
  const char text[] = "\xFF";
  // Where char is signed, 0xFF is -1, the same value that peek and get return at the end. The
  // stream must widen through unsigned char, or binary data would seem to stop at such a byte.
  CharStream c(text, SizeT(1u), tarvo::allocator());
  EXPECT_EQ(c.peek(), 255);
  EXPECT_EQ(c.get(), 255);
  EXPECT_EQ(c.get(), -1);
  const unsigned char bytes[] = {0xFF, 0x00};
  ByteStream b(bytes, SizeT(2u), tarvo::allocator());
  EXPECT_EQ(b.get(), 255);
  EXPECT_EQ(b.get(), 0);
}

TEST_F(IstreamMemoryTest, SeekLimitsAndStickyEof) {
  auto data = pattern(10);
  ByteStream s(data.data(), SizeT(10u), tarvo::allocator());
  // The position just past the last byte is a legal target, and seeking there logs nothing.
  s.seekg(SizeT(10u));
  EXPECT_EQ(s.tellg(), SizeT(10u));
  EXPECT_EQ(logText(), "");
  // One further is refused with an error, and the position stays where it was.
  s.seekg(SizeT(11u));
  EXPECT_EQ(s.tellg(), SizeT(10u));
  EXPECT_EQ(logText(), "EVAL_ERROR: (tarvo_istream_impl:172): Seek out of range\n");
  // The error has to go first, because a seek made while one is pending does nothing, as the end
  // of this test shows.
  clearErrorState();
  EXPECT_EQ(s.get(), -1);
  s.seekg(SizeT(0u));
  unsigned char buf[10];
  // The eof bit set by the get above is still on here, so reads must go by position and not refuse
  // because of the bit.
  s.read(buf, SizeT(10u));
  EXPECT_EQ(buf[9], data[9]) << "read after a seek back delivers the content again";
  EXPECT_TRUE(s.eof()) << "no operation clears a bit";
  // The barrier: a seek while an error is pending changes nothing.
  ErrorStack::instance().signalError<CEvalError>("t", 1, "earlier");
  s.seekg(SizeT(3u));
  EXPECT_EQ(s.tellg(), SizeT(10u));
}

TEST_F(IstreamMemoryTest, WriteOnce) {
  ByteStream s{tarvo::allocator()};
  const unsigned char bytes[] = {1, 2, 3};
  // An empty write does not use up the one write the stream allows, so the three-byte write that
  // follows is still accepted.
  s.write(bytes, SizeT(0u));
  EXPECT_EQ(s.size(), SizeT(0u));
  s.write(bytes, SizeT(3u));
  EXPECT_EQ(s.size(), SizeT(3u));
  EXPECT_EQ(logText(), "");
  // The refused write leaves both the size and the bytes as they were.
  s.write(bytes, SizeT(1u));
  EXPECT_EQ(logText(), "EVAL_ERROR: Cannot write to initialized istream_memory\n");
  EXPECT_EQ(s.size(), SizeT(3u));
  EXPECT_EQ(s.get(), 1);
}

TEST_F(IstreamMemoryTest, FailedPageAllocationLeavesAnEmptyFailedStream) {
  RecordingAllocator* recording = new RecordingAllocator();
  tarvo::allocator keep(recording);
  auto data = pattern(3000);
  recording->m_refuse = true;
  {
    // The flag raised by the failed allocation is examined inside this guard's scope, while the
    // stream is still alive.
    FlagStack::FlagStackGuard scope;
    ByteStream s(data.data(), SizeT(3000u), keep);
    EXPECT_TRUE(FlagStack::instance().top());
    EXPECT_TRUE(s.fail());
    EXPECT_EQ(s.size(), SizeT(0u));
    EXPECT_EQ(s.get(), -1);
  }
  clearErrorState();
  // The allocator serves requests again, so the pending error alone accounts for the failure of
  // the next stream.
  recording->m_refuse = false;
  ErrorStack::instance().signalError<CEvalError>("t", 1, "earlier");
  ByteStream pending(data.data(), SizeT(3000u), keep);
  EXPECT_TRUE(pending.fail());
  EXPECT_EQ(pending.size(), SizeT(0u)) << "never a stream with unfilled pages";
  clearErrorState();
  // Clearing the error state does not revive the stream: it was built without content and stays at
  // its end.
  EXPECT_EQ(pending.get(), -1);
}

// The copy may hold key bytes: every page comes back to its allocator as zeros.
TEST_F(IstreamMemoryTest, PagesAreWipedBeforeRelease) {
  InspectingAllocator* inspector = new InspectingAllocator();
  tarvo::allocator keep(inspector);
  auto data = pattern(1500);
  for (auto& b : data) b |= 1;  // no zero byte, so a page left as it was shows
  std::vector<void*> pages;
  {
    ByteStream s(data.data(), SizeT(1500u), keep);
    ASSERT_TRUE(s.good());
    ASSERT_EQ(s.page_count(), SizeT(2u));
    // The page addresses are noted while the stream is alive, since its blocks leave the live list
    // on release. Blocks of other sizes are not pages and are passed over.
    for (const auto& [block, size] : inspector->m_live)
      if (size == 1024) pages.push_back(block);
  }
  ASSERT_EQ(pages.size(), 2u);
  // The whole 1024 bytes are compared, so the second page must be zero in its unused tail too,
  // although only 476 of its bytes held data.
  for (void* page : pages) EXPECT_EQ(inspector->freedBytes(page), std::string(1024, '\0'));
  EXPECT_TRUE(inspector->m_live.empty());
}

TEST_F(IstreamMemoryTest, FeedsTheVarnumReader) {
  const unsigned char bytes[] = {0x05};
  ByteStream s(bytes, SizeT(1u), tarvo::allocator());
  uint32_t value = 0;
  // The single byte 0x05 decodes to 5 and uses up the stream, so the second call finds nothing to
  // read and reports false.
  EXPECT_TRUE(load_varnum<uint32_t>(s, value, 0xFFFFFFFFu));
  EXPECT_EQ(value, 5u);
  EXPECT_FALSE(load_varnum<uint32_t>(s, value, 0xFFFFFFFFu)) << "the end is a stream failure";
}

// A paying stream charges the run in progress as its read position passes what was paid, a
// stretch ahead: every way of reading pays, a reader that stops early pays for what it
// reached, and a charge the run cannot pay fails the stream with the step error.
TEST_F(IstreamMemoryTest, APayingStreamChargesWhatTheReadingReaches) {
  // 64 KiB is sixteen whole stretches of 4096 bytes, so payment for the full input ends exactly at
  // its end.
  const std::vector<unsigned char> data = pattern(64 << 10);
  EvaluationLimits& limits = EvaluationLimits::instance();
  // The limits are shared through a singleton, so the budget is kept here and put back once the
  // small one has been tried.
  const uint64_t budget = limits.budget();
  constexpr uint64_t kWork = 4, kStretch = 4096;
  // Steps charged after reading up to `to` by way of `read`, from a fresh paying stream.
  auto stepsTo = [&](uint32_t to, const std::function<void(ByteStream&, uint32_t)>& read) {
    ByteStream s(data.data(), SizeT(uint32_t(data.size())), tarvo::allocator());
    // The run must be open before the stream starts to pay. Its cost is the drop from the budget
    // to what remains, taken while the run still exists.
    const EvaluationRun run;
    s.payAsRead(kWork);
    read(s, to);
    EXPECT_EQ(s.tellg().v(), to);
    return limits.budget() - limits.remaining();
  };
  const struct {
    const char* how;
    std::function<void(ByteStream&, uint32_t)> read;
  } ways[] = {
      {"read", [](ByteStream& s, uint32_t to) { std::vector<unsigned char> b(to); s.read(b.data(), SizeT(to)); }},
      {"get", [](ByteStream& s, uint32_t to) { for (uint32_t i = 0; i < to; ++i) s.get(); }},
      {"commit", [](ByteStream& s, uint32_t to) { for (uint32_t n = 0; n < to; n += 100) s.commit(std::min(100u, to - n)); }},
      {"seekg", [](ByteStream& s, uint32_t to) { s.seekg(SizeT(to)); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    // Being asked to pay costs nothing in itself; the first charge comes with the first byte
    // reached.
    EXPECT_EQ(stepsTo(0, way.read), 0u);
    // One byte pays for the stretch it opens; the whole input for itself alone.
    EXPECT_EQ(stepsTo(1, way.read), kStretch * kWork / tarvo::kWorkBytesPerStep);
    EXPECT_EQ(stepsTo(uint32_t(data.size()), way.read), data.size() * kWork / tarvo::kWorkBytesPerStep);
  }
  // Read twice (a seek back), paid once; and a stream that was not asked to pay is free.
  EXPECT_EQ(stepsTo(uint32_t(data.size()),
                    [](ByteStream& s, uint32_t to) {
                      s.seekg(SizeT(to));
                      // Going back does not lower the mark up to which the stream has paid, so the
                      // second pass over the same bytes adds no charge.
                      s.seekg(SizeT(0u));
                      s.seekg(SizeT(to));
                    }),
            data.size() * kWork / tarvo::kWorkBytesPerStep);
  {
    ByteStream s(data.data(), SizeT(uint32_t(data.size())), tarvo::allocator());
    const EvaluationRun run;
    s.seekg(SizeT(uint32_t(data.size())));
    EXPECT_EQ(limits.budget() - limits.remaining(), 0u);
  }
  // A budget short of the whole input: the read stops failed with the step error.
  limits.setForTesting(limits.maxDepth(), 1000);
  {
    ByteStream s(data.data(), SizeT(uint32_t(data.size())), tarvo::allocator());
    const EvaluationRun run;
    s.payAsRead(kWork);
    // The check of good() ends the loop at the first get whose charge cannot be paid.
    for (uint32_t i = 0; i < data.size() && s.good(); ++i) s.get();
    EXPECT_TRUE(s.fail());
    // At 4 units of work per byte, 1000 steps cover 1000 * kWorkBytesPerStep / 4 bytes. One more
    // stretch is allowed as slack because charges are made a stretch at a time.
    EXPECT_LT(s.tellg().v(), 1000 * tarvo::kWorkBytesPerStep / kWork + kStretch);
  }
  limits.setForTesting(limits.maxDepth(), budget);
  EXPECT_TRUE(FlagStack::instance().m_errorPending);
  EXPECT_NE(logText().find("Evaluation step limit exceeded"), std::string::npos) << logText();
}

// ---- file stream ------------------------------------------------------------------------------

class IstreamFileTest : public ErrorStateTest {
 protected:
  // Makes a temporary file with the given bytes and returns its path. The name is a writable array
  // because mkstemp fills in the X's in place. The file is closed before a stream opens it, and
  // its path is noted so that TearDown can delete it.
  std::string write(const std::vector<unsigned char>& data) {
    char name[] = "/tmp/tarvo_istream_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    if (!data.empty()) {
      // The leading :: is needed: inside the class, plain write would find this method instead of
      // the system call.
      EXPECT_EQ(::write(fd, data.data(), data.size()), ssize_t(data.size()));
    }
    close(fd);
    m_paths.push_back(name);
    return name;
  }
  void TearDown() override {
    for (auto& p : m_paths) std::remove(p.c_str());
    // The override hides the base class's cleanup, so it has to be called by hand.
    ErrorStateTest::TearDown();
  }
  std::vector<std::string> m_paths;
};

TEST_F(IstreamFileTest, EmptyFile) {
  std::string path = write({});
  FileStream s(path.c_str(), tarvo::allocator());
  EXPECT_TRUE(s.good());
  EXPECT_EQ(s.get(), -1);
  EXPECT_TRUE(s.eof());
  unsigned char buf[4];
  s.read(buf, SizeT(4u));
  EXPECT_EQ(s.tellg(), SizeT(0u));
  s.seekg(SizeT(0u));
  EXPECT_EQ(logText(), "");
  s.seekg(SizeT(1u));
  EXPECT_EQ(logText(), "EVAL_ERROR: (tarvo_istream_impl:172): Seek out of range\n");
  // Both zero and one are accepted, as a page may have been taken just to find out that the file
  // is empty.
  EXPECT_LE(s.page_count(), SizeT(1u));
}

TEST_F(IstreamFileTest, PagesAreWipedBeforeRelease) {
  auto data = pattern(1500);
  for (auto& b : data) b |= 1;  // no zero byte, so a page left as it was shows
  std::string path = write(data);
  InspectingAllocator* inspector = new InspectingAllocator();
  tarvo::allocator keep(inspector);
  std::vector<void*> pages;
  {
    FileStream s(path.c_str(), keep);
    std::vector<unsigned char> out(1500);
    // File pages are filled as reading reaches them, so the whole content is read before the pages
    // are counted.
    s.read(out.data(), SizeT(1500u));
    ASSERT_EQ(s.page_count(), SizeT(2u));
    for (const auto& [block, size] : inspector->m_live)
      if (size == 1024) pages.push_back(block);
  }
  ASSERT_EQ(pages.size(), 2u);
  for (void* page : pages) EXPECT_EQ(inspector->freedBytes(page), std::string(1024, '\0'));
}

TEST_F(IstreamFileTest, File1500Bytes) {
  auto data = pattern(1500);
  std::string path = write(data);
  {
    FileStream s(path.c_str(), tarvo::allocator());
    std::vector<unsigned char> out(2000);
    s.read(out.data(), SizeT(2000u));
    EXPECT_EQ(s.tellg(), SizeT(1500u));
    EXPECT_TRUE(s.eof());
    EXPECT_FALSE(s.fail());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    // Each read at the end must find that nothing more comes without taking a fresh page;
    // otherwise polling a finished stream would grow its memory.
    for (int i = 0; i < 10; ++i) s.read(out.data(), SizeT(10u));
    EXPECT_EQ(s.page_count(), SizeT(2u)) << "no new page per read at the end";
    // After eof, a seek back reads like the memory stream.
    s.seekg(SizeT(0u));
    EXPECT_EQ(s.get(), data[0]);
    s.read(out.data(), SizeT(10u));
    // The get took byte 0, so the read starts at byte 1 and its ten bytes bring the position to
    // 11.
    EXPECT_EQ(out[0], data[1]);
    EXPECT_EQ(s.tellg(), SizeT(11u));
  }
  {
    FileStream s(path.c_str(), tarvo::allocator());
    // A seek has to load the bytes up to its target to know that the target exists. Reaching the
    // exact end this way loads all 1500 but leaves eof clear, since nothing was asked for beyond
    // it.
    s.seekg(SizeT(1500u));
    EXPECT_EQ(logText(), "");
    EXPECT_FALSE(s.eof());
    EXPECT_EQ(s.loaded(), SizeT(1500u));
    s.seekg(SizeT(1024u));
    // The 0xEE filler shows where the read stopped writing: 1500 - 1024 leaves 476 bytes, so
    // out[476] is the first element that must be untouched.
    std::vector<unsigned char> out(1000, 0xEE);
    s.read(out.data(), SizeT(1000u));
    EXPECT_EQ(s.tellg(), SizeT(1500u));
    EXPECT_TRUE(s.eof());
    EXPECT_TRUE(std::equal(data.begin() + 1024, data.end(), out.begin()));
    EXPECT_EQ(out[476], 0xEE) << "never bytes beyond those loaded";
    s.seekg(SizeT(1501u));
    EXPECT_NE(logText().find("Seek out of range"), std::string::npos);
  }
}

TEST_F(IstreamFileTest, GetlineAcrossAPage) {
  std::vector<unsigned char> data(1020, 'x');
  // As in the memory test, the line crosses the boundary at 1024 and its newline is at 1028. The
  // two z's then end the file at 1031 without a delimiter, which sets eof.
  for (char c : std::string("yyyyyyyy\nzz")) data.push_back(static_cast<unsigned char>(c));
  std::string path = write(data);
  FileStream s(path.c_str(), tarvo::allocator());
  std::vector<unsigned char> line(4000);
  s.getline(line.data(), SizeT(4000u), '\n');
  EXPECT_EQ(s.tellg(), SizeT(1029u));
  EXPECT_EQ(line[1028], '\n');
  EXPECT_TRUE(s.good());
  s.getline(line.data(), SizeT(4000u), '\n');
  EXPECT_EQ(s.tellg(), SizeT(1031u));
  EXPECT_TRUE(s.eof());
}

TEST_F(IstreamFileTest, MissingFile) {
  FileStream s("/nonexistent/tarvo/file.vorno", tarvo::allocator());
  EXPECT_EQ(logText(), "EVAL_ERROR: Failed to open file. fileName: /nonexistent/tarvo/file.vorno\n");
  EXPECT_TRUE(s.fail());
  EXPECT_FALSE(s.good());
  // With the open error cleared, the stream acts as an empty one: reading reports the end and
  // delivers nothing.
  clearErrorState();
  unsigned char buf[4];
  s.read(buf, SizeT(4u));
  EXPECT_TRUE(s.eof());
  EXPECT_EQ(s.get(), -1);
}

TEST_F(IstreamFileTest, ReadErrorIsAnErrorNotTheEnd) {
  // Reading a directory fails with EISDIR.
  FileStream s("/tmp", tarvo::allocator());
  // Opening the directory succeeds, so the error appears only with the first read.
  EXPECT_EQ(logText(), "");
  unsigned char buf[4];
  s.read(buf, SizeT(4u));
  EXPECT_TRUE(s.fail());
  // With eof left clear, a caller can tell content cut off by an error from content that is
  // complete.
  EXPECT_FALSE(s.eof());
  EXPECT_EQ(logText(), "EVAL_ERROR: (tarvo_istream_impl:311): Failed to read file\n");
}

TEST_F(IstreamFileTest, AvailableFromTheSizeOrByLoadingAhead) {
  auto data = pattern(1500);
  std::string path = write(data);
  {
    FileStream s(path.c_str(), tarvo::allocator());
    EXPECT_EQ(s.available(1u << 30), 1500u);
    EXPECT_EQ(s.loaded(), SizeT(0u)) << "a regular file answers from its size";
    std::vector<unsigned char> out(100);
    s.read(out.data(), SizeT(100u));
    // The argument is how much the caller needs to know of, not a cap: asking for 1 gives the full
    // 1400 left, while asking for 1 << 30 above gave just the 1500 there were.
    EXPECT_EQ(s.available(1), 1400u);
  }
  {
    // A pipe has no size: the stream loads up to what is asked, and no further.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // All bytes go in before anything reads them, which works because so few fit in the pipe's
    // buffer. Closing the write end then lets the reader meet the end instead of waiting for more.
    ASSERT_EQ(::write(ends[1], data.data(), data.size()), ssize_t(data.size()));
    close(ends[1]);
    // The stream opens by path, and /dev/fd gives the pipe's read end one.
    const std::string name = "/dev/fd/" + std::to_string(ends[0]);
    FileStream s(name.c_str(), tarvo::allocator());
    EXPECT_GE(s.available(10), 10u);
    EXPECT_LT(s.loaded(), SizeT(1500u));
    // Asking for more than the pipe holds loads it to the end, so the count is now exact.
    EXPECT_EQ(s.available(1u << 30), 1500u);
    std::vector<unsigned char> out(1500);
    s.read(out.data(), SizeT(1500u));
    EXPECT_EQ(out, data);
    close(ends[0]);
  }
  EXPECT_EQ(logText(), "");
}

TEST_F(IstreamFileTest, StandardInputReadsAheadAndGivesTheSameBytes) {
  auto data = pattern(5000);
  std::istringstream source(std::string(data.begin(), data.end()));
  // std::cin is given the test's own buffer for the time being; source has to outlive that loan.
  std::streambuf* saved = std::cin.rdbuf(source.rdbuf());
  {
    tarvo::cin_wrapper s;
    EXPECT_EQ(s.available(3000), 3000u);
    // The 3000 bytes loaded ahead have not been consumed, so reading still begins at the first
    // byte.
    EXPECT_EQ(s.peek(), data[0]);
    EXPECT_EQ(s.get(), data[0]);
    std::vector<unsigned char> out(10);
    s.read(out.data(), SizeT(10u));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 1));
    // One byte from get and ten from read are gone: 5000 - 11 = 4989.
    EXPECT_EQ(s.available(1u << 30), 4989u) << "exact once the end is met";
    std::vector<unsigned char> rest(4989);
    s.read(rest.data(), SizeT(4989u));
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + 11));
    EXPECT_EQ(s.tellg(), SizeT(5000u));
    EXPECT_EQ(s.available(1), 0u);
    EXPECT_EQ(s.get(), -1);
  }
  // The buffer goes back before source is destroyed, or std::cin would be left pointing at a dead
  // one for the rest of the process. The checks above are EXPECTs, which do not return early, so a
  // failed one cannot skip this.
  std::cin.rdbuf(saved);
  std::cin.clear();
}

}  // namespace
