// The frame of the conversion, byte-string and UTF-8 built-ins: entered with an error
// pending, every function returns NIL at once and notes the barrier at its collection's
// file and its own index; flow control passes without a note.
#include <string>

#include "text_call.h"

namespace {

class CollectionFrame : public TextCall {};

TEST_F(CollectionFrame, EveryFunctionStopsAtAPendingError) {
  const struct {
    int collection;
    int count;
    const char* file;
  } collections[] = {{3, 13, "conversions_collection"}, {5, 15, "string_collection"}, {15, 10, "utf8_collection"}};
  for (const auto& c : collections) {
    for (int index = 0; index < c.count; ++index) {
      SCOPED_TRACE(testing::Message() << c.collection << "/" << index);
      CallContext call(context, Create::Primitive(c.collection, index),
                       RTElementVector(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u)), RTElement());
      call.pushArgument(Str("1"));
      call.pushArgument(Int(1));
      call.pushArgument(Int(1));
      {
        FlagStack::FlagStackGuard scope;
        ErrorStack::instance().signalError<CAssertFailed>("test", 1, "pending");
        EXPECT_TRUE(D_Primitives::instance().lookup(c.collection, index)->evaluate(call).isNil());
      }
      EXPECT_EQ(call.count(), 3u);
      const std::string note = std::string(c.file) + ":" + std::to_string(index) + " note: Error barrier was hit\n";
      EXPECT_NE(logText().find(note), std::string::npos) << logText();
      clearErrorState();

      {
        FlagStack::FlagStackGuard scope;
        ErrorStack::instance().signalError<FakeBreak>("test", 1);
        EXPECT_TRUE(D_Primitives::instance().lookup(c.collection, index)->evaluate(call).isNil());
      }
      EXPECT_EQ(logText(), "Unexpected BREAK\n");
      clearErrorState();
    }
  }
}

}  // namespace
