// Output for machines: RFC 4180 CSV with a header row, JSON Lines, UTF-8.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace tbx::cli {

// One value of a row: text, or a whole number (a disk number).
struct Value {
  std::string text;
  bool number = false;
  static Value of(std::string t) { return {std::move(t), false}; }
  static Value num(long n) { return {std::to_string(n), true}; }
};

// A table on standard output in CSV (header first) or JSON Lines; text
// format rows are written by the caller.
class RowWriter {
 public:
  RowWriter(Format format, std::vector<std::string> columns, std::FILE* out = stdout);
  void row(const std::vector<Value>& values);
  // Ends the table: a CSV table without rows still has its header.
  void finish();

 private:
  void header();

  Format format_;
  std::vector<std::string> columns_;
  std::FILE* out_;
  bool header_done_ = false;
};

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string csv_field(std::string_view text);
// A JSON string literal of UTF-8 text.
std::string json_string(std::string_view text);

}  // namespace tbx::cli
