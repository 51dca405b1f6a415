// A work area's index files: key expressions, opening each file (read when
// first used, built when missing or stale), stamps of the table, commit.
#include "storage/area_state.h"

namespace tbx {

using detail::trim;
using detail::upper;
using detail::is_identifier;
using detail::kUpperOpen;
using detail::IndexHeader;
using detail::KeyIndex;
using detail::KeyPart;
using detail::OpenIndex;
using detail::TableStamp;

TableStamp WorkArea::State::stamp() {
  auto st = fs->stamp(table->path());
  if (!st) detail::throw_read_error(table->path(), ENOENT);
  return {*st, count()};
}

detail::TableChecksum WorkArea::State::sum_for(const TableStamp& st) {
  return [this, st] { return table_sum(st); };
}

bool WorkArea::State::header_current(const IndexHeader& h, std::size_t width) {
  if (h.dirty || !h.whole || h.key_width != width || h.entry_count != count()) return false;
  const TableStamp now = stamp();
  if (!(h.stamp == now)) return false;
  return !h.table_sum || *h.table_sum == table_sum(now);
}

std::uint64_t WorkArea::State::table_sum(const TableStamp& now) {
  if (!sum_memo || !(sum_memo->first == now)) sum_memo = {now, table->file_checksum()};
  return sum_memo->second;
}

std::pair<std::vector<KeyPart>, std::string> WorkArea::State::resolve_expression(std::string_view expression) {
  std::vector<KeyPart> fields;
  std::string normal;
  std::string_view rest = expression;
  for (;;) {
    const auto plus = rest.find('+');
    std::string_view part = trim(rest.substr(0, plus));
    const bool upper = part.starts_with(kUpperOpen) && part.ends_with(')');
    if (upper) part = trim(part.substr(kUpperOpen.size(), part.size() - kUpperOpen.size() - 1));
    if (!is_identifier(part)) {
      throw PlatformError(ErrorKind::Expr, "expression error", "_1", {std::string(expression)});
    }
    fields.push_back({field_index(part), upper});
    if (!normal.empty()) normal += '+';
    const std::string& name = table->fields()[static_cast<std::size_t>(fields.back().field)].name;
    normal += upper ? std::string(kUpperOpen) + name + ")" : name;
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (normal.size() > detail::kMaxExpression) {
    throw PlatformError(ErrorKind::Expr, "expression error", "_1", {std::string(expression)});
  }
  return {fields, normal};
}

std::size_t WorkArea::State::key_width(const std::vector<KeyPart>& fields) const {
  std::size_t w = 0;
  for (const KeyPart& f : fields)
    w += static_cast<std::size_t>(table->fields()[static_cast<std::size_t>(f.field)].length);
  return w;
}

void WorkArea::State::open_index(const std::string& path, const std::string* key) {
  std::unique_ptr<File> file;
  if (key == nullptr || fs->exists(path)) file = detail::open_or_throw(*fs, path, OpenMode::Read);
  std::optional<IndexHeader> header;
  if (file) {
    header = detail::reading(path, [&] { return detail::read_index_header(*file, file->size()); });
  }
  if (key != nullptr) {
    const auto [wanted_fields, wanted] = resolve_expression(*key);
    if (!header || header->expression != wanted) {
      auto index = std::make_unique<OpenIndex>(path, wanted, wanted_fields, key_width(wanted_fields));
      detail::build_keys(*table, index->key_parts, index->entries_to_replace());
      index->needs_write = true;
      built_at_open = true;
      indexes.push_back(std::move(index));
      return;
    }
  }
  // Without its key expression an index cannot be rebuilt.
  if (!header) detail::throw_damaged(path);
  std::vector<KeyPart> fields;
  try {
    fields = resolve_expression(header->expression).first;
  } catch (const PlatformError&) {
    throw PlatformError(ErrorKind::Db, "index does not match table", "", {path});
  }
  const std::size_t width = key_width(fields);
  if (width > 0xFFFF) throw PlatformError(ErrorKind::Db, "index does not match table", "", {path});
  auto index = std::make_unique<OpenIndex>(path, header->expression, fields, width);
  index->file_is_ours = true;
  if (!detail::reading(path, [&] { return header_current(*header, width); })) {
    detail::build_keys(*table, index->key_parts, index->entries_to_replace());
    index->needs_write = true;
    built_at_open = true;
    indexes.push_back(std::move(index));
    return;
  }
  // Current by its header: the entries are read when first used. Should
  // they turn out damaged then, they are built from the table as here.
  // Later changes go to the end of this file as blocks.
  const auto on_disk = fs->stamp(path);
  index->file.length = header->content_length;
  index->file.inode = on_disk ? on_disk->inode : 0;
  index->file.base_count = header->base_count;
  index->file.base_sum = header->base_sum;
  index->file.block_bytes = header->content_length - header->entries_offset -
                            std::uint64_t{header->base_count} * (width + 4);
  index->whole = false;
  std::shared_ptr<File> held(std::move(file));
  index->load_later([this, held, header = *header](OpenIndex& self) {
    KeyIndex& keys = self.entries_to_replace();
    const bool loaded = detail::reading(self.path, [&] {
      return detail::load_index_entries(*held, header, keys);
    });
    if (!loaded) {
      self.replace_all();
      detail::build_keys(*table, self.key_parts, keys);
      self.needs_write = true;
    }
  });
  indexes.push_back(std::move(index));
}

void WorkArea::State::write_index(OpenIndex& index, const TableStamp& st) {
  const bool appended =
      !index.whole && detail::append_index_changes(*fs, index.path, index.expression, st,
                                                   sum_for(st), index.keys(), index.changes,
                                                   index.change_count, index.file);
  if (!appended) {
    index.file = detail::write_index_file(*fs, index.path, index.expression, st, sum_for(st),
                                          index.keys());
  }
  index.whole = false;
  index.changes.clear();
  index.change_count = 0;
  index.needs_write = false;
  index.file_is_ours = true;
}

void WorkArea::State::flag_indexes() {
  // A kill between the table's writes and the indexes' must not leave an
  // index that looks current; the flag needs no flush of its own: the stamp
  // of the table, made durable with it, tells as well (doc/storage.md).
  if (!table->modified()) return;
  for (auto& index : indexes) {
    if (index->needs_write && index->file_is_ours) detail::mark_index_dirty(*fs, index->path);
  }
}

void WorkArea::State::write_indexes() {
  const bool any = std::any_of(indexes.begin(), indexes.end(),
                               [](const auto& index) { return index->needs_write; });
  if (!any) return;
  const TableStamp st = stamp();
  for (auto& index : indexes) {
    if (index->needs_write) write_index(*index, st);
  }
}

void WorkArea::State::commit() {
  flag_indexes();
  table->commit();
  write_indexes();
}
}  // namespace tbx
