#include "cli/output.h"

namespace tbx::cli {
namespace {

constexpr const char* kCsvLineEnd = "\r\n";  // RFC 4180

}  // namespace

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

RowWriter::RowWriter(Format format, std::vector<std::string> columns, std::FILE* out)
    : format_(format), columns_(std::move(columns)), out_(out) {}

void RowWriter::finish() {
  if (format_ != Format::Json && !header_done_) header();
}

void RowWriter::header() {
  std::string line;
  for (std::size_t i = 0; i < columns_.size(); ++i)
    line += (i > 0 ? "," : "") + csv_field(columns_[i]);
  line += kCsvLineEnd;
  std::fwrite(line.data(), 1, line.size(), out_);
  header_done_ = true;
}

void RowWriter::row(const std::vector<Value>& values) {
  std::string line;
  if (format_ == Format::Json) {
    line = "{";
    for (std::size_t i = 0; i < columns_.size() && i < values.size(); ++i) {
      if (i > 0) line += ",";
      line += json_string(columns_[i]) + ":" +
              (values[i].number ? values[i].text : json_string(values[i].text));
    }
    line += "}\n";
  } else {
    if (!header_done_) header();
    for (std::size_t i = 0; i < values.size(); ++i)
      line += (i > 0 ? "," : "") + csv_field(values[i].text);
    line += kCsvLineEnd;
  }
  std::fwrite(line.data(), 1, line.size(), out_);
}

}  // namespace tbx::cli
