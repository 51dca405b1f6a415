#include "dos/shadow.h"

#include <cstdint>

namespace tbx::dos {
namespace {

constexpr std::uint8_t kDarkShade = 0xB2;
constexpr std::uint8_t kLightShade = 0xB0;
constexpr Attr kShadowAttr{0x07};
constexpr int kLastRow = kRows - 1;
constexpr int kLastCol = kCols - 1;

// Treating a cell a second time gives the same cell, so the corner the two
// strips share needs no special case.
void darken(Screen& screen, long long row, long long col) {
  if (row < 0 || row > kLastRow || col < 0 || col > kLastCol) return;
  const int r = static_cast<int>(row);
  const int c = static_cast<int>(col);
  const std::uint8_t ch = screen.at(r, c).ch;
  screen.put(r, c, ch == kDarkShade ? kLightShade : ch, kShadowAttr);
}

}  // namespace

void SHADOW(tbx::Screen& screen, int t, int l, int b, int r) {
  // Wide arithmetic: the coordinates are the caller's and may be anything.
  const long long top = t, left = l, bottom = b, right = r;
  if (bottom + 1 <= kLastRow) {
    // Only the columns that can lie on the screen are visited.
    const long long from = left + 2 < 0 ? 0 : left + 2;
    const long long to = right + 2 > kLastCol ? kLastCol : right + 2;
    for (long long col = from; col <= to; ++col) darken(screen, bottom + 1, col);
  }
  if (right + 1 <= kLastCol) {
    const long long from = top + 1 < 0 ? 0 : top + 1;
    const long long to = bottom + 1 > kLastRow ? kLastRow : bottom + 1;
    for (long long row = from; row <= to; ++row) {
      darken(screen, row, right + 1);
      if (right + 2 <= kLastCol) darken(screen, row, right + 2);
    }
  }
}

}  // namespace tbx::dos
