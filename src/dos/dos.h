// The program's drives A: to I: and the DOS services over them. The program
// never sees host paths: it names drives by number and paths in DOS form.
//
// Drive numberings, fixed per function as DOS has them:
//   zero-based            0 = A:, 1 = B:, ...        GETDISK (result), SETDISK
//   one-based w/ default  0 = current, 1 = A:, ...   DISKFIXED and the drive queries
#pragma once

#include <array>
#include <string>

namespace tbx::dos {

constexpr int kDrives = 9;  // A: to I:

struct DriveMapping {
  enum class Kind {
    Absent,  // no such drive
    Empty,   // the drive exists but holds no medium ("not ready")
    Folder,  // a host folder
  };
  Kind kind = Kind::Absent;
  std::string host_path;  // for Folder
  bool fixed = false;     // a fixed disk rather than removable media
  bool read_only = false;
};

using DriveTable = std::array<DriveMapping, kDrives>;

// A: and B: empty removable drives, C: the host root, fixed; D: to I: absent.
DriveTable default_drives();

class Dos {
 public:
  // `current` is the zero-based drive that is current at start.
  Dos(DriveTable drives, int current);

  const DriveMapping& drive(int zero_based) const { return drives_[zero_based]; }
  bool exists(int zero_based) const;
  int current() const { return current_; }
  void set_current(int zero_based) { current_ = zero_based; }

 private:
  DriveTable drives_;
  int current_;
};

// The current drive, zero-based.
int GETDISK(const Dos& dos);
// Makes drive n (zero-based) current; a drive that does not exist is ignored.
void SETDISK(Dos& dos, int n);

}  // namespace tbx::dos
