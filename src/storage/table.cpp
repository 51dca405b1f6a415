// The table engine's public calls: each work area's operations, guarded so
// that every failure leaves as PlatformError pointing at the caller, and the
// database of work areas. The steps themselves are in the area_*.cpp files.
#include "storage/table.h"

#include "storage/area_state.h"

namespace tbx {

using detail::base_name_alias;
using detail::guarded;
using detail::invalid_area;
using detail::is_identifier;
using detail::trim;
using detail::upper;
using detail::Filter;
using detail::DbfTable;
using detail::IndexFileState;
using detail::TableStamp;

// ----------------------------------------------------------------------------
// WorkArea

WorkArea::WorkArea(int number) : state_(std::make_unique<State>(number)) {}

// While a ReportAt has set the database's location, errors are reported there; otherwise at w. Two
// tests are needed because the pointer may be null and the optional it points to may be empty.
WorkArea::Where WorkArea::at(Where w) const {
  return state_->report_at != nullptr && *state_->report_at ? **state_->report_at : w;
}

namespace {

// A call that walks the controlling index: should a page of an index turn
// out damaged on the way, that index is built again from the table and the
// call made again from where it began.
template <class S, class F>
auto walking(S& s, F&& f) -> decltype(f()) {
  // Copied before f moves anything, so the second run starts where the first did. Without this, a
  // skip of 5 that met the damaged page after 3 steps could end 8 records on.
  const std::uint32_t recno = s.recno;
  const bool eof = s.eof, bof = s.bof, found = s.found;
  try {
    return f();
  } catch (const detail::IndexDamaged& damaged) {
    s.recno = recno;
    s.eof = eof;
    s.bof = bof;
    s.found = found;
    // The exception carries the address of the index that threw, which tells rebuild_damaged which
    // of the open indexes to build again.
    s.rebuild_damaged(damaged.index);
    // This second run is outside the try: an index found damaged again is not rebuilt a second
    // time, and the exception goes on to the caller's guard.
    return f();
  }
}

// The state of a work area that must have a table.
template <class S>
S& need(const std::unique_ptr<S>& s) {
  // Called inside the guarded lambdas, so this error too is reported at the caller's place.
  if (!s->table) throw PlatformError(ErrorKind::Db, "database required");
  return *s;
}

}  // namespace

bool WorkArea::used() const { return state_->table != nullptr; }
bool WorkArea::indexes_built_at_open() const { return state_->built_at_open; }
int WorkArea::number() const { return state_->number; }

const std::string& WorkArea::alias() const {
  // The lambda names its return type because a plain lambda would return a copy, and the reference
  // handed out would then refer to a temporary.
  return guarded(at(Where::current()), [&]() -> const std::string& { return need(state_).alias; });
}

const std::vector<FieldDef>& WorkArea::fields() const {
  return guarded(at(Where::current()),
                 [&]() -> const std::vector<FieldDef>& { return need(state_).table->fields(); });
}

void WorkArea::go_top(Where w) {
  guarded(at(w), [&] {
    State& s = need(state_);
    walking(s, [&] { s.go_top(); });
  });
}
void WorkArea::go_bottom(Where w) {
  guarded(at(w), [&] {
    State& s = need(state_);
    walking(s, [&] { s.go_bottom(); });
  });
}
void WorkArea::go_to(std::uint32_t recno, Where w) {
  guarded(at(w), [&] { need(state_).go_to(recno); });
}
void WorkArea::skip(long n, Where w) {
  guarded(at(w), [&] {
    State& s = need(state_);
    walking(s, [&] { s.skip(n); });
  });
}
bool WorkArea::seek(std::string_view prefix, Where w) {
  return guarded(at(w), [&] {
    State& s = need(state_);
    return walking(s, [&] { return s.seek(prefix); });
  });
}

void WorkArea::scan(const std::function<bool(const RecordView&)>& f, Where w) {
  // UINT32_MAX stands for "to the end", as the other overload cuts it down to the record count.
  scan(1, UINT32_MAX, f, w);
}

// Walks by record number, both ends included, reading many records at a time. The controlling
// index, the filter and the deletion marks are not consulted, and the area's own recno is not
// moved.
void WorkArea::scan(std::uint32_t from, std::uint32_t to,
                    const std::function<bool(const RecordView&)>& f, Where w) {
  guarded(at(w), [&] {
    State& s = need(state_);
    constexpr std::size_t kRun = 1 << 20;
    DbfTable& table = *s.table;
    const std::uint32_t rl = table.record_length();
    // With records of 200 bytes a run is 1048576 / 200 = 5242 records. A record longer than kRun
    // still gives a run of one, so the loop always advances.
    const auto per_run = static_cast<std::uint32_t>(std::max<std::size_t>(1, kRun / rl));
    // The count is taken once, so records that f appends to this table are not visited.
    const std::uint32_t last = std::min(to, table.record_count());
    std::vector<std::uint8_t> run;
    RecordView view(table.fields(), table.field_offsets());
    // A `from` of 0 starts at record 1. The test for 0 ends the loop when `last` is UINT32_MAX:
    // first += n then wraps to 0, which would otherwise pass as a number below `last` and start
    // the scan over.
    for (std::uint32_t first = std::max<std::uint32_t>(from, 1); first != 0 && first <= last;) {
      const std::uint32_t n = std::min(per_run, last - first + 1);
      run.resize(std::size_t{n} * rl);
      table.read_records(first, n, run.data());
      for (std::uint32_t i = 0; i < n; ++i) {
        // The view points into `run`, which the next read overwrites, so f must copy whatever it
        // wants to keep.
        view.bytes_ = run.data() + std::size_t{i} * rl;
        view.recno_ = first + i;
        if (!f(view)) return;
      }
      first += n;
    }
  });
}

// Expects the numbers in ascending order. Leading zeros are passed over, and the first number
// beyond the table ends the call, whatever follows it. Neighbours that lie near each other are
// fetched in one read, but f sees just the records asked for.
void WorkArea::read_each(std::span<const std::uint32_t> recnos,
                         const std::function<bool(const RecordView&)>& f, Where w) {
  guarded(at(w), [&] {
    DbfTable& table = *need(state_).table;
    // The bytes between two records cost less to read than another read
    // while they are this few; a run is at most kRun bytes.
    constexpr std::size_t kGap = 4096, kRun = 64 * 1024;
    const std::uint32_t rl = table.record_length();
    const std::uint32_t count = table.record_count();
    // The largest step between two numbers that still share a read. With records of 100 bytes it
    // is 4096 / 100 = 40: records 10 and 50 are read together, 10 and 51 apart.
    const auto close = static_cast<std::uint32_t>(std::max<std::size_t>(1, kGap / rl));
    const auto per_run = static_cast<std::uint32_t>(std::max<std::size_t>(1, kRun / rl));
    std::vector<std::uint8_t> run;
    RecordView view(table.fields(), table.field_offsets());
    std::uint32_t shown = 0;  // the record passed last
    std::size_t i = 0;
    while (i < recnos.size() && recnos[i] == 0) ++i;
    while (i < recnos.size() && recnos[i] <= count) {
      const std::uint32_t first = recnos[i];
      std::size_t j = i + 1;
      // Extends the run while the next number is in the table, not lower, near enough and within
      // per_run of the first. The order test must precede the subtraction, which is unsigned and
      // would wrap on a falling number.
      while (j < recnos.size() && recnos[j] <= count && recnos[j] >= recnos[j - 1] &&
             recnos[j] - recnos[j - 1] <= close && recnos[j] - first < per_run)
        ++j;
      // Counts the records in the gaps too. For 5, 7, 7, 30 with records of 100 bytes, one read
      // fetches 30 - 5 + 1 = 26 records and f is called for 5, 7 and 30.
      const std::uint32_t n = recnos[j - 1] - first + 1;
      run.resize(std::size_t{n} * rl);
      table.read_records(first, n, run.data());
      for (; i < j; ++i) {
        // A repeated number is shown once. `shown` starts at 0, which is no record's number, so
        // the first record is never taken for a repeat.
        if (recnos[i] == shown) continue;
        shown = recnos[i];
        view.bytes_ = run.data() + std::size_t{recnos[i] - first} * rl;
        view.recno_ = recnos[i];
        if (!f(view)) return;
      }
    }
  });
}

std::uint32_t WorkArea::read_run(std::uint32_t first, std::uint32_t n, std::vector<std::uint8_t>& out,
                                 Where w) {
  return guarded(at(w), [&]() -> std::uint32_t {
    DbfTable& table = *need(state_).table;
    const std::uint32_t count = table.record_count();
    // A start outside the table is not an error: the buffer is emptied and 0 returned, which lets
    // a caller read run after run until nothing comes back.
    if (first == 0 || first > count) {
      out.clear();
      return 0;
    }
    // Cut at the end of the table: with 100 records, first = 95 and n = 20 give 6. The buffer is
    // sized to exactly these records, so its old contents do not linger.
    const std::uint32_t got = std::min(n, count - first + 1);
    out.resize(std::size_t{got} * table.record_length());
    table.read_records(first, got, out.data());
    return got;
  });
}

std::uint32_t WorkArea::skip_leading(std::string_view prefix, Where w) {
  return guarded(at(w), [&] {
    State& s = need(state_);
    return walking(s, [&] { return s.skip_leading(prefix); });
  });
}

bool WorkArea::found() const {
  return guarded(at(Where::current()), [&] { return need(state_).found; });
}
bool WorkArea::eof() const {
  return guarded(at(Where::current()), [&] { return need(state_).eof; });
}
bool WorkArea::bof() const {
  return guarded(at(Where::current()), [&] { return need(state_).bof; });
}
std::uint32_t WorkArea::recno() const {
  return guarded(at(Where::current()), [&] { return need(state_).recno; });
}
std::uint32_t WorkArea::reccount() const {
  return guarded(at(Where::current()), [&] { return need(state_).count(); });
}

std::string WorkArea::field(std::string_view name, Where w) const {
  return guarded(at(w), [&] {
    State& s = need(state_);
    return s.field_value(static_cast<std::size_t>(s.field_index(name)));
  });
}

std::string WorkArea::key() const {
  return guarded(Where::current(), [&] {
    State& s = need(state_);
    // Without a controlling index there is no key, and the result is empty. At the end of the file
    // it is blanks of the full key width instead, so a caller can tell the two apart.
    if (s.order == 0) return std::string();
    detail::OrderIndex& k = s.keys();
    if (s.at_end()) return std::string(k.key_width(), ' ');
    return walking(s, [&] {
      const detail::OrderIndex::Pos p = s.locate();
      return std::string(reinterpret_cast<const char*>(k.key_at(p)), k.key_width());
    });
  });
}

std::string WorkArea::field(int index) const {
  return guarded(at(Where::current()), [&] {
    State& s = need(state_);
    // The sign is tested before the cast, so a negative index is refused as such and never
    // compared as a huge unsigned number.
    if (index < 0 || static_cast<std::size_t>(index) >= s.table->fields().size()) {
      throw PlatformError(ErrorKind::Expr, "argument error", "_1", {std::to_string(index)});
    }
    return s.field_value(static_cast<std::size_t>(index));
  });
}

int WorkArea::field_index(std::string_view name, Where w) const {
  return guarded(at(w), [&] { return need(state_).field_index(name); });
}

void WorkArea::replace(std::string_view name, std::string_view value, Where w) {
  guarded(at(w), [&] {
    State& s = need(state_);
    // One pair on the stack, passed below as a span of length one; the name is resolved here
    // instead of through by_position.
    const std::pair<std::size_t, std::string_view> one{
        static_cast<std::size_t>(s.field_index(name)), value};
    s.replace({&one, 1});
  });
}

void WorkArea::replace(std::initializer_list<FieldValue> values, Where w) {
  // The span refers to the list's own array, which lives until the caller's full expression ends,
  // so nothing needs copying.
  replace(std::span<const FieldValue>(values.begin(), values.size()), w);
}

void WorkArea::replace(std::span<const FieldValue> values, Where w) {
  guarded(at(w), [&] {
    State& s = need(state_);
    // by_position finishes before replace is entered: should it throw, replace does not run at
    // all.
    s.replace(s.by_position(values));
  });
}

void WorkArea::append_blank(Where w) {
  guarded(at(w), [&] { need(state_).append_blank(); });
}

void WorkArea::append(std::initializer_list<FieldValue> values, Where w) {
  append(std::span<const FieldValue>(values.begin(), values.size()), w);
}

void WorkArea::append(std::span<const FieldValue> values, Where w) {
  guarded(at(w), [&] {
    State& s = need(state_);
    s.append(s.by_position(values));
  });
}
void WorkArea::zap(Where w) {
  guarded(at(w), [&] { need(state_).zap(); });
}
void WorkArea::delete_record(Where w) {
  guarded(at(w), [&] { need(state_).delete_record(); });
}
void WorkArea::recall(Where w) {
  guarded(at(w), [&] { need(state_).recall(); });
}

std::optional<RecordView> WorkArea::record() const {
  return guarded(at(Where::current()), [&]() -> std::optional<RecordView> {
    State& s = need(state_);
    const std::uint8_t* rec = s.current_record();
    if (rec == nullptr) return std::nullopt;
    RecordView view(s.table->fields(), s.table->field_offsets());
    // A pointer, not a copy: the view is good only while the bytes that current_record returned
    // stay in place and unchanged.
    view.bytes_ = rec;
    view.recno_ = s.recno;
    return view;
  });
}

bool WorkArea::deleted() const {
  return guarded(at(Where::current()), [&] {
    const std::uint8_t* rec = need(state_).current_record();
    // The first byte of a record is its deletion mark. With no current record the answer is false,
    // not an error.
    return rec != nullptr && rec[0] == detail::kDeletedRecord;
  });
}
void WorkArea::pack(Where w) {
  guarded(at(w), [&] {
    State& s = need(state_);
    s.db->in_round([&] { s.pack(); });
  });
}

void WorkArea::reindex(const std::vector<IndexFile>& index_files, bool pack, Where w) {
  guarded(at(w), [&] {
    State& s = need(state_);
    std::vector<std::unique_ptr<detail::OpenIndex>> fresh;
    // Every key is resolved and measured before anything of the area is touched, so a bad
    // expression in the last file leaves the open indexes, the order and the table as they were.
    for (const IndexFile& file : index_files) {
      auto [fields, normal] = s.resolve_expression(file.key);
      const std::size_t width = s.key_width(fields);
      if (width > 0xFFFF) throw PlatformError(ErrorKind::Expr, "expression error", "_1", {file.key});
      fresh.push_back(std::make_unique<detail::OpenIndex>(file.path, normal, fields, width));
    }
    std::vector<detail::OpenIndex*> built;
    // Plain pointers for the builders, while `fresh` keeps ownership. Moving `fresh` into the area
    // later does not move the indexes themselves.
    for (auto& index : fresh) built.push_back(index.get());
    bool done = false;
    if (pack) {
      s.db->in_round([&] {
        // Packing gives records new numbers, so a record cached under its old number must not be
        // served afterwards.
        s.cached_recno = 0;
        // The indexes open until now hold the records of before: none of
        // them may reach a file stamped for the packed table, should the
        // build fail.
        s.indexes.clear();
        // Goes with the clearing above: an order above 0 would point into an empty list. If the
        // build throws, the area is left with its table and no index.
        s.order = 0;
        s.pos_order = -1;
        done = s.pack_building(built);
      });
    }
    // Reached both when no packing was asked for and when pack_building returned false.
    if (!done) {
      // Nothing was packed: what is pending reaches the table first, so
      // that the stamp of the build stays true.
      s.db->commit_areas({&s});
      // A round of its own, begun after the commit has ended its own: commit_areas opens and
      // closes a round itself, so the two must not be nested.
      s.db->in_round([&] { s.build_index_files(built); });
    }
    // Installed only once the files are built. When no packing was asked for, a failed build
    // therefore leaves the former indexes open.
    s.indexes = std::move(fresh);
    s.order = s.indexes.empty() ? 0 : 1;
    s.built_at_open = false;  // as a table opened with these files, all current, would say
    s.filter.reset();
    s.cached_recno = 0;
    // No order has the number -1, so a position remembered in one of the replaced indexes cannot
    // be taken for a position in a new one.
    s.pos_order = -1;
    walking(s, [&] { s.go_top(); });
  });
}

void WorkArea::set_order(int order, Where w) {
  guarded(at(w), [&] {
    State& s = need(state_);
    // Order 0 is allowed and means no controlling index; order n stands for indexes[n - 1].
    if (order < 0 || order > static_cast<int>(s.indexes.size())) {
      throw PlatformError(ErrorKind::Db, "invalid order", "_1", {std::to_string(order)});
    }
    s.order = order;
  });
}

int WorkArea::order() const {
  return guarded(at(Where::current()), [&] { return need(state_).order; });
}
int WorkArea::index_count() const {
  return guarded(at(Where::current()), [&] { return static_cast<int>(need(state_).indexes.size()); });
}
std::string WorkArea::index_key(int order) const {
  return guarded(at(Where::current()), [&] {
    State& s = need(state_);
    // Unlike set_order, a number out of range gives an empty string here, so callers can ask for
    // 1, 2, 3 and stop at the first empty answer.
    if (order < 1 || order > static_cast<int>(s.indexes.size())) return std::string();
    return s.indexes[static_cast<std::size_t>(order - 1)]->expression;
  });
}

void WorkArea::set_filter(std::string_view expression, const VariableLookup& lookup, Where w) {
  guarded(at(w), [&] {
    State& s = need(state_);
    // Always throws, so the code after each call of it may rely on the test having passed.
    const auto malformed = [&] {
      throw PlatformError(ErrorKind::Expr, "expression error (in filter)", "_1",
                          {std::string(expression)});
    };
    const auto eq = expression.find('=');
    if (eq == std::string_view::npos) malformed();
    const std::string_view left = trim(expression.substr(0, eq));
    const std::string_view right = trim(expression.substr(eq + 1));
    std::string_view field_name = left;
    const auto arrow = left.find("->");
    // For CUST->NAME both CUST and NAME must be identifiers; for plain NAME just the one. This
    // checks the form only: the whole left side, alias included, is handed to field_index.
    if (!is_identifier(arrow == std::string_view::npos ? left : left.substr(arrow + 2)) ||
        (arrow != std::string_view::npos && !is_identifier(left.substr(0, arrow)))) {
      malformed();
    }
    Filter f;
    if (!right.empty() && (right.front() == '\'' || right.front() == '"')) {
      // The length test catches a lone quote, which is its own first and last character. A quote
      // of the same kind inside is refused, as there is no escape for it; the other kind may
      // appear, as in 'say "yes"'.
      if (right.size() < 2 || right.back() != right.front() ||
          right.substr(1, right.size() - 2).find(right.front()) != std::string_view::npos) {
        malformed();
      }
      // Blanks inside the quotes are kept, since trimming was done outside them.
      f.value = std::string(right.substr(1, right.size() - 2));
      f.field = s.field_index(field_name);
    } else {
      if (!is_identifier(right)) malformed();
      f.field = s.field_index(field_name);
      // The variable is read once, now: changing it later does not change the filter. An empty
      // lookup function counts as knowing no variables.
      std::optional<std::string> value = lookup ? lookup(upper(right)) : std::nullopt;
      if (!value) {
        throw PlatformError(ErrorKind::Undef, "undefined identifier (in filter)", "_1", {upper(right)});
      }
      f.value = std::move(*value);
    }
    // Assigned last, so an expression that fails leaves the former filter in force.
    s.filter = std::move(f);
  });
}

void WorkArea::clear_filter() {
  guarded(at(Where::current()), [&] { need(state_).filter.reset(); });
}

void WorkArea::commit(Where w) {
  guarded(at(w), [&] {
    State& s = need(state_);
    s.db->commit_areas({&s});
  });
}

// ----------------------------------------------------------------------------
// Database

Database::Database(FileSystem& fs, int areas) : fs_(fs) {
  // Areas are numbered from 1, and at least one is made even when `areas` is 0 or negative, so
  // current() has something to return.
  for (int i = 1; i <= std::max(areas, 1); ++i) {
    areas_.push_back(std::unique_ptr<WorkArea>(new WorkArea(i)));
    areas_.back()->state_->fs = &fs_;
    areas_.back()->state_->db = this;
    // The address of the optional, not its value: setting or clearing report_at_ is seen by every
    // area at once. The areas hold pointers into this Database, so it must stay at its address.
    areas_.back()->state_->report_at = &report_at_;
  }
}

std::source_location Database::at(std::source_location w) const { return report_at_ ? *report_at_ : w; }

Database::ReportAt::ReportAt(Database& db, std::source_location where)
    : db_(db), was_set_(db.report_at_.has_value()) {
  // The outermost ReportAt wins. One nested inside it leaves the location alone, both here and in
  // its destructor, so the outer location holds until the outer object goes.
  if (!was_set_) db_.report_at_ = where;
}

Database::ReportAt::~ReportAt() {
  if (!was_set_) db_.report_at_.reset();
}

Database::~Database() {
  for (auto& a : areas_) {
    try {
      // The try is inside the loop, so an area that fails to close does not keep the following
      // ones from being committed and closed.
      close(a->number());
    } catch (...) {
      // Nothing may leave a destructor; what was not committed is lost, and
      // the dirty index files say so.
    }
  }
}

void Database::create_table(const std::string& path, const std::vector<FieldDef>& fields,
                            std::source_location w) {
  guarded(at(w), [&] {
    // The new file replaces the old one: an area reading the old one would
    // go on with a file that no longer has a name.
    for (auto& a : areas_) {
      // Closing commits first, and an error there leaves before the old file is replaced.
      if (a->used() && a->state_->table->path() == path) close(a->number());
    }
    DbfTable::create(fs_, path, fields);
  });
}

void Database::use(int area_number, const std::string& path, const std::string& alias,
                   const std::vector<std::string>& index_paths, std::source_location w) {
  guarded(at(w), [&] {
    open_area(area_number, path, alias, [&](WorkArea::State& s) {
      std::vector<detail::OpenIndex*> to_build;
      // The null stands for "no key expression given"; use_indexed passes the one it expects.
      // Indexes that need building are collected and built together once all have been opened.
      for (const std::string& index_path : index_paths) s.open_index(index_path, nullptr, to_build);
      s.build_index_files(to_build);
    });
  });
}

void Database::open_area(int area_number, const std::string& path, const std::string& alias,
                         const std::function<void(WorkArea::State&)>& open_indexes) {
  WorkArea& a = area(area_number);
  // Closed before the alias check, so a table can be opened again in its own area under the same
  // alias. It also means that a failure further down leaves the area empty, not with its former
  // table.
  close(area_number);
  const std::string name = upper(alias.empty() ? base_name_alias(path) : alias);
  for (auto& other : areas_) {
    if (other->used() && other->state_->alias == name) {
      throw PlatformError(ErrorKind::Db, "alias name already in use", "_1", {name});
    }
  }
  WorkArea::State& s = *a.state_;
  try {
    s.table = std::make_unique<DbfTable>(fs_, path);
    s.alias = name;
    open_indexes(s);
    s.order = s.indexes.empty() ? 0 : 1;
    walking(s, [&] { s.go_top(); });
  } catch (...) {
    // Clears whatever was opened so far, so the area is never left with a table but only some of
    // its indexes. current_ is set after this block and so keeps its value on failure.
    s.reset();
    throw;
  }
  current_ = area_number;
}

void Database::use_indexed(int area_number, const std::string& path, const std::string& alias,
                           const std::vector<IndexFile>& indexes, std::source_location w) {
  guarded(at(w), [&] {
    open_area(area_number, path, alias, [&](WorkArea::State& s) {
      std::vector<detail::OpenIndex*> to_build;
      for (const IndexFile& index : indexes) s.open_index(index.path, &index.key, to_build);
      s.build_index_files(to_build);
    });
    // Writes out what the opening left marked needs_write instead of waiting for the next commit.
    // With nothing to write, commit_areas returns at once.
    area(area_number).commit(w);
  });
}

void Database::close(int area_number, std::source_location w) {
  guarded(at(w), [&] {
    WorkArea::State& s = *area(area_number).state_;
    if (!s.table) return;
    try {
      commit_areas({&s});
    } catch (...) {
      // The area is emptied even when the commit fails, so it can be used again, and the error
      // still reaches the caller.
      s.reset();
      throw;
    }
    s.reset();
  });
}

// Tries each area whatever happened to the ones before, then throws the first failure; later ones
// are dropped. No guard is needed here, as close already reports at the caller's place.
void Database::close_all(std::source_location w) {
  std::optional<PlatformError> first_failure;
  for (auto& a : areas_) {
    try {
      close(a->number(), w);
    } catch (const PlatformError& e) {
      if (!first_failure) first_failure = e;
    }
  }
  if (first_failure) throw *first_failure;
}

void Database::commit_all(std::source_location w) {
  guarded(at(w), [&] {
    // All areas in use go into a single commit, so they share one round of the reader log and
    // their flushes can overlap.
    std::vector<WorkArea::State*> used;
    for (auto& a : areas_)
      if (a->used()) used.push_back(a->state_.get());
    commit_areas(used);
  });
}

void Database::serve_readers(const std::string& path) {
  if (!viewing_) readers_ = ReaderLog::for_writer(path);
}

// Each area passed must have a table, as s->table is used without a test. The steps depend on
// their order: flag the indexes, save the old bytes for readers, write and flush the tables, and
// write the indexes last.
void Database::commit_areas(const std::vector<WorkArea::State*>& areas) {
  const bool any = std::any_of(areas.begin(), areas.end(), [](const WorkArea::State* s) {
    return s->table->modified() ||
           std::any_of(s->indexes.begin(), s->indexes.end(),
                       [](const auto& index) { return index->needs_write; });
  });
  // Leaves before the log is touched, so a commit with nothing to write opens no round.
  if (!any) return;
  ReaderLog* log = readers_.get();
  const bool keep = log != nullptr && log->begin_commit();
  try {
    // Comes before the first table write, while write_indexes comes last: the index files stay
    // flagged for the whole time in which they may disagree with their table.
    for (WorkArea::State* s : areas) s->flag_indexes();
    if (keep) {
      // What readers of the last commit must go on seeing.
      std::vector<std::uint8_t> bytes;
      for (WorkArea::State* s : areas) {
        const auto st = fs_.stamp(s->table->path());
        // Must run before write_pending: the file still holds the old bytes of each range about to
        // be overwritten, and afterwards they are gone.
        s->table->overwritten([&](std::uint64_t offset, std::uint64_t length) {
          bytes.resize(static_cast<std::size_t>(length));
          s->table->read_file(offset, bytes);
          // Ranges are filed under the table's inode, or 0 when the file gave no stamp.
          log->keep(st ? st->inode : 0, offset, bytes);
        });
      }
    }
    if (log != nullptr) log->applying();
    for (WorkArea::State* s : areas) s->table->write_pending();
    // Every table's writes are under way before the first flush waits, so
    // the flushes of one commit overlap instead of following one another.
    for (WorkArea::State* s : areas) s->table->start_sync();
    for (WorkArea::State* s : areas) s->table->sync();
    // Only after every table's sync has returned, so an index is not written ahead of the records
    // it refers to.
    for (WorkArea::State* s : areas) s->write_indexes();
    if (log != nullptr) log->end_commit();
  } catch (...) {
    if (log != nullptr) log->abandon_commit();
    throw;
  }
}

// For changes that write files directly, such as packing or building an index. The result of
// begin_commit is not used, since no old bytes are saved here. Pending changes must be committed
// beforehand, as reindex and create_index do.
void Database::in_round(const std::function<void()>& change) {
  ReaderLog* log = readers_.get();
  if (log != nullptr) log->begin_commit();
  try {
    change();
    if (log != nullptr) log->end_commit();
  } catch (...) {
    if (log != nullptr) log->abandon_commit();
    throw;
  }
}

void Database::create_index(const std::string& path, const std::string& key_expression,
                            std::source_location w) {
  guarded(at(w), [&] {
    WorkArea::State& s = need(current().state_);
    auto [fields, normal] = s.resolve_expression(key_expression);
    const std::size_t width = s.key_width(fields);
    if (width > 0xFFFF) {
      throw PlatformError(ErrorKind::Expr, "expression error", "_1", {key_expression});
    }
    // What is pending reaches the table first, so the stamp taken below stays true.
    commit_areas({&s});
    auto built = std::make_unique<detail::OpenIndex>(path, normal, fields, width);
    in_round([&] { s.build_index_file(*built); });
    // The new index takes the place of an open one with the same path. If there is none, the file
    // is written but not opened in the area: `built` is simply dropped.
    for (auto& index : s.indexes) {
      if (index->path == path) {
        index = std::move(built);
        s.pos_order = -1;
        break;
      }
    }
  });
}

bool Database::index_is_current(const std::string& path) {
  try {
    WorkArea::State& s = *current().state_;
    if (!s.table) return false;
    auto file = fs_.open(path, OpenMode::Read);
    const auto header = detail::read_index_header(*file, file->size());
    if (!header) return false;
    const auto [fields, normal] = s.resolve_expression(header->expression);
    // Cheapest tests first: the expression must already be in its normal form, then the header
    // must fit the table, and only then is the file itself verified.
    return normal == header->expression && s.header_current(*header, s.key_width(fields)) &&
           detail::verify_index_file(*file, *header);
  } catch (...) {
    // A file that cannot be opened, or an expression that does not resolve against this table,
    // counts as "not current" and is not reported.
    return false;
  }
}

void Database::select(int area_number) {
  guarded(at(std::source_location::current()), [&] {
    // Called only for its range check: a bad number throws here, before current_ changes.
    area(area_number);
    current_ = area_number;
  });
}

void Database::select(std::string_view alias, std::source_location w) {
  current_ = area(alias, w).number();
}

WorkArea& Database::current() { return *areas_[static_cast<std::size_t>(current_ - 1)]; }

WorkArea& Database::area(int number) {
  if (number < 1 || number > static_cast<int>(areas_.size())) {
    // Relies on invalid_area not returning, as the line after this block indexes without another
    // test.
    guarded(at(std::source_location::current()), [&] { invalid_area(number); });
  }
  return *areas_[static_cast<std::size_t>(number - 1)];
}

WorkArea& Database::area(std::string_view alias, std::source_location w) {
  return guarded(at(w), [&]() -> WorkArea& {
    // open_area stores aliases in upper case, so the wanted name is brought to the same form; "
    // cust " finds CUST.
    const std::string wanted = upper(trim(alias));
    for (auto& a : areas_) {
      if (a->used() && a->state_->alias == wanted) return *a;
    }
    throw PlatformError(ErrorKind::Db, "alias not found", "_1", {wanted});
  });
}

}  // namespace tbx
