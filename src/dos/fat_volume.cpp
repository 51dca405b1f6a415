// A FAT file system in a disk image file or on a block device, as the medium
// of a drive.
//
// Nothing is remembered between calls: each one opens the path again, reads
// the boot sector and as much of the FAT and the directories as it needs, and
// closes it, so another image copied over the path or another diskette in the
// drive is simply what the next call finds. Every number read from the medium
// is checked before it is used as an offset or a count; a medium that
// contradicts itself fails the call (a read gives 21, a write 5) and is never
// written.
//
// Before any write the whole tree is checked (every chain in range, ending,
// not shared, long enough for its file; the FAT copies equal), and the writes
// then go in the order that keeps the file system whole at every step:
// file data into clusters the FAT still calls free, then the chain into every
// FAT copy, then the directory entry, then the freeing of what was replaced.
// Each step is synced before the next begins. A write that stops half-way
// leaves at worst clusters allocated to no file (which no reader ever sees),
// FAT copies one step apart (both whole; checkers take the first), or a
// label's boot-sector copy one step behind its directory entry. What is done
// is decided by the directory entry's write: once it is on the medium the
// call succeeds, whatever the tidying after it meets.
//
// The pieces: the boot sector (fat_boot.h), the FAT and its chains
// (fat_chains.h), directory entries and long names (fat_directory.h), the
// medium during one call and the writes on its tree (fat_medium.h). This file
// holds the files being read and written and the volume's operations.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "dos/dos_names.h"
#include "dos/fat_medium.h"
#include "dos/read_ahead.h"
#include "dos/volume.h"
#include "dos/volume_serial.h"

namespace tbx::dos {
namespace fat {
namespace {

constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull;

// ---- A file for reading --------------------------------------------------------------

class FatFile final : public File {
 public:
  // `clusters` holds the file's chain as far as it could be followed, which
  // may be less than `size` needs: what lies beyond cannot be read.
  FatFile(std::shared_ptr<const ImageBytes> bytes, const Geometry& g,
          std::vector<std::uint32_t> clusters, std::uint64_t size)
      : bytes_(std::move(bytes)), g_(g), clusters_(std::move(clusters)), size_(size) {}

  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> data) override {
    if (offset >= size_) return 0;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), size_ - offset));
    std::size_t done = 0;
    while (done < n) {
      const std::uint64_t pos = offset + done;
      std::size_t k = static_cast<std::size_t>(pos / g_.cluster);
      if (k >= clusters_.size())
        throw FileError("this part of the file lies past a lost sector of its allocation table",
                        "", EIO);
      const std::uint64_t disk = g_.cluster_offset(clusters_[k]) + pos % g_.cluster;
      std::uint64_t run = g_.cluster - pos % g_.cluster;
      while (run < n - done && k + 1 < clusters_.size() && clusters_[k + 1] == clusters_[k] + 1) {
        ++k;
        run += g_.cluster;
      }
      const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(run, n - done));
      // A lost sector, or the image shrank under us (another one copied
      // over it): a read error.
      if (const int e = bytes_->read_exact(disk, data.subspan(done, len)))
        throw FileError("read from the disk image failed", "", e);
      done += len;
    }
    return n;
  }
  void write_at(std::uint64_t, std::span<const std::uint8_t>) override {
    throw FileError("the file is open for reading only", "", EBADF);
  }
  std::uint64_t size() override { return size_; }
  void truncate(std::uint64_t) override {
    throw FileError("the file is open for reading only", "", EBADF);
  }
  void sync() override {}

 private:
  std::shared_ptr<const ImageBytes> bytes_;
  Geometry g_;
  std::vector<std::uint32_t> clusters_;
  std::uint64_t size_;
};

// ---- A file being written ----------------------------------------------------------------
//
// Its data goes straight into clusters the FAT on the medium still calls
// free; the chain is known only here until commit. So nothing on the medium
// refers to it before commit, and dropping it needs no clean-up. Before each
// write the medium is checked to be the same one (boot sector, and for an
// image file that nobody else has written it since our last write).

class FatPendingWrite final : public PendingWrite {
 public:
  FatPendingWrite(std::unique_ptr<Medium> m, DosPath target)
      : m_(std::move(m)), target_(std::move(target)), data_(*this) {
    last_mtime_ = m_->file_mtime();
    last_size_ = m_->file_size();
  }

  File& file() override { return data_; }

  int commit(std::int64_t modified) override {
    if (done_) return 5;
    done_ = true;
    if (failed_) return 5;  // some data never reached the medium
    try {
      return put_in_place(modified);
    } catch (const Damaged&) {
      return 5;
    } catch (const CallFailure& e) {
      return e.code;
    } catch (const FileError& e) {
      return host_error_code(e.errno_value);
    }
  }

 private:
  class Data final : public File {
   public:
    explicit Data(FatPendingWrite& owner) : w_(owner) {}
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> data) override {
      return w_.read_data(offset, data);
    }
    void write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
      w_.guard([&] { w_.write_data(offset, data); });
    }
    std::uint64_t size() override { return w_.size_; }
    void truncate(std::uint64_t size) override {
      w_.guard([&] { w_.truncate_data(size); });
    }
    void sync() override {
      w_.guard([&] { w_.m_->sync(); });
    }

   private:
    FatPendingWrite& w_;
  };

  const Geometry& g() const { return m_->geometry(); }

  // A write that failed part-way leaves the file incomplete: it can no
  // longer be committed.
  template <class F>
  void guard(F&& body) {
    try {
      body();
    } catch (...) {
      failed_ = true;
      throw;
    }
  }

  void check_unchanged() {
    if (done_) throw FileError("the file was committed", "", EBADF);
    if (!m_->same_boot()) medium_changed();
    if (!m_->device() && (m_->file_mtime() != last_mtime_ || m_->file_size() != last_size_))
      medium_changed();
  }

  void written() {
    last_mtime_ = m_->file_mtime();
    last_size_ = m_->file_size();
  }

  std::size_t read_data(std::uint64_t offset, std::span<std::uint8_t> data) {
    if (offset >= size_) return 0;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), size_ - offset));
    std::size_t done = 0;
    while (done < n) {
      const std::uint64_t pos = offset + done;
      const std::uint32_t c = clusters_[static_cast<std::size_t>(pos / g().cluster)];
      const std::size_t len = static_cast<std::size_t>(
          std::min<std::uint64_t>(g().cluster - pos % g().cluster, n - done));
      try {
        m_->read(g().cluster_offset(c) + pos % g().cluster, data.subspan(done, len));
      } catch (const CallFailure&) {
        throw FileError("read from the disk image failed", "", EIO);
      }
      done += len;
    }
    return n;
  }

  void write_data(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (data.empty()) return;
    if (offset > kMaxFileSize || data.size() > kMaxFileSize - offset)
      throw FileError("a FAT file holds at most 4 GB", "", EFBIG);
    check_unchanged();
    if (offset > size_) fill_zeros(size_, offset);
    const std::uint64_t end = offset + data.size();
    reserve((end + g().cluster - 1) / g().cluster);
    // The bytes of a cluster outside the written range are either data of
    // this file (left as they are) or beyond its end (never read).
    std::uint64_t pos = offset;
    std::size_t from = 0;
    while (pos < end) {
      std::size_t k = static_cast<std::size_t>(pos / g().cluster);
      const std::uint64_t disk = g().cluster_offset(clusters_[k]) + pos % g().cluster;
      std::uint64_t run = g().cluster - pos % g().cluster;
      while (run < end - pos && k + 1 < clusters_.size() && clusters_[k + 1] == clusters_[k] + 1) {
        ++k;
        run += g().cluster;
      }
      const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(run, end - pos));
      m_->write(disk, data.subspan(from, len));
      written();
      pos += len;
      from += len;
    }
    size_ = std::max(size_, end);
  }

  void fill_zeros(std::uint64_t from, std::uint64_t to) {
    const std::vector<std::uint8_t> zeros(64 * 1024, 0);
    while (from < to) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), to - from));
      write_data(from, std::span<const std::uint8_t>(zeros.data(), n));
      from += n;
    }
  }

  void truncate_data(std::uint64_t size) {
    if (size > size_) {
      fill_zeros(size_, size);
      return;
    }
    size_ = size;
    const std::size_t keep = static_cast<std::size_t>((size + g().cluster - 1) / g().cluster);
    while (clusters_.size() > keep) {
      m_->fat().set(clusters_.back(), kFree);
      clusters_.pop_back();
    }
  }

  // Takes free clusters for the file in the FAT held here (never written:
  // the FAT on the medium learns of them at commit).
  void reserve(std::uint64_t count) {
    FatTable& fat = m_->fat();
    while (clusters_.size() < count) {
      const auto c = fat.find_free(next_);
      if (!c) throw FileError("the diskette is full", "", ENOSPC);
      fat.set(*c, fat.end_mark());
      clusters_.push_back(*c);
      next_ = *c + 1;
    }
  }

  int put_in_place(std::int64_t modified) {
    Medium& m = *m_;
    m.sync();  // the data first
    if (!m.reload()) return 21;
    verify(m);
    FatTable& fat = m.fat();
    for (std::uint32_t c : clusters_)
      if (fat.get(c) != kFree) return 21;  // someone else wrote the medium meanwhile

    Directory d = m.load_dir(walk(m, target_, target_.size() - 1));
    const auto key = key_for(target_.back());
    if (!key) return 5;
    std::vector<std::uint32_t> old_chain;
    std::array<std::uint8_t, kEntrySize> entry{};
    const auto existing = find_taken(d, *key);
    if (existing) {
      const std::uint8_t* e = d.at(*existing);
      if (!visible(e) || kind_of(e) != Kind::File || (e[kAttributes] & kReadOnly)) return 5;
      std::copy(e, e + kEntrySize, entry.begin());
      if (const std::uint32_t first = first_cluster(g(), e); first != 0)
        old_chain = fat.chain(first);
    } else {
      if (!creatable_name(target_.back())) return 5;
      entry = new_entry(*key, kArchive, std::time(nullptr));
    }
    // The chain is set before a directory that must grow takes a cluster,
    // so that it cannot take one of ours.
    for (std::size_t i = 0; i < clusters_.size(); ++i)
      fat.set(clusters_[i], i + 1 < clusters_.size() ? clusters_[i + 1] : fat.end_mark());
    Slot slot{existing.value_or(0), false};
    if (!existing) {
      const auto s = prepare_slot(m, d);
      if (!s) return 5;  // the directory is full
      slot = *s;
    }
    commit_fat(m);

    set_first_cluster(g(), entry.data(), clusters_.empty() ? 0 : clusters_.front());
    put_le32(&entry[kFileSize], static_cast<std::uint32_t>(size_));
    entry[kAttributes] |= kArchive;
    stamp_written(entry.data(), modified > 0 ? modified : std::time(nullptr));
    write_slot(m, d, slot, entry.data());
    m.sync();
    // The file is in place. Freeing what it replaced can only fail by
    // leaving those clusters allocated to nothing, which is no reason to
    // call the copy failed.
    try {
      for (std::uint32_t c : old_chain) fat.set(c, kFree);
      commit_fat(m);
      info_update(m);
    } catch (...) {
    }
    return 0;
  }

  std::unique_ptr<Medium> m_;
  DosPath target_;
  Data data_;
  std::vector<std::uint32_t> clusters_;
  std::uint64_t size_ = 0;
  std::uint32_t next_ = kFirstCluster;
  std::int64_t last_mtime_ = 0;
  std::uint64_t last_size_ = 0;
  bool done_ = false;
  bool failed_ = false;
};

// ---- The volume ----------------------------------------------------------------------------

class FatVolume final : public Volume {
 public:
  FatVolume(std::string path, bool read_only, FileSystem& fs, HostMounts host)
      : path_(std::move(path)), read_only_(read_only), fs_(fs), host_(std::move(host)) {}

  MediumState state() override {
    Medium m(path_, read_only_, fs_, host_);
    return m.open(Purpose::Probe);
  }

  bool space(std::uint64_t& total, std::uint64_t& free) override {
    std::uint64_t t = 0, fr = 0;
    const int code = run(Purpose::Read, [&](Medium& m) {
      const Geometry& g = m.geometry();
      t = std::uint64_t{g.clusters} * g.cluster;
      fr = std::uint64_t{m.fat().count_free()} * g.cluster;
      return 0;
    });
    if (code != 0) return false;
    total = t;
    free = fr;
    return true;
  }

  std::optional<std::string> label() override {
    std::optional<std::string> out;
    run(Purpose::Read, [&](Medium& m) {
      const Directory root = m.load_dir(0);
      for (std::size_t i = 0; i < root.count(); ++i) {
        const std::uint8_t* e = root.at(i);
        const Kind k = kind_of(e);
        if (k == Kind::End) break;
        if (k != Kind::Label) continue;
        std::string text(reinterpret_cast<const char*>(e), kNameSize);
        if (text[0] == static_cast<char>(kLeadingE5)) text[0] = static_cast<char>(kDeleted);
        text = text.substr(0, text.find('\0'));
        for (char& c : text)
          if (static_cast<unsigned char>(c) < 0x20) c = '_';
        if (!text.empty() && text.front() != ' ') out = text;
        break;
      }
      return 0;
    });
    return out;
  }

  std::optional<std::uint32_t> serial() override {
    std::optional<std::uint32_t> out;
    run(Purpose::Read, [&](Medium& m) {
      out = boot_serial(m.boot(), m.geometry().bits);
      return 0;
    });
    return out;
  }

  bool set_label(const std::optional<std::string>& text) override {
    Key key;
    key.fill(' ');
    if (text) {
      // What a label may hold and every checker accepts: ASCII name bytes
      // and inner blanks, in upper case.
      if (text->empty() || text->size() > kLabelSize || text->front() == ' ') return false;
      for (std::size_t i = 0; i < text->size(); ++i) {
        const std::uint8_t b = dos_upper(static_cast<std::uint8_t>((*text)[i]));
        if (b != ' ' && (b >= 0x80 || !dos_name_byte(b))) return false;
        key[i] = b;
      }
    }
    const Key* replacement = text ? &key : nullptr;
    return run(Purpose::Write, [&](Medium& m) { return write_label(m, replacement); }) == 0;
  }

  int list(const DosPath& dir, std::vector<VolumeEntry>& out) override {
    std::vector<VolumeEntry> entries;
    const int code = run(Purpose::Read, [&](Medium& m) {
      const Directory d = m.load_dir(walk(m, dir, dir.size()));
      for (std::size_t i = 0; i < d.count(); ++i) {
        const std::uint8_t* e = d.at(i);
        if (kind_of(e) == Kind::End) break;
        if (visible(e)) entries.push_back(entry_info(e));
      }
      return 0;
    });
    if (code == 0) out = std::move(entries);
    return code;
  }

  int find(const DosPath& path, VolumeEntry& out) override {
    VolumeEntry found;
    const int code = run(Purpose::Read, [&](Medium& m) {
      if (path.empty()) {
        found = VolumeEntry{"", true, 0, 0, false};
        return 0;
      }
      const Directory d = m.load_dir(walk(m, path, path.size() - 1));
      const auto at = find_visible(d, path.back());
      if (!at) return 2;
      found = entry_info(d.at(*at));
      return 0;
    });
    if (code == 0) out = std::move(found);
    return code;
  }

  std::unique_ptr<File> open_read(const DosPath& path) override {
    if (path.empty()) return nullptr;
    std::unique_ptr<File> out;
    run(Purpose::Read, [&](Medium& m) {
      const Directory d = m.load_dir(walk(m, path, path.size() - 1));
      const auto at = find_visible(d, path.back());
      if (!at || kind_of(d.at(*at)) != Kind::File) return 2;
      const Geometry& g = m.geometry();
      const std::uint64_t size = le32(d.at(*at) + kFileSize);
      std::vector<std::uint32_t> clusters = known_clusters(m, d.at(*at)).clusters;
      // The archive reader walks a file's front in small reads: read ahead.
      out = read_ahead(std::make_unique<FatFile>(m.bytes(), g, std::move(clusters), size));
      return 0;
    });
    return out;
  }

  std::vector<SectorRange> unreadable(const DosPath& path) override {
    std::vector<std::uint64_t> lost;
    run(Purpose::Read, [&](Medium& m) {
      if (path.empty()) return 2;
      const Directory d = m.load_dir(walk(m, path, path.size() - 1));
      const auto at = find_visible(d, path.back());
      if (!at || kind_of(d.at(*at)) != Kind::File) return 2;
      const Followed f = known_clusters(m, d.at(*at));
      const Geometry& g = m.geometry();
      // Runs of neighbouring clusters, each read in one go where it reads.
      std::size_t i = 0;
      while (i < f.clusters.size()) {
        std::size_t j = i + 1;
        while (j < f.clusters.size() && f.clusters[j] == f.clusters[j - 1] + 1) ++j;
        const auto part =
            m.lost_sectors(g.cluster_offset(f.clusters[i]), std::uint64_t{j - i} * g.cluster);
        lost.insert(lost.end(), part.begin(), part.end());
        i = j;
      }
      if (f.lost_fat_sector) lost.push_back(m.fat_sector_on_medium(*f.lost_fat_sector));
      return 0;
    });
    std::sort(lost.begin(), lost.end());
    lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
    std::vector<SectorRange> out;
    for (const std::uint64_t s : lost) {
      if (!out.empty() && out.back().last + 1 == s)
        out.back().last = s;
      else
        out.push_back({s, s});
    }
    return out;
  }

  std::optional<std::vector<std::uint8_t>> boot_sector() override {
    std::optional<std::vector<std::uint8_t>> out;
    run(Purpose::Read, [&](Medium& m) {
      out = m.boot();
      return 0;
    });
    return out;
  }

  std::string problem() override {
    Medium m(path_, read_only_, fs_, host_);
    m.open(Purpose::Read);
    return m.reason();
  }

  int remove_file(const DosPath& path) override {
    return run(Purpose::Write, [&](Medium& m) {
      if (path.empty()) return 5;
      Directory d = m.load_dir(walk(m, path, path.size() - 1));
      const auto at = find_visible(d, path.back());
      if (!at) return 2;
      std::uint8_t* e = d.at(*at);
      if (kind_of(e) != Kind::File || (e[kAttributes] & kReadOnly)) return 5;
      const std::uint32_t first = first_cluster(m.geometry(), e);
      const auto chain = first == 0 ? std::vector<std::uint32_t>{} : m.fat().chain(first);
      // The entry (with its long name) goes first, then its clusters.
      const std::size_t lo = long_name_start(d, *at);
      for (std::size_t i = lo; i <= *at; ++i) d.at(i)[0] = kDeleted;
      write_entries(m, d, lo, *at);
      m.sync();
      // Deleted; a failure from here on leaves its clusters lost, no more.
      try {
        for (std::uint32_t c : chain) m.fat().set(c, kFree);
        commit_fat(m);
        info_update(m);
      } catch (...) {
      }
      return 0;
    });
  }

  int rename(const DosPath& from, const DosPath& to) override {
    return run(Purpose::Write, [&](Medium& m) {
      if (from.empty()) return 5;
      const Geometry& g = m.geometry();
      Directory a = m.load_dir(walk(m, from, from.size() - 1));
      const auto at = find_visible(a, from.back());
      if (!at) return 2;
      if (to.empty() || !creatable_name(to.back())) return 5;
      std::vector<std::uint32_t> trail;
      const std::uint32_t b_first = walk(m, to, to.size() - 1, &trail);
      const auto key = key_for(to.back());
      if (!key) return 5;
      const bool directory = kind_of(a.at(*at)) == Kind::Directory;
      const std::uint32_t moved = first_cluster(g, a.at(*at));
      if (directory && std::find(trail.begin(), trail.end(), moved) != trail.end())
        return 5;  // into itself
      const std::size_t lo = long_name_start(a, *at);

      if (b_first == a.first) {
        if (find_taken(a, *key)) return 5;
        // One write: the long name goes with the old name.
        for (std::size_t i = lo; i < *at; ++i) a.at(i)[0] = kDeleted;
        const Key disk = stored(*key);
        std::copy(disk.begin(), disk.end(), a.at(*at));
        write_entries(m, a, lo, *at);
        m.sync();
        return 0;
      }

      Directory b = m.load_dir(b_first);
      if (find_taken(b, *key)) return 5;
      const auto slot = prepare_slot(m, b);
      if (!slot) return 5;
      commit_fat(m);
      std::array<std::uint8_t, kEntrySize> entry{};
      std::copy(a.at(*at), a.at(*at) + kEntrySize, entry.begin());
      const Key disk = stored(*key);
      std::copy(disk.begin(), disk.end(), entry.begin());
      // The old entry goes before the new one appears: if this stops in
      // between, the clusters are lost, never shared by two entries.
      const std::vector<std::uint8_t> before(a.at(lo), a.at(*at) + kEntrySize);
      for (std::size_t i = lo; i <= *at; ++i) a.at(i)[0] = kDeleted;
      write_entries(m, a, lo, *at);
      m.sync();
      try {
        write_slot(m, b, *slot, entry.data());
        m.sync();
      } catch (...) {
        try {
          std::copy(before.begin(), before.end(), a.at(lo));
          write_entries(m, a, lo, *at);
          m.sync();
        } catch (...) {
        }
        throw;
      }
      // Moved. The rest keeps the file system tidy but decides nothing.
      try {
        if (directory) {
          // Its ".." names the new parent (0 for the root, on FAT32 too).
          Directory moved_dir = m.load_dir(moved);
          if (moved_dir.count() > 1 && kind_of(moved_dir.at(1)) == Kind::Dot) {
            set_first_cluster(g, moved_dir.at(1), b_first);
            write_entries(m, moved_dir, 1, 1);
            m.sync();
          }
        }
        info_update(m);
      } catch (...) {
      }
      return 0;
    });
  }

  int begin_write(const DosPath& target, std::unique_ptr<PendingWrite>& out) override {
    if (target.empty()) return 5;
    auto m = std::make_unique<Medium>(path_, read_only_, fs_, host_);
    const int code = run_on(*m, Purpose::Write, [&](Medium& medium) {
      const Directory d = medium.load_dir(walk(medium, target, target.size() - 1));
      const auto key = key_for(target.back());
      if (!key) return 5;
      if (const auto at = find_taken(d, *key)) {
        const std::uint8_t* e = d.at(*at);
        if (!visible(e) || kind_of(e) != Kind::File || (e[kAttributes] & kReadOnly)) return 5;
      } else if (!creatable_name(target.back()) || !has_room(d, medium.geometry())) {
        return 5;  // no data is written for a file that could not be entered
      }
      return 0;
    });
    if (code != 0) return code;
    out = std::make_unique<FatPendingWrite>(std::move(m), target);
    return 0;
  }

 private:
  // Replaces the label with `key`, or removes it (nullptr).
  static int write_label(Medium& m, const Key* key) {
    const Geometry& g = m.geometry();
    Directory root = m.load_dir(0);
    std::vector<std::size_t> labels;
    for (std::size_t i = 0; i < root.count(); ++i) {
      const Kind k = kind_of(root.at(i));
      if (k == Kind::End) break;
      if (k == Kind::Label) labels.push_back(i);
    }
    const std::int64_t now = std::time(nullptr);
    if (key && !labels.empty()) {
      std::uint8_t* e = root.at(labels.front());
      std::copy(key->begin(), key->end(), e);
      stamp_written(e, now);
      write_entries(m, root, labels.front(), labels.front());
    } else if (key) {
      const auto slot = prepare_slot(m, root);
      if (!slot) return 5;  // the root directory is full
      commit_fat(m);
      const auto e = new_entry(*key, kVolumeLabel, now);
      write_slot(m, root, *slot, e.data());
    } else {
      for (std::size_t i : labels) {
        root.at(i)[0] = kDeleted;
        write_entries(m, root, i, i);
      }
    }
    m.sync();
    // The label is the directory's. The boot sector's copy (and the
    // backup of a FAT32 boot sector, when it is a true copy) follows
    // it; should that fail, the copy lags and a checker puts it right.
    try {
      if (g.label_offset != 0) {
        const std::string_view boot_text =
            key ? std::string_view(reinterpret_cast<const char*>(key->data()), key->size())
                : std::string_view(kNoLabel, kLabelSize);
        const auto& boot = m.boot();
        if (std::memcmp(&boot[g.label_offset], boot_text.data(), kLabelSize) != 0) {
          bool backup = false;
          if (g.bits == 32 && g.backup_boot != 0) {
            std::vector<std::uint8_t> copy(boot.size());
            m.read(g.sector_offset(g.backup_boot), copy);
            backup = copy == boot;
          }
          const auto bytes =
              std::span(reinterpret_cast<const std::uint8_t*>(boot_text.data()), kLabelSize);
          m.write(g.base + g.label_offset, bytes);
          if (backup) m.write(g.sector_offset(g.backup_boot) + g.label_offset, bytes);
          m.sync();
        }
      }
      info_update(m);
    } catch (...) {
    }
    return 0;
  }

  // The clusters of the file whose entry is `e`, as many as its size needs,
  // as far as its chain can be followed. A chain that contradicts the FAT,
  // or that ends too soon, is damage.
  static Followed known_clusters(Medium& m, const std::uint8_t* e) {
    const Geometry& g = m.geometry();
    const std::uint64_t size = le32(e + kFileSize);
    if (size == 0) return {};
    Followed f = m.fat().follow(first_cluster(g, e));
    const std::uint64_t needed = (size + g.cluster - 1) / g.cluster;
    if (f.clusters.size() >= needed) {
      f.clusters.resize(static_cast<std::size_t>(needed));
      f.lost_fat_sector.reset();
    } else if (!f.lost_fat_sector) {
      throw Damaged{};
    }
    return f;
  }

  template <class F>
  int run(Purpose p, F&& body) {
    Medium m(path_, read_only_, fs_, host_);
    return run_on(m, p, std::forward<F>(body));
  }

  template <class F>
  int run_on(Medium& m, Purpose p, F&& body) {
    if (const int code = state_code(m.open(p), p)) return code;
    try {
      if (p == Purpose::Write) verify(m);
      return body(m);
    } catch (const Damaged&) {
      return p == Purpose::Read ? 21 : 5;
    } catch (const CallFailure& e) {
      return e.code;
    } catch (const FileError& e) {
      return host_error_code(e.errno_value);
    }
  }

  std::string path_;
  bool read_only_;
  FileSystem& fs_;
  HostMounts host_;
};

}  // namespace
}  // namespace fat

std::unique_ptr<Volume> make_fat_volume(std::string path, bool read_only, FileSystem& fs,
                                        HostMounts host) {
  return std::make_unique<fat::FatVolume>(std::move(path), read_only, fs, std::move(host));
}

}  // namespace tbx::dos
