#include "catalog/catalog.h"
#include "core/text.h"

namespace tbx {

std::string size_text(std::uint64_t bytes) {
  if (bytes <= 1023) return right_aligned(static_cast<long long>(bytes), 4) + "b";
  // Half a kilobyte and more rounds up; written without adding first so the
  // largest counts cannot wrap around.
  const std::uint64_t kilobytes = bytes / 1024 + (bytes % 1024 >= 512 ? 1 : 0);
  if (kilobytes > 9999) return "****k";
  return right_aligned(static_cast<long long>(kilobytes), 4) + "k";
}

}  // namespace tbx
