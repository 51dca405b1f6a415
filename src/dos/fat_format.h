// The on-disk layout of a FAT file system (FAT12, FAT16, FAT32) as the disk
// image volume reads and writes it. Offsets are bytes from the start of the
// structure; every multi-byte field is little-endian. Nothing here trusts a
// value: the volume checks each one before it uses it to compute an offset.
//
// A volume, in sectors from its first (the boot sector):
//
//   | reserved sectors (boot sector, FAT32 information and backup sectors) |
//   | FAT copy 1 | ... | FAT copy n | fixed root directory (FAT12/16 only) |
//   | data area: cluster 2, cluster 3, ...                                |
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

namespace tbx::dos::fat {

// ---- Boot sector: the BIOS parameter block --------------------------------
//
// OFFSET SIZE MEANING
// 0x000  3    jump to the boot code: EB xx 90 or E9 xx xx
// 0x003  8    name of the formatting system (informational)
// 0x00B  2    bytes per sector: 512, 1024, 2048 or 4096
// 0x00D  1    sectors per cluster: a power of two, 1 to 128
// 0x00E  2    reserved sectors before the first FAT (at least 1: this one)
// 0x010  1    number of FAT copies (usually 2)
// 0x011  2    entries of the fixed root directory (0 on FAT32)
// 0x013  2    total sectors when below 65536, else 0
// 0x015  1    media descriptor: F0, or F8 to FF
// 0x016  2    sectors per FAT on FAT12/16 (0 on FAT32)
// 0x018  2    sectors per track (geometry; informational)
// 0x01A  2    heads (informational)
// 0x01C  4    hidden sectors before the volume (informational)
// 0x020  4    total sectors when 0x013 is 0
// 0x1FE  2    55 AA, the boot sector signature (not required: old diskettes lack it)
constexpr std::size_t kJump = 0x000;
constexpr std::size_t kBytesPerSector = 0x00B;
constexpr std::size_t kSectorsPerCluster = 0x00D;
constexpr std::size_t kReservedSectors = 0x00E;
constexpr std::size_t kFatCount = 0x010;
constexpr std::size_t kRootEntries = 0x011;
constexpr std::size_t kTotalSectors16 = 0x013;
constexpr std::size_t kMedia = 0x015;
constexpr std::size_t kFatSectors16 = 0x016;
constexpr std::size_t kSectorsPerTrack = 0x018;
constexpr std::size_t kHeads = 0x01A;
constexpr std::size_t kTotalSectors32 = 0x020;
constexpr std::size_t kBootSignature = 0x1FE;

constexpr std::uint8_t kJumpShort = 0xEB;    // EB xx: a short jump (followed by 90, a NOP)
constexpr std::uint8_t kJumpNear = 0xE9;     // E9 xx xx: a near jump
constexpr std::uint8_t kMediaOldest = 0xF0;  // 3.5" high density and other media
constexpr std::uint8_t kMediaLowest = 0xF8;  // F8 (fixed disk) to FF are the others
constexpr std::uint8_t kSignature0 = 0x55;
constexpr std::uint8_t kSignature1 = 0xAA;

constexpr std::size_t kMinSectorSize = 512;
constexpr std::size_t kMaxSectorSize = 4096;
constexpr std::size_t kMaxClusterBytes = 64 * 1024;

// ---- Extended parameter block, FAT12/16 (right after the BIOS block) -------
//
// OFFSET SIZE MEANING
// 0x024  1    BIOS drive number
// 0x025  1    reserved
// 0x026  1    extended signature: 29 (serial, label and type follow) or 28 (serial only)
// 0x027  4    volume serial number
// 0x02B  11   volume label, blank-padded; "NO NAME    " when there is none
// 0x036  8    file system type text ("FAT12   ", "FAT16   "; informational)
constexpr std::size_t kExtSignature16 = 0x026;
constexpr std::size_t kLabel16 = 0x02B;

// ---- Extended parameter block, FAT32 ---------------------------------------
//
// OFFSET SIZE MEANING
// 0x024  4    sectors per FAT
// 0x028  2    flags: bit 7 set = only one FAT is kept up to date, the one in bits 0-3
// 0x02A  2    version (0.0)
// 0x02C  4    first cluster of the root directory
// 0x030  2    sector of the information sector (0 or FFFF: none)
// 0x032  2    sector of the backup boot sector (0 or FFFF: none)
// 0x034  12   reserved
// 0x040  1    BIOS drive number
// 0x041  1    reserved
// 0x042  1    extended signature: 29 or 28, as 0x026 above
// 0x043  4    volume serial number
// 0x047  11   volume label, as 0x02B above
// 0x052  8    file system type text ("FAT32   "; informational)
constexpr std::size_t kFatSectors32 = 0x024;
constexpr std::size_t kExtFlags32 = 0x028;
constexpr std::size_t kRootCluster32 = 0x02C;
constexpr std::size_t kInfoSector32 = 0x030;
constexpr std::size_t kBackupBoot32 = 0x032;
constexpr std::size_t kExtSignature32 = 0x042;
constexpr std::size_t kLabel32 = 0x047;

constexpr std::uint16_t kNoMirroring = 0x0080;  // in the flags at 0x028
constexpr std::uint16_t kActiveFatMask = 0x000F;
constexpr std::uint8_t kExtSignatureWithLabel = 0x29;
constexpr std::size_t kLabelSize = 11;
constexpr char kNoLabel[] = "NO NAME    ";  // the boot sector's label when there is none

// ---- FAT32 information sector ----------------------------------------------
//
// OFFSET SIZE MEANING
// 0x000  4    lead signature 41615252 ("RRaA")
// 0x1E4  4    structure signature 61417272 ("rrAa")
// 0x1E8  4    free clusters, FFFFFFFF when unknown (a hint: the FAT decides)
// 0x1EC  4    where to look for a free cluster, FFFFFFFF when unknown (a hint)
// 0x1FC  4    trail signature AA550000
constexpr std::size_t kInfoLead = 0x000;
constexpr std::size_t kInfoStruct = 0x1E4;
constexpr std::size_t kInfoFree = 0x1E8;
constexpr std::size_t kInfoNext = 0x1EC;
constexpr std::size_t kInfoTrail = 0x1FC;
constexpr std::uint32_t kInfoLeadMagic = 0x41615252;
constexpr std::uint32_t kInfoStructMagic = 0x61417272;
constexpr std::uint32_t kInfoTrailMagic = 0xAA550000;
constexpr std::uint32_t kInfoUnknown = 0xFFFFFFFF;
constexpr std::uint16_t kNoSector = 0xFFFF;  // "none" in 0x030 and 0x032

// ---- The FAT: one entry per cluster ----------------------------------------
//
// Entries 0 and 1 are reserved (the media byte and flags); the data clusters
// are numbered from 2. FAT12 packs two 12-bit entries into three bytes (entry
// n at byte n * 3 / 2, the high 12 bits of that 16-bit word when n is odd);
// FAT16 entries are 16 bits, FAT32 entries 32 bits of which the low 28 count
// (the high 4 are kept as found).
//
// VALUE (12 / 16 / 32-bit)             MEANING
// 0                                     free
// 1                                     reserved, never in a chain
// 2 .. last cluster                     the next cluster of the chain
// FF7 / FFF7 / 0FFFFFF7                 bad cluster
// FF8-FFF / FFF8-FFFF / 0FFFFFF8-0FFFFFFF  end of the chain
constexpr std::uint32_t kFree = 0;
constexpr std::uint32_t kFirstCluster = 2;
constexpr std::uint32_t kFat32Mask = 0x0FFFFFFF;
// A volume's type follows from its count of clusters alone.
constexpr std::uint32_t kMaxClusters12 = 4084;
constexpr std::uint32_t kMaxClusters16 = 65524;
constexpr std::uint32_t kMaxClusters32 = 0x0FFFFFF5;

// ---- Directory entry (32 bytes) ---------------------------------------------
//
// OFFSET SIZE MEANING
// 0x00   8    name, blank-padded; first byte 00 = end of the directory,
//             E5 = deleted, 05 = a name that begins with the byte E5
// 0x08   3    extension, blank-padded
// 0x0B   1    attributes (below)
// 0x0C   1    case flags of other systems (read for nothing; written 0)
// 0x0D   1    creation time, 10 ms units
// 0x0E   2    creation time (as 0x16)
// 0x10   2    creation date (as 0x18)
// 0x12   2    last access date (as 0x18)
// 0x14   2    first cluster, high 16 bits (FAT32; 0 on FAT12/16)
// 0x16   2    time written: hours << 11 | minutes << 5 | seconds / 2
// 0x18   2    date written: (year - 1980) << 9 | month << 5 | day
// 0x1A   2    first cluster, low 16 bits (0 for an empty file)
// 0x1C   4    size in bytes (0 for a directory)
constexpr std::size_t kEntrySize = 32;
constexpr std::size_t kName = 0x00;
constexpr std::size_t kNameSize = 11;  // name and extension together
constexpr std::size_t kAttributes = 0x0B;
constexpr std::size_t kCaseFlags = 0x0C;
constexpr std::size_t kCreateTenths = 0x0D;
constexpr std::size_t kCreateTime = 0x0E;
constexpr std::size_t kCreateDate = 0x10;
constexpr std::size_t kAccessDate = 0x12;
constexpr std::size_t kClusterHigh = 0x14;
constexpr std::size_t kWriteTime = 0x16;
constexpr std::size_t kWriteDate = 0x18;
constexpr std::size_t kClusterLow = 0x1A;
constexpr std::size_t kFileSize = 0x1C;

constexpr std::uint8_t kEndOfDirectory = 0x00;
constexpr std::uint8_t kDeleted = 0xE5;
constexpr std::uint8_t kLeadingE5 = 0x05;
constexpr std::uint8_t kDot = '.';  // "." and ".." of a subdirectory

// Attributes at 0x0B.
constexpr std::uint8_t kReadOnly = 0x01;
constexpr std::uint8_t kHidden = 0x02;
constexpr std::uint8_t kSystem = 0x04;
constexpr std::uint8_t kVolumeLabel = 0x08;
constexpr std::uint8_t kDirectory = 0x10;
constexpr std::uint8_t kArchive = 0x20;
constexpr std::uint8_t kLongNameMask = 0x3F;
constexpr std::uint8_t kLongName = 0x0F;  // read-only | hidden | system | label: a long-name part

// A directory has at most this many entries (2 MB of them).
constexpr std::size_t kMaxDirectoryEntries = 65536;

// ---- Long-name part (32 bytes, before the short entry it belongs to) --------
//
// OFFSET SIZE MEANING
// 0x00   1    sequence: ordinal 1 to 20 (bits 0-4); 40 marks the last part,
//             which is stored first
// 0x01   10   characters 1-5 (UCS-2)
// 0x0B   1    attributes: 0F
// 0x0C   1    type: 0
// 0x0D   1    checksum of the 11-byte short name it belongs to
// 0x0E   12   characters 6-11
// 0x1A   2    0
// 0x1C   4    characters 12-13
constexpr std::size_t kLongSequence = 0x00;
constexpr std::size_t kLongChecksum = 0x0D;
constexpr std::uint8_t kLongOrdinalMask = 0x1F;
constexpr std::uint8_t kLongLastPart = 0x40;
constexpr std::uint8_t kMaxLongParts = 20;

// ---- Master boot record of a partitioned disk image (sector 0) --------------
//
// OFFSET SIZE MEANING
// 0x1BE  16   partition entry 1 (then 2 to 4 at 0x1CE, 0x1DE, 0x1EE)
// 0x1FE  2    55 AA
//
// Partition entry:
// OFFSET SIZE MEANING
// 0x00   1    status: 00, or 80 for the active partition
// 0x04   1    type (below)
// 0x08   4    first sector (512-byte units)
// 0x0C   4    sectors
constexpr std::size_t kPartitionTable = 0x1BE;
constexpr std::size_t kPartitionEntrySize = 16;
constexpr std::size_t kPartitionCount = 4;
constexpr std::size_t kPartitionStatus = 0x00;
constexpr std::size_t kPartitionType = 0x04;
constexpr std::size_t kPartitionStart = 0x08;
constexpr std::size_t kPartitionSectors = 0x0C;
constexpr std::size_t kPartitionSectorSize = 512;
constexpr std::uint8_t kPartitionActive = 0x80;
// Types that hold a FAT volume: 01 FAT12, 04 FAT16 below 32 MB, 06 FAT16,
// 0B/0C FAT32 (CHS/LBA), 0E FAT16 (LBA), and their hidden forms (+ 10).
constexpr std::uint8_t kFatPartitionTypes[] = {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E,
                                               0x11, 0x14, 0x16, 0x1B, 0x1C, 0x1E};

}  // namespace tbx::dos::fat
