#include "cli/engine.h"

#include <cstdio>

#include "core/catalogue.h"
#include "core/config.h"
#include "core/core.h"
#include "platform/cp437.h"
#include "platform/errors.h"
#include "settings/settings.h"

namespace tbx::cli {

Engine::Engine(Session& session)
    : reading_(session.reading),
      catalogue_dir_(session.catalogue_dir),
      view_(reading_ ? std::make_unique<OverlayFileSystem>(host_file_system()) : nullptr),
      readers_(reading_ ? ReaderLog::for_reader(kReadersFile) : nullptr),
      db_(view_ ? static_cast<FileSystem&>(*view_) : session.file_system()),
      dos_(std::move(session.drives), 0),
      app_(console_, input_, db_, dos_) {
  if (view_) {
    view_->settle_with(readers_.get());
    db_.read_only_view();
    app_.held_checks = &held_;
  }
  app_.printer = session.printer.get();
  set_default_config(app_, false);
  app_.XTON = false;  // a command works without attention tones
  build_colour_strings(app_);
}

int Engine::run(const std::function<int(App&)>& work) {
  if (reading_ && !catalogue_optional_) {
    bool any = false;
    for (const char* alias : {"ZIPS", "FILES", "DISKS"}) any = any || app_.fs.exists(table_def(alias).file);
    if (!any) {
      // Nothing to read, and a reader makes nothing.
      std::fprintf(stderr, "tambrix: no catalogue in %s (use -C DIR)\n",
                   printable(catalogue_dir_).c_str());
      return 2;
    }
  }
  int status = 0;
  try {
    {
      ProcScope proc(app_, "QVSET");
      // A reader waits out a commit being written, then opens the catalogue
      // as that commit left it; the writer goes on meanwhile.
      if (readers_) readers_->begin_reading();
      open_catalogue(app_);
      if (readers_) readers_->opened();
    }
    status = work(app_);
    app_.db.close_all();
  } catch (const PlatformError& e) {
    status = 1;
    app_.failure_line = handle_failure(app_, e);
  } catch (const FileError& e) {
    status = 1;
    app_.failure_line = handle_failure(
        app_, PlatformError(ErrorKind::Open, "open error", "", {e.path},
                            dos_error_from_errno(e.errno_value)));
  }
  if (!app_.failure_line.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "tambrix: %s%s\n", failure_prefix_.c_str(),
                 cp437::to_utf8(app_.failure_line).c_str());
  }
  return status;
}

std::string utf8_field(std::string_view cp437) {
  while (!cp437.empty() && cp437.front() == ' ') cp437.remove_prefix(1);
  while (!cp437.empty() && cp437.back() == ' ') cp437.remove_suffix(1);
  return cp437::to_utf8(cp437);
}

}  // namespace tbx::cli
