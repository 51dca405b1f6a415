// A work area's fields and records, its position in the controlling order,
// and navigation: go top and bottom, skip, go to, seek, with the filter.
#include "storage/area_state.h"

namespace tbx {

using detail::bytes;
using detail::trim;
using detail::upper;
using detail::same_name;
using detail::OrderIndex;
using detail::OpenIndex;

void WorkArea::State::reset() {
  table.reset();
  alias.clear();
  indexes.clear();
  order = 0;
  recno = 1;
  eof = bof = true;
  found = false;
  filter.reset();
  built_at_open = false;
  record.clear();
  cached_recno = 0;
  pos_order = -1;
  sum_memo.reset();
}
// The result holds views of the values' text, not copies, so that text must outlive it.
std::vector<std::pair<std::size_t, std::string_view>> WorkArea::State::by_position(
    std::span<const FieldValue> values) const {
  std::vector<std::pair<std::size_t, std::string_view>> out;
  out.reserve(values.size());
  // Values mostly come in the table's order of fields: the field after the
  // last one found is tried first.
  const auto& fields = table->fields();
  std::size_t next = 0;
  for (const FieldValue& v : values) {
    // For fields A, B, C given in that order each name needs one comparison. After C the guess
    // lies past the last field, so an A that follows is searched for in full.
    const std::size_t at = next < fields.size() && same_name(fields[next].name, v.name)
                               ? next
                               : static_cast<std::size_t>(field_index(v.name));
    out.emplace_back(at, v.value);
    next = at + 1;
  }
  return out;
}

int WorkArea::State::field_index(std::string_view name) const {
  // Nearly every call names a field plainly: found without a copy.
  const std::string_view plain = trim(name);
  if (plain.find('-') == std::string_view::npos) {
    const auto& fields = table->fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (same_name(fields[i].name, plain)) return static_cast<int>(i);
    }
  }
  std::string wanted = upper(plain);
  const auto arrow = wanted.find("->");
  if (arrow != std::string::npos) {
    // In an area with alias PERS, "pers->fnam" is looked up as FNAM; a name with any other alias
    // is undefined here.
    if (std::string_view(wanted).substr(0, arrow) != alias) undefined(wanted.substr(arrow + 2));
    wanted.erase(0, arrow + 2);
  }
  const auto& fields = table->fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == wanted) return static_cast<int>(i);
  }
  undefined(wanted);
}

void WorkArea::State::undefined(const std::string& field) const {
  throw PlatformError(ErrorKind::Undef, "undefined identifier", "_1", {alias + "->" + field});
}

const std::uint8_t* WorkArea::State::current_record() {
  if (at_end()) return nullptr;
  if (cached_recno != recno) {
    record.resize(table->record_length());
    // The buffer counts as empty during the read: if the read throws, half-read bytes are not
    // taken for the record later.
    cached_recno = 0;
    table->read_records(recno, 1, record.data());
    cached_recno = recno;
  }
  return record.data();
}

std::string WorkArea::State::field_value(std::size_t i) {
  const FieldDef& f = table->fields()[i];
  const std::uint8_t* rec = current_record();
  // Past the last record a field reads as blanks of its full width.
  if (!rec) return std::string(static_cast<std::size_t>(f.length), ' ');
  return std::string(reinterpret_cast<const char*>(rec) + table->field_offset(i),
                     static_cast<std::size_t>(f.length));
}

void WorkArea::State::make_key(const OpenIndex& index, const std::uint8_t* rec, std::uint8_t* out) const {
  detail::make_key(*table, index.key_parts, rec, out);
}

// The filter compares the start of the field: "AB" passes "ABC", an empty value passes every
// record, and a value wider than the field passes none. With a filter set, the end of the table
// does not pass.
bool WorkArea::State::passes() {
  if (!filter) return true;
  const std::uint8_t* rec = current_record();
  if (!rec) return false;
  const auto i = static_cast<std::size_t>(filter->field);
  const auto width = static_cast<std::size_t>(table->fields()[i].length);
  if (filter->value.size() > width) return false;
  return std::memcmp(rec + table->field_offset(i), filter->value.data(), filter->value.size()) == 0;
}
void WorkArea::State::note_pos(OrderIndex::Pos p) {
  pos = p;
  pos_order = order;
  pos_version = keys().version();
  pos_recno = recno;
}

OrderIndex::Pos WorkArea::State::locate() {
  OrderIndex& k = keys();
  // All three must match: the order may have been switched, the index changed, or the record
  // number set directly, as go_to does.
  if (pos_order == order && pos_version == k.version() && pos_recno == recno) return pos;
  OrderIndex::Pos p = k.end();
  if (!at_end()) {
    const OpenIndex& index = *indexes[static_cast<std::size_t>(order - 1)];
    std::vector<std::uint8_t> key(k.key_width());
    make_key(index, current_record(), key.data());
    // Equal keys are told apart by record number, so the search finds this record's own entry and
    // not the first with the same key.
    p = k.lower_bound(key.data(), recno);
  }
  note_pos(p);
  return p;
}

// Sets the record number and notes the position but leaves eof alone; callers that reach the end
// call to_end.
void WorkArea::State::land(OrderIndex::Pos p) {
  OrderIndex& k = keys();
  recno = k.is_end(p) ? count() + 1 : k.recno_at(p);
  note_pos(p);
}

void WorkArea::State::to_end() {
  recno = count() + 1;
  eof = true;
  if (count() == 0) bof = true;
}

bool WorkArea::State::first() {
  if (order == 0) {
    recno = 1;
    return count() > 0;
  }
  OrderIndex& k = keys();
  const OrderIndex::Pos p = k.begin();
  land(p);
  return !k.is_end(p);
}

bool WorkArea::State::last() {
  if (order == 0) {
    recno = count() == 0 ? 1 : count();
    return count() > 0;
  }
  OrderIndex& k = keys();
  const OrderIndex::Pos p = k.last();
  land(p);
  return !k.is_end(p);
}

bool WorkArea::State::forward(std::uint64_t n) {
  if (order == 0) {
    const std::uint64_t target = std::uint64_t{recno} + n;
    // The sum is taken in 64 bits so that it cannot wrap. With 10 records, 5 on from record 8
    // gives 13: the pointer stops at 11 and the result is false.
    recno = static_cast<std::uint32_t>(std::min<std::uint64_t>(target, std::uint64_t{count()} + 1));
    return target <= count();
  }
  OrderIndex& k = keys();
  land(k.advance(locate(), n));
  return !k.is_end(pos);
}

bool WorkArea::State::backward(std::uint64_t n) {
  if (order == 0) {
    // From record 3, two back gives record 1; three back returns false with the pointer unmoved.
    if (recno <= n) return false;
    recno -= static_cast<std::uint32_t>(n);
    return true;
  }
  OrderIndex::Pos p = locate();
  if (!keys().retreat(p, n)) return false;
  land(p);
  return true;
}
bool WorkArea::State::settle_forward() {
  // This ends at the end of the table too: no record passes a filter there, and forward then
  // returns false.
  while (!passes()) {
    if (!forward(1)) return false;
  }
  return true;
}

bool WorkArea::State::settle_backward() {
  while (!passes()) {
    if (!backward(1)) return false;
  }
  return true;
}

void WorkArea::State::go_top() {
  found = false;
  eof = bof = false;
  // An empty order and a filter that nothing passes end alike, with both eof and bof set.
  if (!first() || !settle_forward()) {
    bof = true;
    to_end();
  }
}

void WorkArea::State::go_bottom() {
  found = false;
  eof = bof = false;
  if (!last() || !settle_backward()) {
    bof = true;
    to_end();
  }
}

void WorkArea::State::skip(long n) {
  found = false;
  if (n == 0) {
    cached_recno = 0;  // a skip of 0 reads the record again
    if (!at_end()) table->forget(recno);
    return;
  }
  if (n > 0) {
    // A forward skip at the end changes neither the position nor bof.
    if (at_end()) return;
    bof = false;
    const auto steps = static_cast<std::uint64_t>(n);
    bool inside = true;
    if (!filter) {
      inside = forward(steps);
    } else {
      // With a filter, only records that pass count as steps, so each step moves on until one
      // does.
      for (std::uint64_t i = 0; i < steps && inside; ++i) inside = forward(1) && settle_forward();
    }
    if (!inside) to_end();
    return;
  }
  eof = false;
  // Negating n directly would overflow for the lowest long. For -3 this gives -(-2) + 1 = 3.
  const std::uint64_t steps = static_cast<std::uint64_t>(-(n + 1)) + 1;
  bool inside = true;
  if (!filter) {
    inside = backward(steps);
  } else {
    for (std::uint64_t i = 0; i < steps && inside; ++i) inside = backward(1) && settle_backward();
  }
  if (!inside) {
    // Before the first record: the pointer rests on the first one.
    go_top();
    // Set after go_top, which clears it.
    bof = true;
  }
}

void WorkArea::State::go_to(std::uint32_t n) {
  found = false;
  bof = false;
  // The number is taken as it is, whatever the order or filter; 0 and numbers past the last record
  // lead to the end.
  if (n >= 1 && n <= count()) {
    recno = n;
    eof = false;
  } else {
    to_end();
  }
}

// Moves past the entries at the top of the order whose keys start with the prefix, and returns how
// many there were.
std::uint32_t WorkArea::State::skip_leading(std::string_view prefix) {
  go_top();
  if (order == 0) return 0;  // no key
  OrderIndex& k = keys();
  if (filter) {
    std::uint32_t n = 0;
    // The filter may drop entries within the run, so they are stepped through and only those that
    // pass are counted.
    while (!eof && std::string_view(reinterpret_cast<const char*>(k.key_at(locate())), k.key_width())
                       .starts_with(prefix)) {
      skip(1);
      ++n;
    }
    return n;
  }
  const OrderIndex::Pos top = k.begin();
  if (k.is_end(top) || prefix.empty() || prefix.size() > k.key_width() ||
      std::memcmp(k.key_at(top), prefix.data(), prefix.size()) != 0)
    return 0;
  // The first key past the run: the prefix plus one, as a number.
  std::string after(prefix);
  std::size_t i = after.size();
  while (i > 0 && static_cast<unsigned char>(after[i - 1]) == 0xFF) after[--i] = '\0';
  // "AB" becomes "AC", the first key past the run. Trailing 0xFF bytes cannot be raised and are
  // left out of the search: 41 FF becomes 42. If all are 0xFF, no key follows the run and the end
  // is right.
  OrderIndex::Pos p = k.end();
  if (i > 0) {
    after[i - 1] = static_cast<char>(static_cast<unsigned char>(after[i - 1]) + 1);
    p = k.lower_bound_prefix({bytes(after), i});
  }
  // The run starts at the first entry, so the rank of the entry after it is the run's length.
  const auto n = static_cast<std::uint32_t>(k.rank(p));
  if (k.is_end(p)) {
    to_end();
  } else {
    land(p);
    bof = false;
  }
  return n;
}

bool WorkArea::State::seek(std::string_view prefix) {
  if (order == 0) throw PlatformError(ErrorKind::Db, "index required");
  found = false;
  eof = bof = false;
  OrderIndex& k = keys();
  // Blanks beyond the key's width are the padding of a composed key.
  if (prefix.size() > k.key_width() &&
      prefix.find_first_not_of(' ', k.key_width()) == std::string_view::npos) {
    prefix = prefix.substr(0, k.key_width());
  }
  // A prefix still longer than the key holds more than padding and can match nothing, so it goes
  // straight to the end.
  if (prefix.size() <= k.key_width()) {
    for (OrderIndex::Pos p = k.lower_bound_prefix({bytes(prefix), prefix.size()}); !k.is_end(p);
         p = k.advance(p, 1)) {
      if (std::memcmp(k.key_at(p), prefix.data(), prefix.size()) != 0) break;
      // passes tests the record the pointer is on, so the pointer moves before the test. Entries
      // the filter rejects are stepped over while the prefix still matches.
      land(p);
      if (passes()) {
        found = true;
        return true;
      }
    }
  }
  to_end();
  return false;
}
}  // namespace tbx
