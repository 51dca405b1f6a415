#include "diskette/diskette.h"

namespace tbx {

int NUM_DRV(App& app) {
  const int remembered = dos::GETDISK(app.dos);
  int count = 0;
  for (int k = 0;; ++k) {
    dos::SETDISK(app.dos, k);
    if (dos::GETDISK(app.dos) != k || k == 9) {
      count = k;
      break;
    }
  }
  dos::SETDISK(app.dos, remembered);
  return count;
}

}  // namespace tbx
