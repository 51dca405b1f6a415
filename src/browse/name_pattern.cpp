// Name patterns as people type them (member_search.h): "*" any run of
// characters, "?" one character, case ignored, a trailing ".*" that also
// takes a name without a dot. Matching walks the pattern and the name once,
// going back only to the last "*", so no name makes it slow; names are read
// as UTF-8 a character at a time, an invalid byte as one character.
#include <algorithm>
#include <array>

#include "browse/member_search.h"
#include "core/text.h"
#include "core/utf8_text.h"
#include "platform/cp437.h"

namespace tbx {
namespace {

constexpr std::size_t kFnamWidth = 12;

// Matches `pattern` against `name`, both folded characters (`name` anything
// with size() and [] that gives them).
template <typename Name>
bool wild_match(std::span<const char32_t> pattern, const Name& name) {
  // What follows the last "*" takes one character a token and must end the
  // name: most names of a search for an extension fail there at once.
  std::size_t tail = 0;
  while (tail < pattern.size() && pattern[pattern.size() - 1 - tail] != NamePattern::kAnyRun) ++tail;
  if (tail < pattern.size()) {
    if (name.size() < tail) return false;
    for (std::size_t i = 0; i < tail; ++i) {
      const char32_t t = pattern[pattern.size() - tail + i];
      if (t != NamePattern::kOneCharacter && t != name[name.size() - tail + i]) return false;
    }
  }
  std::size_t p = 0, n = 0;
  std::size_t star = SIZE_MAX, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == NamePattern::kAnyRun) {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == NamePattern::kOneCharacter || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != SIZE_MAX) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == NamePattern::kAnyRun) ++p;
  return p == pattern.size();
}

// ASCII text as folded characters, read in place.
struct FoldedAscii {
  std::string_view text;
  std::size_t size() const { return text.size(); }
  char32_t operator[](std::size_t i) const {
    const auto b = static_cast<unsigned char>(text[i]);
    return b >= 'A' && b <= 'Z' ? b + 32u : b;
  }
};

// The folded characters of a UTF-8 text, into `out`.
void fold_into(std::string_view text, std::vector<char32_t>& out) {
  out.clear();
  for (std::size_t at = 0; at < text.size();) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? b + 32u : b);
      ++at;
    } else {
      out.push_back(utf8::fold(utf8::next(text, at)));
    }
  }
}

}  // namespace

bool NamePattern::matches(std::string_view utf8) const {
  // "X.*" also takes X: the pattern without its ".*".
  auto either = [&](const auto& name) {
    return wild_match(tokens, name) ||
           (or_without_dot && wild_match(std::span(tokens).first(tokens.size() - 2), name));
  };
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return either(FoldedAscii{utf8});
  thread_local std::vector<char32_t> name;
  fold_into(utf8, name);
  return either(std::span<const char32_t>(name));
}

bool NamePattern::matches_member(std::string_view fnam) const {
  while (!fnam.empty() && fnam.back() == ' ') fnam.remove_suffix(1);
  if (fnam.empty()) return false;
  // Printable ASCII is the same text in CP437 and in UTF-8.
  if (std::all_of(fnam.begin(), fnam.end(), cp437::printable_ascii))
    return matches(fnam);
  return matches(cp437::to_utf8(fnam));
}

bool NamePattern::matches_archive(std::string_view znam) const {
  const std::string name = trimmed_right(znam);
  return !whole_path && !name.empty() && matches(cp437::to_utf8(name) + ".ZIP");
}

std::optional<NamePattern> parse_name_pattern(std::string_view typed, std::string* error) {
  auto refuse = [&](std::string why) -> std::optional<NamePattern> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  NamePattern p;
  p.typed = trimmed_right(typed);
  if (p.typed.empty()) return refuse("an empty name");
  if (!utf8::valid(p.typed)) return refuse("not UTF-8 text");
  if (std::any_of(p.typed.begin(), p.typed.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    return refuse("a control character");
  p.whole_path = p.typed.find('/') != std::string::npos;
  for (std::size_t at = 0; at < p.typed.size();) {
    const char32_t c = utf8::next(p.typed, at);
    if (c == '*') {
      // Runs of "*" are one.
      if (p.tokens.empty() || p.tokens.back() != NamePattern::kAnyRun)
        p.tokens.push_back(NamePattern::kAnyRun);
    } else {
      p.tokens.push_back(c == '?' ? NamePattern::kOneCharacter : utf8::fold(c));
    }
  }
  p.or_without_dot = p.tokens.size() >= 2 && p.tokens.back() == NamePattern::kAnyRun &&
                     p.tokens[p.tokens.size() - 2] == '.';
  if (!p.whole_path) {
    // The fixed start that both forms share, in ASCII: FNAM holds such a
    // start as it stands, and no other character folds into ASCII.
    const std::size_t usable = p.or_without_dot ? p.tokens.size() - 2 : p.tokens.size();
    for (std::size_t i = 0; i < usable && p.prefix.size() < kFnamWidth; ++i) {
      const char32_t c = p.tokens[i];
      if (c >= 0x80) break;  // the wildcards too
      p.prefix.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    }
  }
  return p;
}

}  // namespace tbx
