#include "cli/output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/utf8_text.h"
#include "platform/cp437.h"

namespace tbx::cli {
namespace {

constexpr const char* kCsvLineEnd = "\r\n";  // RFC 4180
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The cause of the first write to standard output that failed; 0 while
// none has.
int first_output_error = 0;

void put(std::FILE* out, std::string_view text) {
  if (text.empty()) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() && out == stdout &&
      first_output_error == 0)
    first_output_error = errno != 0 ? errno : EIO;
}

bool is_terminal(std::FILE* out) { return ::isatty(::fileno(out)) == 1; }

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

std::string terminal_text(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    // Printable ASCII, most of any text, goes on a run at a time.
    std::size_t run = at;
    while (run < utf8.size() && cp437::printable_ascii(utf8[run])) ++run;
    if (run > at) {
      out.append(utf8.substr(at, run - at));
      at = run;
      continue;
    }
    const std::size_t from = at;
    const char32_t c = utf8::next(utf8, at);
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
      out += '?';
    else
      out.append(utf8.substr(from, at - from));
  }
  return out;
}

RowWriter::RowWriter(Format format, std::vector<std::string> columns, bool bom, std::FILE* out)
    : format_(format), columns_(std::move(columns)), bom_(bom), out_(out),
      terminal_(is_terminal(out)) {}

void RowWriter::finish() {
  if (format_ != Format::Json && !header_done_) header();
}

void RowWriter::header() {
  std::string line;
  if (bom_) line += kByteOrderMark;
  for (std::size_t i = 0; i < columns_.size(); ++i)
    line += (i > 0 ? "," : "") + csv_field(columns_[i]);
  line += kCsvLineEnd;
  put(out_, line);
  header_done_ = true;
}

void RowWriter::row(const std::vector<Value>& values) {
  std::string line;
  if (format_ == Format::Json) {
    line = "{";
    for (std::size_t i = 0; i < columns_.size() && i < values.size(); ++i) {
      if (i > 0) line += ",";
      const Value& v = values[i];
      line += json_string(columns_[i]) + ":" +
              (v.kind == Value::Kind::Number ? v.text
               : v.kind == Value::Kind::None ? std::string("null")
                                             : json_string(v.text));
    }
    line += "}\n";
  } else {
    if (!header_done_) header();
    for (std::size_t i = 0; i < values.size(); ++i)
      line += (i > 0 ? "," : "") + csv_field(terminal_ ? terminal_text(values[i].text) : values[i].text);
    line += kCsvLineEnd;
  }
  put(out_, line);
}

void write_line(std::string_view text) {
  // A line of printable ASCII, as most are, goes as it is.
  if (std::all_of(text.begin(), text.end(), cp437::printable_ascii))
    put(stdout, text);
  else
    put(stdout, terminal_text(text));
  errno = 0;
  if (std::putc('\n', stdout) == EOF && first_output_error == 0) first_output_error = errno != 0 ? errno : EIO;
}

bool output_failed() { return std::ferror(stdout) != 0; }

int finish_output(const char* command, int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout)) return status;
  const int error = first_output_error != 0 ? first_output_error : errno != 0 ? errno : EIO;
  // A reader that went away (a pager quit, `head`) is no failure to report.
  if (error == EPIPE) return status;
  std::fprintf(stderr, "tambrix: %s: cannot write the output: %s\n", command, std::strerror(error));
  return 1;
}

}  // namespace tbx::cli
