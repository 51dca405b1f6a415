// The readers a search of the catalogue shares between its ways through the
// tables (browse/member_search.cpp): an archive's fields looked up in ZIPS,
// FILES' fields read from a record's bytes, and the matches a pass through
// FILES in record order keeps until they are put in the name index's order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "browse/member_search.h"
#include "core/app.h"
#include "core/members.h"
#include "core/text.h"
#include "platform/cp437.h"
#include "storage/table.h"

namespace tbx::match_reading {

constexpr int kZipsByName = 1;  // ZIPS order ZNAM+ZDN0

// What a member's match takes from its archive's record.
struct ArchiveFields {
  std::string type, description, files;
};

// ZIPS looked up by ZNAM+ZDN0 for the archive fields a member's match shows,
// its fields found once. With `remember`, each archive is looked up once
// for the reader's length: a search whose matches come in name order meets
// an archive's members scattered among them.
struct ArchiveReader {
  explicit ArchiveReader(App& app, bool remember_ = false)
      : zips(app.db.area("ZIPS")), type(zips.field_index("ZTYP")), description(zips.field_index("ZDES")),
        files(zips.field_index("ZNOF")), remember(remember_) {
    if (remember) known.reserve(1024);
  }
  // The fields of the zip record `key`, blanks when there is none. ZIPS
  // keeps its order and record.
  const ArchiveFields& fields(const std::string& key) {
    if (!remember) {
      look_up(key, last);
      return last;
    }
    const auto [it, added] = known.try_emplace(key);
    if (added) look_up(key, it->second);
    return it->second;
  }
  void look_up(const std::string& key, ArchiveFields& out) {
    KeepPlace keep(zips);
    zips.set_order(kZipsByName);
    const auto r = zips.seek(key) ? zips.record() : std::nullopt;
    if (!r) {
      out = {std::string(4, ' '), std::string(36, ' '), std::string(3, ' ')};
      return;
    }
    out.type.assign(r->field(type));
    out.description.assign(r->field(description));
    out.files.assign(r->field(files));
  }
  WorkArea& zips;
  int type, description, files;
  bool remember;
  ArchiveFields last;
  std::unordered_map<std::string, ArchiveFields> known;
};

// FILES read record after record: its fields looked up once.
struct FilesReader {
  explicit FilesReader(App& app)
      : files(app.db.area("FILES")), zip(files.field_index("FZIP")), disk(files.field_index("FDN0")),
        name(files.field_index("FNAM")), csz(files.field_index("FCSZ")),
        rsz(files.field_index("FRSZ")), date(files.field_index("FDAT")),
        time(files.field_index("FTIM")) {}
  // The fields of a record a pass is on, as the member table checks them.
  PartMember part_of(const RecordView& r) const {
    return {r.field(zip), r.field(disk), r.field(name), r.field(csz), r.field(rsz), r.field(date), r.field(time)};
  }
  // A match's fields of record `r`, into the room `m` has; its path and
  // archive fields are the caller's.
  void fill(const RecordView& r, CatalogueMatch& m) const {
    m.recno = r.recno();
    m.disk.assign(r.field(disk));
    m.zip.assign(r.field(zip));
    m.name.assign(r.field(name));
    m.csz.assign(r.field(csz));
    m.rsz.assign(r.field(rsz));
    m.date.assign(r.field(date));
    m.time.assign(r.field(time));
  }
  WorkArea& files;
  int zip, disk, name, csz, rsz, date, time;
};

// A member match's path: its exact name, else FNAM's text as
// cp437::to_utf8 gives it, into the room m.path has.
inline void set_path(CatalogueMatch& m) {
  if (m.exact) {
    m.path = m.exact->path;
    return;
  }
  m.path.clear();
  cp437::append_to_utf8(m.path, without_trailing_blanks(m.name));
}

// The matches of a pass through FILES in record order, each kept as its
// key in the name index (UPPER(FNAM)+FDN0+FZIP), its record number, and
// the fields a match shows, in one block of fixed-width slots; its archive's
// fields are kept once for each run of the archive's members. A match costs
// what its bytes take, whatever the size of the table.
class KeptMatches {
 public:
  KeptMatches(ArchiveReader& archives, const FilesReader& f) : archives_(archives), f_(f) {
    const std::vector<FieldDef>& defs = f.files.fields();
    auto width_of = [&](int field) { return static_cast<std::size_t>(defs[static_cast<std::size_t>(field)].length); };
    key_width_ = width_of(f.name) + width_of(f.disk) + width_of(f.zip);
    // After the key: the record number and the archive's place.
    std::size_t at = key_width_ + 2 * sizeof(std::uint32_t);
    for (const int field : {f.zip, f.disk, f.name, f.csz, f.rsz, f.date, f.time}) {
      const std::size_t width = width_of(field);
      slots_.push_back({field, at, width});
      at += width;
    }
    stride_ = at;
  }

  void add(const RecordView& r) {
    const std::size_t start = bytes_.size();
    bytes_.resize(start + stride_);
    char* slot = bytes_.data() + start;
    const std::string_view name = r.field(f_.name), disk = r.field(f_.disk), zip = r.field(f_.zip);
    // The key as the name index holds it: the name folded as DOS folds it.
    char* key = slot;
    for (const char c : name) *key++ = static_cast<char>(cp437::to_upper(static_cast<std::uint8_t>(c)));
    key = std::copy(disk.begin(), disk.end(), key);
    std::copy(zip.begin(), zip.end(), key);
    for (const Slot& s : slots_) {
      const std::string_view value = r.field(s.field);
      std::copy(value.begin(), value.end(), slot + s.at);
    }
    const std::uint32_t recno = r.recno();
    std::memcpy(slot + key_width_, &recno, sizeof recno);
    ++count_;
    // An archive's members stand together in record order: its record is
    // looked up once for each run of them.
    if (archive_spans_.empty() || last_zip_ != zip || last_disk_ != disk) {
      last_zip_.assign(zip);
      last_disk_.assign(disk);
      const ArchiveFields& a = archives_.fields(last_zip_ + last_disk_);
      archive_spans_.push_back({static_cast<std::uint32_t>(archive_text_.size()),
                                static_cast<std::uint16_t>(a.type.size()),
                                static_cast<std::uint16_t>(a.description.size()),
                                static_cast<std::uint16_t>(a.files.size())});
      archive_text_ += a.type;
      archive_text_ += a.description;
      archive_text_ += a.files;
    }
    const auto archive = static_cast<std::uint32_t>(archive_spans_.size() - 1);
    std::memcpy(slot + key_width_ + sizeof recno, &archive, sizeof archive);
  }

  // The matches' positions in the index's order: by key, equal keys by
  // position (the matches were kept in record order). The first eight bytes
  // of each key are compared as one number.
  std::vector<std::uint32_t> in_name_order() const {
    struct Sorted {
      std::uint64_t lead;
      std::uint32_t at;
    };
    const std::size_t lead = std::min<std::size_t>(8, key_width_);
    std::vector<Sorted> entries(count_);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::uint64_t v = 0;
      for (std::size_t b = 0; b < 8; ++b)
        v = v << 8 | (b < lead ? static_cast<unsigned char>(bytes_[i * stride_ + b]) : 0u);
      entries[i] = {v, static_cast<std::uint32_t>(i)};
    }
    std::sort(entries.begin(), entries.end(), [&](const Sorted& a, const Sorted& b) {
      if (a.lead != b.lead) return a.lead < b.lead;
      const int rest = std::memcmp(bytes_.data() + std::size_t{a.at} * stride_ + lead,
                                   bytes_.data() + std::size_t{b.at} * stride_ + lead, key_width_ - lead);
      return rest != 0 ? rest < 0 : a.at < b.at;
    });
    std::vector<std::uint32_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = entries[i].at;
    return order;
  }

  // The exact facts of the match added last, when the pass has them at hand.
  void know_last(std::optional<MemberFacts> facts) { known_.emplace_back(count_ - 1, std::move(facts)); }

  // The exact facts of every match, read from the member table in record
  // order (the order the matches were kept in): through the table in large
  // runs when the matches are dense enough to touch most of its pages, else
  // record by record, forward. Those the pass had at hand are taken as they are.
  void read_exact(MemberReader& members) {
    exact_.clear();
    WorkArea& table = members.table();
    if (count_ == 0 || !table.used() || table.reccount() == 0) return;
    exact_.assign(count_, std::nullopt);
    std::vector<bool> done(count_, false);
    for (auto& [i, facts] : known_) {
      exact_[i] = std::move(facts);
      done[i] = true;
    }
    known_.clear();
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < count_; ++i)
      if (!done[i]) rest.push_back(i);
    if (rest.empty()) return;
    const std::uint32_t records = table.reccount();
    if (std::uint64_t{rest.size()} * kDenseScan >= records) {
      std::size_t k = 0;
      table.scan(recno_at(rest.front()), recno_at(rest.back()), [&](const RecordView& r) {
        for (; k < rest.size() && recno_at(rest[k]) < r.recno(); ++k) {}
        for (; k < rest.size() && recno_at(rest[k]) == r.recno(); ++k)
          exact_[rest[k]] = members.facts(r, part_at(rest[k]));
        return k < rest.size();
      });
      return;
    }
    for (const std::size_t i : rest)
      if (recno_at(i) <= records) exact_[i] = members.facts(recno_at(i), part_at(i));
  }

  // Match i as kept, into `m` (one object the caller fills again for each
  // match, so that its texts keep their room).
  void fill(std::size_t i, CatalogueMatch& m) const {
    const char* slot = bytes_.data() + i * stride_;
    auto text = [&](std::string& out, std::size_t s) { out.assign(slot + slots_[s].at, slots_[s].width); };
    std::uint32_t archive = 0;
    std::memcpy(&m.recno, slot + key_width_, sizeof m.recno);
    std::memcpy(&archive, slot + key_width_ + sizeof m.recno, sizeof archive);
    text(m.zip, 0);
    text(m.disk, 1);
    text(m.name, 2);
    text(m.csz, 3);
    text(m.rsz, 4);
    text(m.date, 5);
    text(m.time, 6);
    if (i < exact_.size() && exact_[i])
      m.exact.emplace(*exact_[i]);
    else
      m.exact.reset();
    set_path(m);
    const ArchiveSpan& a = archive_spans_[archive];
    m.type.assign(archive_text_, a.at, a.type);
    m.description.assign(archive_text_, a.at + a.type, a.description);
    m.files.assign(archive_text_, std::size_t{a.at} + a.type + a.description, a.files);
  }

 private:
  // One match in this many member records, or more, and the member table
  // is read in runs rather than record by record.
  static constexpr std::uint64_t kDenseScan = 64;

  std::uint32_t recno_at(std::size_t i) const {
    std::uint32_t recno = 0;
    std::memcpy(&recno, bytes_.data() + i * stride_ + key_width_, sizeof recno);
    return recno;
  }
  PartMember part_at(std::size_t i) const {
    const char* slot = bytes_.data() + i * stride_;
    auto text = [&](std::size_t s) { return std::string_view(slot + slots_[s].at, slots_[s].width); };
    return {text(0), text(1), text(2), text(3), text(4), text(5), text(6)};
  }

  // Where an archive's fields stand in archive_text_.
  struct ArchiveSpan {
    std::uint32_t at;
    std::uint16_t type, description, files;
  };
  struct Slot {
    int field;
    std::size_t at, width;
  };
  ArchiveReader& archives_;
  const FilesReader& f_;
  std::vector<Slot> slots_;  // FZIP, FDN0, FNAM, FCSZ, FRSZ, FDAT, FTIM
  std::size_t key_width_ = 0;
  std::size_t stride_ = 0;
  std::vector<char> bytes_;
  std::size_t count_ = 0;
  std::vector<ArchiveSpan> archive_spans_;
  std::string archive_text_;
  std::string last_zip_, last_disk_;  // of the match kept last
  // By match, once read_exact ran; empty when the member table has none.
  std::vector<std::optional<MemberFacts>> exact_;
  // Facts the pass had at hand, by match, until read_exact takes them.
  std::vector<std::pair<std::size_t, std::optional<MemberFacts>>> known_;
};

}  // namespace tbx::match_reading
