#include "dos/dos.h"

#include "dos/volume.h"

namespace tbx::dos {
namespace {

const DriveMapping kAbsent{};

bool in_range(int d) { return d >= 0 && d < kDrives; }

}  // namespace

Dos::Dos(DriveTable drives, int current, FileSystem& fs) : current_(current), fs_(&fs) {
  for (int d = 0; d < kDrives; ++d) {
    Drive& drive = drives_[static_cast<std::size_t>(d)];
    drive.mapping = std::move(drives[static_cast<std::size_t>(d)]);
    if (drive.mapping.kind == DriveMapping::Kind::Folder)
      drive.volume = make_folder_volume(drive.mapping.host_path, drive.mapping.read_only, *fs_);
    else if (drive.mapping.kind == DriveMapping::Kind::Image)
      drive.volume = make_fat_volume(drive.mapping.host_path, drive.mapping.read_only, *fs_);
    else if (drive.mapping.kind == DriveMapping::Kind::Changer)
      drive.volume = make_changer_volume(drive.mapping.host_path, drive.mapping.read_only, *fs_);
  }
  if (!exists(current_)) {
    current_ = in_range(current_) ? current_ : 0;
    for (int d = 0; d < kDrives; ++d) {
      if (exists(d)) {
        current_ = d;
        break;
      }
    }
  }
}

Dos::~Dos() = default;
Dos::Dos(Dos&&) noexcept = default;
Dos& Dos::operator=(Dos&&) noexcept = default;

void Dos::start_in(const std::string& host_cwd) {
  DriveTable table;
  for (int d = 0; d < kDrives; ++d)
    table[static_cast<std::size_t>(d)] = drives_[static_cast<std::size_t>(d)].mapping;
  const int d = start_drive(table, host_cwd);
  if (!exists(d)) return;
  current_ = d;
  Drive& drive = drives_[static_cast<std::size_t>(d)];
  drive.dir.clear();
  if (drive.volume) {
    if (auto where = drive.volume->locate_host(host_cwd)) drive.dir = std::move(*where);
  }
}

const DriveMapping& Dos::drive(int zero_based) const {
  return in_range(zero_based) ? drives_[static_cast<std::size_t>(zero_based)].mapping : kAbsent;
}

bool Dos::exists(int n) const {
  return in_range(n) &&
         drives_[static_cast<std::size_t>(n)].mapping.kind != DriveMapping::Kind::Absent;
}

void Dos::set_current(int zero_based) {
  if (exists(zero_based)) current_ = zero_based;
}

int GETDISK(const Dos& dos) { return dos.current(); }

void SETDISK(Dos& dos, int n) { dos.set_current(n); }

}  // namespace tbx::dos
