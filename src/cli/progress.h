// What a command shows while it works: a progress line on standard error
// when it is a terminal, and the counts and times it is made of.
#pragma once

#include <chrono>
#include <string>

namespace tbx::cli {

// "1 archive", "12 archives".
std::string counted(long n, const char* what);

// "1:05 left" for a number of seconds.
std::string left_text(double seconds);

// Where a command is in its list of media: "[3/12] " for the medium it
// begins, and the time left, from the time the media before it took.
class MediaCount {
 public:
  explicit MediaCount(std::size_t total) : total_(total), started_(std::chrono::steady_clock::now()) {}
  // "[i+1/N] " for medium i (from 0).
  std::string head(std::size_t i) const;
  // "1:05 left" before medium i, "" before the first.
  std::string left(std::size_t i) const;

 private:
  std::size_t total_;
  std::chrono::steady_clock::time_point started_;
};

// `head`, `name` and `tail` (UTF-8) in at most `width` characters: the name
// shortened in its middle ("box1/…/games.img" becomes "box1/ga…es.img"),
// and only when that is not enough the whole cut at the end.
std::string fitted_line(const std::string& head, const std::string& name, const std::string& tail,
                        std::size_t width);

// The progress of a command on standard error, when it is a terminal that
// can erase a line: one line redrawn in place, within the terminal's width.
// On any other terminal (TERM=dumb) nothing is drawn: the command's own
// lines are all it shows.
class ProgressLine {
 public:
  explicit ProgressLine(bool on);
  bool on() const { return on_; }
  // Redraws the line "HEAD NAME TAIL", at most every tenth of a second
  // unless `now`.
  void show(const std::string& head, const std::string& name, const std::string& tail,
            bool now = false);
  // Takes the line away before anything else is written.
  void clear();

 private:
  bool on_;
  std::string erase_;  // the terminal's sequence that clears to the end of the line
  bool drawn_any_ = false;
  std::chrono::steady_clock::time_point drawn_{};
};

}  // namespace tbx::cli
