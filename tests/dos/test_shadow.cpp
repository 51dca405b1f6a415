// Box shadows at the level of the screen's cells.
#include <gtest/gtest.h>

#include <vector>

#include "dos/shadow.h"

namespace tbx::dos {
namespace {

constexpr Attr kBackground{0x1E};

// A screen whose every cell differs from its neighbours, with dark shades on
// every seventh cell, so that a cell treated wrongly or needlessly shows.
Screen patterned() {
  Screen s;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      const int n = r * kCols + c;
      s.put(r, c, n % 7 == 0 ? std::uint8_t{0xB2} : static_cast<std::uint8_t>('A' + n % 26),
            kBackground);
    }
  return s;
}

struct Rect {
  int top, left, bottom, right;
  bool contains(int r, int c) const { return r >= top && r <= bottom && c >= left && c <= right; }
};

// Compares every cell: inside one of `shaded` it must be darkened, elsewhere
// untouched.
void expect_shadow(const Screen& before, const Screen& after, const std::vector<Rect>& shaded,
                   const char* what) {
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      bool inside = false;
      for (const Rect& rect : shaded) inside = inside || rect.contains(r, c);
      const Cell& was = before.at(r, c);
      const Cell& now = after.at(r, c);
      if (inside) {
        const std::uint8_t ch = was.ch == 0xB2 ? std::uint8_t{0xB0} : was.ch;
        EXPECT_EQ(now, (Cell{ch, Attr{0x07}})) << what << " at " << r << "," << c;
      } else {
        EXPECT_EQ(now, was) << what << " touched " << r << "," << c;
      }
    }
}

TEST(Shadow, StripsBelowAndRightOfTheBox) {
  struct Case {
    const char* what;
    Rect box;
    std::vector<Rect> shaded;
  };
  const std::vector<Case> cases = {
      {"disk space view", {3, 22, 21, 55}, {{22, 24, 22, 57}, {4, 56, 22, 57}}},
      {"print dialog", {3, 20, 15, 57}, {{16, 22, 16, 59}, {4, 58, 16, 59}}},
      {"one cell", {10, 10, 10, 10}, {{11, 12, 11, 12}, {11, 11, 11, 12}}},
      {"whole screen", {0, 0, 24, 79}, {}},
      {"bottom on the last row", {5, 5, 24, 40}, {{6, 41, 24, 42}}},
      {"bottom one row above the last", {5, 5, 23, 40}, {{24, 7, 24, 42}, {6, 41, 24, 42}}},
      {"right side on the last column", {2, 60, 10, 79}, {{11, 62, 11, 79}}},
      {"one column left for the shadow", {2, 60, 10, 78}, {{11, 62, 11, 79}, {3, 79, 11, 79}}},
      {"two columns left", {2, 60, 10, 77}, {{11, 62, 11, 79}, {3, 78, 11, 79}}},
      {"corner at the bottom right", {20, 70, 23, 78}, {{24, 72, 24, 79}, {21, 79, 24, 79}}},
      {"above and left of the screen", {-5, -5, -1, -1}, {{0, 0, 0, 1}}},
      {"far off the screen", {-2000000000, 2000000000, 2000000000, 2000000000}, {}},
  };
  for (const Case& c : cases) {
    const Screen before = patterned();
    Screen after = before;
    SHADOW(after, c.box.top, c.box.left, c.box.bottom, c.box.right);
    expect_shadow(before, after, c.shaded, c.what);
  }
}

TEST(Shadow, TwiceIsTheSameAsOnce) {
  Screen once = patterned();
  SHADOW(once, 3, 22, 21, 55);
  Screen twice = once;
  SHADOW(twice, 3, 22, 21, 55);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) EXPECT_EQ(twice.at(r, c), once.at(r, c)) << r << "," << c;
}

}  // namespace
}  // namespace tbx::dos
