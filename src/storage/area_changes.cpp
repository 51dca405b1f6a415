// Changes of a work area's table and of its open indexes together: replace,
// append, zap, delete and recall, pack.
#include "storage/area_state.h"

namespace tbx {

using detail::bytes;

void WorkArea::State::begin_change() {
  sum_memo.reset();
  for (auto& index : indexes) index->needs_write = true;
}

// The new bytes are built beside the record and compared with it field by field, so that the
// smallest span covering the changes is written. With changed fields at offsets 1 (width 10) and
// 20 (width 5), from is 1 and to is 25: bytes 1 to 24 go out in one write.
void WorkArea::State::replace(std::span<const std::pair<std::size_t, std::string_view>> values) {
  const std::uint8_t* rec = current_record();
  if (!rec) return;  // the end of the table takes no values
  const std::size_t length = table->record_length();
  std::vector<std::uint8_t>& after = scratch_after;
  after.assign(rec, rec + length);
  std::size_t from = length, to = 0;  // the changed bytes
  for (const auto& [field, value] : values) {
    const auto width = static_cast<std::size_t>(table->fields()[field].length);
    const std::uint32_t offset = table->field_offset(field);
    std::uint8_t* out = after.data() + offset;
    const std::size_t n = std::min(width, value.size());
    // A value longer than its field is cut, a shorter one filled with blanks: "AB" in a field of 5
    // becomes "AB" and three blanks.
    std::memcpy(out, value.data(), n);
    std::memset(out + n, ' ', width - n);
    if (std::memcmp(rec + offset, out, width) != 0) {
      from = std::min<std::size_t>(from, offset);
      to = std::max<std::size_t>(to, offset + width);
    }
  }
  // Nothing differs: returning before begin_change keeps the indexes from being written for a
  // replace that changes nothing.
  if (from >= to) return;

  begin_change();
  table->write_record_bytes(recno, static_cast<std::uint32_t>(from),
                            {after.data() + from, to - from});
  // The record as it was, and as it is now.
  std::swap(record, after);
  // The swap left the old bytes in the scratch buffer; the old keys must come from them, the new
  // ones from record.
  const std::vector<std::uint8_t>& before = after;
  cached_recno = recno;
  std::vector<std::uint8_t>& old_key = scratch_old_key;
  std::vector<std::uint8_t>& new_key = scratch_new_key;
  for (auto& index : indexes) {
    old_key.resize(index->key_width());
    new_key.resize(index->key_width());
    make_key(*index, before.data(), old_key.data());
    make_key(*index, record.data(), new_key.data());
    if (old_key == new_key) continue;
    change_index(*index, old_key.data(), new_key.data());
  }
}

void WorkArea::State::change_index(OpenIndex& index, const std::uint8_t* old_key,
                                   const std::uint8_t* new_key) {
  try {
    // A null old key means a new record, which has no entry to remove.
    if (old_key != nullptr) index.erase(old_key, recno);
    index.insert(new_key, recno);
  } catch (const detail::IndexDamaged&) {
    rebuild(index);
  }
}

void WorkArea::State::append(std::span<const std::pair<std::size_t, std::string_view>> values) {
  begin_change();
  // The blank in byte 0 also marks the record as not deleted.
  std::vector<std::uint8_t> rec(table->record_length(), ' ');
  for (const auto& [field, value] : values) {
    const auto width = static_cast<std::size_t>(table->fields()[field].length);
    std::memcpy(rec.data() + table->field_offset(field), value.data(), std::min(width, value.size()));
  }
  table->append(rec);
  recno = count();
  record = std::move(rec);
  cached_recno = recno;
  std::vector<std::uint8_t> key;
  for (auto& index : indexes) {
    key.resize(index->key_width());
    make_key(*index, record.data(), key.data());
    change_index(*index, nullptr, key.data());
  }
  eof = bof = found = false;
}

void WorkArea::State::zap() {
  begin_change();
  cached_recno = 0;
  table->zap();
  for (auto& index : indexes) {
    index->replace_all();
    index->entries.clear();
  }
  // No order has the number -1, so locate cannot reuse a position from before the change.
  pos_order = -1;
  go_top();
}

void WorkArea::State::delete_record() {
  const std::uint8_t* rec = current_record();
  // A record already marked returns here and leaves the indexes unflagged. No key is made anew
  // below, as keys come from fields and the mark is not one.
  if (!rec || rec[0] == detail::kDeletedRecord) return;
  begin_change();
  const std::uint8_t mark = detail::kDeletedRecord;
  table->write_record_bytes(recno, 0, {&mark, 1});
  // The cached copy takes the mark too, or current_record would go on returning the old one.
  record[0] = mark;
}

void WorkArea::State::recall() {
  const std::uint8_t* rec = current_record();
  if (!rec || rec[0] != detail::kDeletedRecord) return;
  begin_change();
  const std::uint8_t mark = ' ';
  table->write_record_bytes(recno, 0, {&mark, 1});
  record[0] = mark;
}

void WorkArea::State::pack() {
  // Packing can give another record this number, so the cached bytes may no longer belong to it.
  cached_recno = 0;
  if (table->pack([&] { begin_change(); })) rebuild_indexes();
  go_top();
}

void WorkArea::State::rebuild_indexes() {
  // The table holds every change now: each index file is written whole,
  // all of them from one pass over the table.
  std::vector<OpenIndex*> all;
  // The area owns each index through a pointer of its own, so these addresses hold while the build
  // runs.
  for (auto& index : indexes) all.push_back(index.get());
  build_index_files(all);
  pos_order = -1;
}
}  // namespace tbx
