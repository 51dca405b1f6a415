#include <gtest/gtest.h>

#include <string>

#include "core/utf8_text.h"

namespace tbx {
namespace {

// Whether text is well-formed UTF-8, wherever in it (and in which group of
// eight bytes) a bad sequence stands.
TEST(Utf8Text, ValidWhereverTheBadSequenceStands) {
  struct Case {
    std::string text;
    bool valid;
  };
  for (const Case& c : {
           Case{"", true},
           Case{"README.TXT", true},
           Case{"documents/readme-first.txt", true},
           Case{"ni\xc3\xb1o.doc", true},
           Case{"12345678\xe6\x97\xa5\xe6\x9c\xac.txt", true},
           Case{"\xff", false},
           Case{"\x80" "abcdefgh", false},         // a lone continuation byte first
           Case{"1234567\xc3", false},              // cut at the end of the first eight
           Case{"12345678\xc3", false},             // cut just after them
           Case{"12345678abcdefgh\x80", false},     // a lone continuation byte after two groups
           Case{"abcdefg\xc0\xaf" "abcdefgh", false},  // an overlong "/" across two groups
           Case{"abcdefgh\xed\xa0\x80", false},     // a surrogate
       }) {
    EXPECT_EQ(utf8::valid(c.text), c.valid) << c.text;
  }
}

}  // namespace
}  // namespace tbx
