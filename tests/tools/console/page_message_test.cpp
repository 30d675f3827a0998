// A web console page's messages: the three it may send, and the forms a hostile page
// could try instead, which are nothing.
#include "tools/console/page_message.h"

#include <gtest/gtest.h>

namespace console_tool {
namespace {

using Verb = PageMessage::Verb;

TEST(PageMessageTest, TheThreeMessagesAndWhatIsNothing) {
  const std::string big = "keys 1 " + ToBase64(std::string(4097, 'x'));
  struct Case {
    std::string text;
    Verb verb;
    int door;
    std::string bytes;
  } cases[] = {
      {"take 3", Verb::Take, 3, ""},
      {"release 12", Verb::Release, 12, ""},
      {"keys 2 " + ToBase64("\x1b[1;2A"), Verb::Keys, 2, "\x1b[1;2A"},
      {"keys 2 " + ToBase64("x"), Verb::Keys, 2, "x"},
      {"take", Verb::None, 0, ""},
      {"take 0", Verb::None, 0, ""},
      {"take -1", Verb::None, 0, ""},
      {"take 3x", Verb::None, 0, ""},
      {"take 99999999999999", Verb::None, 0, ""},
      {"take 3 more", Verb::None, 3, ""},
      {"keys 2", Verb::None, 2, ""},
      {"keys 2 eA", Verb::None, 2, ""},    // unpadded
      {"keys 2 eB==", Verb::None, 2, ""},  // not canonical
      {"keys 2 e*==", Verb::None, 2, ""},  // not base64
      {"keys 2 ", Verb::None, 2, ""},      // no bytes
      {big, Verb::None, 1, ""},            // more than 4096 bytes
      {"TAKE 3", Verb::None, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const PageMessage m = ParsePageMessage(c.text);
    EXPECT_EQ(m.verb, c.verb);
    if (c.verb != Verb::None) {
      EXPECT_EQ(m.door, c.door);
    }
    EXPECT_EQ(m.bytes, c.bytes);
  }
  std::string out;
  for (const std::string& s :
       {std::string(), std::string("a"), std::string("ab"), std::string("abc"), std::string("abcd"),
        std::string("\0\xff\x80", 3)}) {
    ASSERT_TRUE(FromBase64(ToBase64(s), out)) << s;
    EXPECT_EQ(out, s);
  }
}

}  // namespace
}  // namespace console_tool
