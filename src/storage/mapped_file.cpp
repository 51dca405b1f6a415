// Mappings of files this process only reads, and the SIGBUS handler that
// keeps a file cut shorter under one from ending the process (mapped_file.h).
#include "storage/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>

namespace tbx::detail {
namespace {

// The mappings the handler knows: their first and last byte + 1 (whole
// pages), 0 for a free slot. A process maps a few dozen files at most; one
// that finds every slot taken reads its files as before.
struct Slot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> torn{false};
};
constexpr std::size_t kSlots = 128;
std::array<Slot, kSlots> slots;
std::mutex slots_taken;  // taking and freeing a slot; the handler only reads them

std::uintptr_t page_size = 4096;
struct sigaction previous_action {};

extern "C" void on_bus_error(int signal, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Slot& s : slots) {
    const std::uintptr_t begin = s.begin.load(std::memory_order_acquire);
    const std::uintptr_t end = s.end.load(std::memory_order_acquire);
    if (begin == 0 || at < begin || at >= end) continue;
    // The file no longer has this page, nor (it was cut) those after it:
    // zeros take their place, and the read that faulted goes on.
    const std::uintptr_t from = at & ~(page_size - 1);
    const long put = ::syscall(SYS_mmap, from, end - from, PROT_READ,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (put == static_cast<long>(from)) {
      s.torn.store(true, std::memory_order_release);
      return;
    }
    break;
  }
  // Not a mapping of ours (or it could not be mended): the signal does what
  // it did before, once the fault happens again on return.
  ::sigaction(SIGBUS, &previous_action, nullptr);
  (void)signal;
  (void)context;
}

// Installs the handler once, before the first mapping.
bool install_handler() {
  static const bool installed = [] {
    const long size = ::sysconf(_SC_PAGESIZE);
    if (size > 0) page_size = static_cast<std::uintptr_t>(size);
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    return ::sigaction(SIGBUS, &action, &previous_action) == 0;
  }();
  return installed;
}

int take_slot(std::uintptr_t begin, std::uintptr_t end) {
  std::lock_guard<std::mutex> hold(slots_taken);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    Slot& s = slots[i];
    if (s.begin.load(std::memory_order_relaxed) != 0) continue;
    s.torn.store(false, std::memory_order_relaxed);
    s.end.store(end, std::memory_order_relaxed);
    s.begin.store(begin, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void free_slot(int slot) {
  std::lock_guard<std::mutex> hold(slots_taken);
  slots[static_cast<std::size_t>(slot)].begin.store(0, std::memory_order_release);
  slots[static_cast<std::size_t>(slot)].end.store(0, std::memory_order_release);
}

}  // namespace

std::unique_ptr<MappedFile> MappedFile::map(File& file, std::uint64_t offset, std::size_t length) {
  const int fd = file.map_descriptor();
  if (fd < 0 || length == 0 || !install_handler()) return nullptr;
  std::uint64_t size = 0;
  try {
    size = file.size();
  } catch (const FileError&) {
    return nullptr;
  }
  if (offset > size || length > size - offset) return nullptr;
  const std::uint64_t first = offset & ~std::uint64_t{page_size - 1};
  const auto skip = static_cast<std::size_t>(offset - first);
  const std::size_t mapped = (skip + length + page_size - 1) & ~(page_size - 1);
  void* base = ::mmap(nullptr, mapped, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(first));
  if (base == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(base);
  const int slot = take_slot(begin, begin + mapped);
  if (slot < 0) {
    ::munmap(base, mapped);
    return nullptr;
  }
  return std::unique_ptr<MappedFile>(new MappedFile(base, mapped, skip, length, slot));
}

MappedFile::~MappedFile() {
  free_slot(slot_);
  ::munmap(base_, mapped_);
}

bool MappedFile::torn() const {
  return slots[static_cast<std::size_t>(slot_)].torn.load(std::memory_order_acquire);
}

}  // namespace tbx::detail
