// Reading a host file ahead of its reader. The archive reader walks an
// archive's headers from its front in small reads, one after the other; on
// a folder drive each would be a call into the host, where one read of a
// block serves the headers of a whole small archive from the page cache.
//
// The rule it keeps: what a read returns is what the same read of the file
// underneath would return at that moment. A block read that fails (a bad
// sector past the bytes asked for) is forgotten and the read is made as it
// was asked, so reading ahead never turns a readable range into a failure.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/file_io.h"

namespace tbx::dos {

// The largest read served from the block; larger ones go to the file as
// they are, and so does everything but reading.
constexpr std::size_t kReadAheadBlock = 16 * 1024;

std::unique_ptr<File> read_ahead(std::unique_ptr<File> file, std::size_t block = kReadAheadBlock);

}  // namespace tbx::dos
