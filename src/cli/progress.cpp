#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terminal/terminal_curses.h"
// Only for setupterm and del_curterm; its capability macros stay unused.
#include <term.h>

namespace tbx::cli {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr std::size_t kDefaultWidth = 80;
constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026, one character

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::size_t characters(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += continuation(c) ? 0 : 1;
  return n;
}

// The byte offset where the character `k` (from 0) begins; the size past the end.
std::size_t offset_of(const std::string& text, std::size_t k) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (continuation(static_cast<unsigned char>(text[i]))) continue;
    if (n == k) return i;
    ++n;
  }
  return text.size();
}

std::string first(const std::string& text, std::size_t k) {
  return text.substr(0, offset_of(text, k));
}

std::string last(const std::string& text, std::size_t k) {
  const std::size_t n = characters(text);
  return k >= n ? text : text.substr(offset_of(text, n - k));
}

// Columns of the terminal on standard error; $COLUMNS, else 80.
std::size_t terminal_width() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* text = std::getenv("COLUMNS")) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > 0 && value < 10000) return static_cast<std::size_t>(value);
  }
  return kDefaultWidth;
}

// The sequence that erases to the end of the line on the terminal $TERM
// names, or "" when it has none or is not known (dumb, unset).
std::string erase_sequence() {
  const char* name = std::getenv("TERM");
  if (name == nullptr || *name == '\0' || std::strcmp(name, "dumb") == 0) return "";
  int status = 0;
  TERMINAL* saved = cur_term;
  if (setupterm(name, STDERR_FILENO, &status) != OK || status != 1) return "";
  std::string out;
  const char* sequence = tigetstr("el");
  if (sequence != nullptr && sequence != reinterpret_cast<const char*>(-1)) out = sequence;
  // Padding ("$<5>") is for terminals that need a delay; it is no text to send.
  for (auto at = out.find("$<"); at != std::string::npos; at = out.find("$<", at)) {
    const auto end = out.find('>', at);
    if (end == std::string::npos) break;
    out.erase(at, end - at + 1);
  }
  del_curterm(cur_term);
  set_curterm(saved);
  return out;
}

}  // namespace

std::string counted(long n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string left_text(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld left", s / 60, s % 60);
  return text;
}

std::string MediaCount::head(std::size_t i) const {
  return "[" + std::to_string(i + 1) + "/" + std::to_string(total_) + "] ";
}

std::string MediaCount::left(std::size_t i) const {
  if (i == 0) return "";
  const double per =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count() /
      static_cast<double>(i);
  return left_text(per * static_cast<double>(total_ - i));
}

std::string fitted_line(const std::string& head, const std::string& name, const std::string& tail,
                        std::size_t width) {
  const std::size_t around = characters(head) + characters(tail);
  std::string line = head + name + tail;
  if (characters(line) <= width) return line;
  // The name's middle goes first: its start and its end say most.
  if (around + 3 <= width) {
    const std::size_t keep = width - around - 1;
    return head + first(name, keep - keep / 2) + kEllipsis + last(name, keep / 2) + tail;
  }
  return first(line, width);
}

ProgressLine::ProgressLine(bool on) : on_(on && ::isatty(STDERR_FILENO) == 1) {
  if (on_) erase_ = erase_sequence();
  on_ = on_ && !erase_.empty();
}

void ProgressLine::show(const std::string& head, const std::string& name, const std::string& tail,
                        bool now) {
  if (!on_) return;
  const auto t = std::chrono::steady_clock::now();
  if (!now && t - drawn_ < kRedrawEvery) return;
  drawn_ = t;
  drawn_any_ = true;
  // The last column is left free: writing there wraps on some terminals.
  const std::size_t width = terminal_width();
  const std::string line = fitted_line(head, name, tail, width > 1 ? width - 1 : 1);
  std::fprintf(stderr, "\r%s%s", line.c_str(), erase_.c_str());
  std::fflush(stderr);
}

void ProgressLine::clear() {
  if (!on_ || !drawn_any_) return;
  std::fprintf(stderr, "\r%s", erase_.c_str());
  std::fflush(stderr);
  drawn_any_ = false;
}

}  // namespace tbx::cli
