#include "dos/dos.h"

namespace tbx::dos {

DriveTable default_drives() {
  DriveTable drives{};
  drives[0] = {DriveMapping::Kind::Empty, "", false, false};
  drives[1] = {DriveMapping::Kind::Empty, "", false, false};
  drives[2] = {DriveMapping::Kind::Folder, "/", true, false};
  return drives;
}

Dos::Dos(DriveTable drives, int current) : drives_(std::move(drives)), current_(current) {
  if (!exists(current_)) {
    for (int n = 0; n < kDrives; ++n) {
      if (exists(n)) {
        current_ = n;
        break;
      }
    }
  }
}

bool Dos::exists(int n) const {
  return n >= 0 && n < kDrives && drives_[n].kind != DriveMapping::Kind::Absent;
}

int GETDISK(const Dos& dos) { return dos.current(); }

void SETDISK(Dos& dos, int n) {
  if (dos.exists(n)) dos.set_current(n);
}

}  // namespace tbx::dos
