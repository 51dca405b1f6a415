#include "cli/session.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "core/catalogue.h"
#include "platform/overlay_files.h"

namespace tbx::cli {
namespace {

namespace fs = std::filesystem;

int usage_error(const std::string& message) {
  std::fprintf(stderr, "tambrix: %s (see tambrix --help)\n", message.c_str());
  return 2;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "tambrix: %s\n", message.c_str());
  return 2;
}

// find, export and verify only read the catalogue.
bool reads_only(Command command) {
  return command == Command::Find || command == Command::Export || command == Command::Verify;
}

// A drive item "X=PATH,flags" with its PATH's "~/" expanded.
std::string expand_item(std::string_view item) {
  if (item.size() < 2 || item[1] != '=') return std::string(item);
  const auto comma = item.find(',');
  const std::string_view path = item.substr(2, comma == std::string_view::npos ? item.npos : comma - 2);
  const std::string_view flags = comma == std::string_view::npos ? "" : item.substr(comma);
  return std::string(item.substr(0, 2)) + expand_home(path) + std::string(flags);
}

// TAMBRIX_DRIVES with the "~/" of each of its items expanded.
std::string expand_list(std::string_view list) {
  std::string out;
  while (!list.empty()) {
    const auto semi = list.find(';');
    out += expand_item(list.substr(0, semi));
    if (semi == std::string_view::npos) break;
    out += ';';
    list.remove_prefix(semi + 1);
  }
  return out;
}

// A printer file target taken from where the program was started: the
// catalogue directory becomes the working directory later. A command, a
// device and the default (TAMBRIX.PRN in the catalogue) are left as they are;
// the file of pdf:FILE is anchored as a file is.
std::string anchored_target(const std::string& target, const std::string& start_dir) {
  constexpr std::string_view kPdf = "pdf:";
  if (target.starts_with(kPdf)) {
    const std::string file = target.substr(kPdf.size());
    return file.empty() ? target : std::string(kPdf) + anchored_target(file, start_dir);
  }
  if (target.empty() || target.front() == '|') return target;
  const std::string path = expand_home(target);
  if (path.front() == '/') return path;
  return (fs::path(start_dir) / path).lexically_normal().string();
}

}  // namespace

int write_refusal(const std::string& dir) {
  struct statvfs mount {};
  if (::statvfs(dir.c_str(), &mount) == 0 && (mount.f_flag & ST_RDONLY) != 0) return EROFS;
  if (::access(dir.c_str(), W_OK) != 0) return EACCES;
  for (const TableDef& table : catalogue_tables()) {
    if (::access(table.file, F_OK) == 0 && ::access(table.file, W_OK) != 0) return EACCES;
  }
  return 0;
}

std::string printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 300)) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(b < 0x20 || b == 0x7F ? '?' : c);
  }
  if (text.size() > 300) out += "...";
  return out;
}

std::string expand_home(std::string_view path) {
  if (path.empty() || path.front() != '~' || (path.size() > 1 && path[1] != '/'))
    return std::string(path);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string(path);
  return std::string(home) + std::string(path.substr(1));
}

std::optional<Session> prepare_session(const Options& options, int& status) {
  std::error_code ec;
  const std::string start_dir = fs::current_path(ec).string();
  if (ec) {
    status = failure("the current directory cannot be read: " + ec.message());
    return std::nullopt;
  }

  dos::DriveTable drives = dos::default_drives();
  std::vector<std::string> items;
  for (const std::string& item : options.drives) items.push_back(expand_item(item));
  const char* environment = std::getenv("TAMBRIX_DRIVES");
  const std::string expanded = environment ? expand_list(environment) : std::string();
  if (auto error = dos::configure_drives(drives, items, environment ? expanded.c_str() : nullptr)) {
    status = usage_error(*error);
    return std::nullopt;
  }
  if (auto error = dos::validate_drives(drives)) {
    status = usage_error(*error);
    return std::nullopt;
  }

  std::string target = options.printer.value_or("");
  if (!options.printer) {
    if (const char* env = std::getenv("TAMBRIX_PRINTER")) target = env;
  }
  PrinterOptions printer_options{anchored_target(target, start_dir)};
  std::optional<std::string> charset = options.printer_charset;
  std::string charset_from = "--printer-charset";
  if (!charset) {
    const char* env = std::getenv("TAMBRIX_PRINTER_CHARSET");
    if (env != nullptr && *env != '\0') charset = env;
    charset_from = "TAMBRIX_PRINTER_CHARSET";
  }
  if (charset) {
    if (auto error = parse_printer_charset(*charset, printer_options.charset)) {
      status = usage_error(charset_from + ": " + printable(*error));
      return std::nullopt;
    }
  }
  if (options.paper) {
    if (auto error = parse_paper(*options.paper, printer_options.paper)) {
      status = usage_error("--paper: " + printable(*error));
      return std::nullopt;
    }
  }
  std::unique_ptr<Printer> printer;
  try {
    printer = make_printer(printer_options);
  } catch (const std::invalid_argument& e) {
    status = usage_error(std::string("--printer: ") + e.what());
    return std::nullopt;
  }

  std::string dir = options.catalogue.value_or("");
  if (!options.catalogue) {
    if (const char* env = std::getenv("TAMBRIX_CATALOGUE")) dir = env;
  }
  if (!dir.empty()) {
    dir = expand_home(dir);
    if (!fs::is_directory(dir, ec)) {
      status = failure("the catalogue directory '" + printable(dir) + "' " +
                       (fs::exists(dir, ec) ? "is not a directory" : "does not exist"));
      return std::nullopt;
    }
    if (::chdir(dir.c_str()) != 0) {
      status = failure("the catalogue directory '" + printable(dir) + "' cannot be used: " +
                       std::strerror(errno));
      return std::nullopt;
    }
  }
  const std::string catalogue_dir = fs::current_path(ec).string();

  Session session{std::move(drives), std::move(printer), start_dir, catalogue_dir, std::nullopt,
                  false, nullptr};
  if (reads_only(options.command)) {
    // A reader takes no seat: it reads the catalogue as of its last commit
    // while another tambrix writes it (one must be there: see Engine::run).
    session.reading = true;
    return session;
  }

  CatalogueLock::Refusal why;
  std::optional<CatalogueLock> lock = CatalogueLock::take(".", &why);
  if (!lock) {
    const std::string where = "the catalogue in " + printable(catalogue_dir);
    if (why.held)
      status = failure(where + " is in use by another tambrix" +
                       (why.pid > 0 ? " (pid " + std::to_string(why.pid) + ")" : std::string()));
    else
      status = failure(where + " cannot be locked: " + std::strerror(why.errno_value));
    return std::nullopt;
  }
  session.lock = std::move(lock);
  if (options.command == Command::Screen) {
    // Browsing a catalogue that cannot be written (a read-only directory or
    // mount, a CD): what start-up must write (index files to build, the
    // configuration) stays in memory, and a write of a table fails as the
    // host refuses it.
    if (const int refusal = write_refusal(catalogue_dir)) {
      session.files = std::make_unique<OverlayFileSystem>(
          host_file_system(),
          [](const std::string& path) {
            return path.ends_with(".DBF") && path != table_def("TEMP").file && path != kStructureTable;
          },
          refusal);
    }
  }
  return session;
}

}  // namespace tbx::cli
