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
using detail::DbfTable;
using detail::TableStamp;

// The count is the durable one, not record_count, so that the stamp describes the table's file and
// not changes still pending.
TableStamp WorkArea::State::stamp() {
  auto st = fs->stamp(table->path());
  if (!st) detail::throw_read_error(table->path(), ENOENT);
  return {*st, table->durable_count()};
}

detail::TableChecksum WorkArea::State::sum_for(const TableStamp& st) {
  // The stamp is captured by value and the sum is worked out when the function is called. It uses
  // this area, which must outlive it.
  return [this, st] { return table_sum(st); };
}

bool WorkArea::State::header_current(const IndexHeader& h, std::size_t width) {
  // The cheap tests come first and the checksum, which may read the whole table, last. Each record
  // has one entry in an index, so the two counts must agree.
  if (h.dirty || !h.whole || h.key_width != width || h.entry_count != table->durable_count())
    return false;
  const TableStamp now = stamp();
  if (!(h.stamp == now)) return false;
  // A header without a checksum is accepted on its stamp alone.
  return !h.table_sum || *h.table_sum == table_sum(now);
}

std::uint64_t WorkArea::State::table_sum(const TableStamp& now) {
  // The memo serves just the stamp it was taken with; another stamp has the file summed again.
  if (!sum_memo || !(sum_memo->first == now)) sum_memo = {now, table->file_checksum()};
  return sum_memo->second;
}

// Splits at each "+" and rebuilds the text from the table's own field names. With fields FNAM and
// LNAM, "fnam + UPPER( lnam )" gives two parts, the second folded, and the normal form
// "FNAM+UPPER(LNAM)". Unknown fields leave through field_index as undefined identifiers.
std::pair<std::vector<KeyPart>, std::string> WorkArea::State::resolve_expression(std::string_view expression) {
  std::vector<KeyPart> fields;
  std::string normal;
  std::string_view rest = expression;
  for (;;) {
    const auto plus = rest.find('+');
    std::string_view part = trim(rest.substr(0, plus));
    const bool upper = part.starts_with(kUpperOpen) && part.ends_with(')');
    // "UPPER(LNAM)" has 11 characters: 6 for the opening and 1 for the bracket leave the 4 of
    // LNAM.
    if (upper) part = trim(part.substr(kUpperOpen.size(), part.size() - kUpperOpen.size() - 1));
    // An empty part fails here as well, so "FNAM+" and "UPPER()" are expression errors.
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
  // The limit applies to the normal form, since that is the text handed on to the index file.
  if (normal.size() > detail::kMaxExpression) {
    throw PlatformError(ErrorKind::Expr, "expression error", "_1", {std::string(expression)});
  }
  return {fields, normal};
}

// A key is its fields side by side at full length: fields of 10 and 5 make a key of 15, folded or
// not.
std::size_t WorkArea::State::key_width(const std::vector<KeyPart>& fields) const {
  std::size_t w = 0;
  for (const KeyPart& f : fields)
    w += static_cast<std::size_t>(table->fields()[static_cast<std::size_t>(f.field)].length);
  return w;
}

void WorkArea::State::open_index(const std::string& path, const std::string* key,
                                  std::vector<OpenIndex*>& to_build) {
  std::unique_ptr<File> file;
  // Without a key the file has to open, and a failure is thrown; with one, a missing file just
  // leaves `file` null and leads to a build.
  if (key == nullptr || fs->exists(path)) file = detail::open_or_throw(*fs, path, OpenMode::Read);
  std::optional<IndexHeader> header;
  if (file) {
    header = detail::reading(path, [&] { return detail::read_index_header(*file, file->size()); });
  }
  if (key != nullptr) {
    const auto [wanted_fields, wanted] = resolve_expression(*key);
    // Normal spellings are compared, so a key that differs only in blanks or in the case of its
    // field names does not cause a build.
    if (!header || header->expression != wanted) {
      // The old file is closed before the build writes to the same path.
      file.reset();
      auto index = std::make_unique<OpenIndex>(path, wanted, wanted_fields, key_width(wanted_fields));
      to_build.push_back(index.get());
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
    // The expression came from the file and not from the caller, so a field the table lacks is
    // reported against the index file.
    throw PlatformError(ErrorKind::Db, "index does not match table", "", {path});
  }
  const std::size_t width = key_width(fields);
  if (width > 0xFFFF) throw PlatformError(ErrorKind::Db, "index does not match table", "", {path});
  auto index = std::make_unique<OpenIndex>(path, header->expression, fields, width);
  index->file_is_ours = true;
  // The key is sound but the contents are stale: the index joins the others to be built from the
  // table in one pass.
  if (!detail::reading(path, [&] { return header_current(*header, width); })) {
    file.reset();
    to_build.push_back(index.get());
    built_at_open = true;
    indexes.push_back(std::move(index));
    return;
  }
  // Current by its header: its pages are read as they are touched, its
  // change blocks at the first use. Should they turn out damaged then, the
  // index is built from the table as here. Later changes go to the end of
  // this file as blocks.
  const auto on_disk = fs->stamp(path);
  index->file.length = header->content_length;
  index->file.inode = on_disk ? on_disk->inode : 0;
  index->file.base_count = header->base_count;
  index->file.page_size = header->page_size;
  index->file.base_end = header->base_end;
  // Bytes after the base are change blocks already in the file. With a base ending at 40000 and a
  // content length of 41500, 1500 bytes count towards the limit in OpenIndex::note.
  index->file.block_bytes = header->content_length - header->base_end;
  // With whole off, insert and erase record their changes for the next change block.
  index->whole = false;
  index->entries.attach(std::shared_ptr<File>(std::move(file)), *header);
  indexes.push_back(std::move(index));
}

namespace {

// The base of a new index file: its entries built from the table.
detail::BaseFill entries_of(FileSystem& fs, DbfTable& table, const OpenIndex& index) {
  // Table and index are captured by reference and must stay alive until the writer has been
  // filled.
  return [&fs, &table, &index](detail::BaseWriter& writer) {
    detail::build_entries(fs, index.path, table, index.key_parts, index.key_width(),
                          [&](const std::uint8_t* entries, std::size_t n) { writer.add(entries, n); });
  };
}

// Puts the index onto the file just written whole, open in `file`.
void attach_written(OpenIndex& index, std::unique_ptr<File> file) {
  const auto header =
      detail::reading(index.path, [&] { return detail::read_index_header(*file, file->size()); });
  // The header is read back from the finished file; one that is absent or incomplete counts as a
  // read error.
  if (!header || !header->whole) detail::throw_read_error(index.path, EIO);
  index.entries.attach(std::shared_ptr<File>(std::move(file)), *header);
  // This drops the recorded changes, which the new file already contains, but also sets whole;
  // whole must therefore be cleared after it.
  index.replace_all();
  index.whole = false;
  index.needs_write = false;
  index.file_is_ours = true;
}

}  // namespace

void WorkArea::State::build_index_file(OpenIndex& index) {
  OpenIndex* const one = &index;
  build_index_files({&one, 1});
}

void WorkArea::State::build_index_files(std::span<OpenIndex* const> built) {
  write_built(built, [&](std::span<const detail::IndexBuild> builds) {
    // An empty span never gets here, because write_built returns before it calls the fill; front()
    // relies on that.
    detail::build_entries(*fs, built.front()->path, *table, builds);
  });
}

bool WorkArea::State::pack_building(std::span<OpenIndex* const> built) {
  if (built.empty()) return table->pack([&] { begin_change(); });
  bool packed = false;
  write_built(built, [&](std::span<const detail::IndexBuild> builds) {
    // At most the records there are now stay.
    detail::EntryBuilds entries(*fs, built.front()->path, *table, builds, table->record_count());
    // The pack hands over the records it keeps in blocks, each with its count and first record
    // number, and the index entries are gathered from those same blocks.
    packed = table->pack([&] { begin_change(); },
                         [&](const std::uint8_t* records, std::uint32_t n, std::uint32_t first) {
                           entries.add(records, n, first);
                         });
    entries.finish();
  });
  return packed;
}

void WorkArea::State::write_built(
    std::span<OpenIndex* const> built,
    const std::function<void(std::span<const detail::IndexBuild>)>& fill) {
  if (built.empty()) return;
  std::vector<detail::NewIndexFile> files;
  for (const OpenIndex* index : built) files.push_back({index->path, index->expression, index->key_width()});
  std::vector<std::unique_ptr<File>> opened;
  const std::vector<detail::IndexFileState> states = detail::write_index_files(
      *fs, files,
      [&] {
        // Taken inside a callback and not before the call: the fill may pack the table, and the
        // stamp has to describe the table after that.
        const TableStamp st = stamp();
        return std::pair{st, sum_for(st)};
      },
      [&](std::span<detail::BaseWriter* const> writers) {
        std::vector<detail::IndexBuild> builds;
        for (std::size_t i = 0; i < built.size(); ++i) {
          detail::BaseWriter* writer = writers[i];
          // The writer's pointer is captured by value, as the loop variable is gone by the time
          // the fill runs.
          builds.push_back({built[i]->path, built[i]->key_parts, built[i]->key_width(),
                            [writer](const std::uint8_t* entries, std::size_t n) { writer->add(entries, n); }});
        }
        fill(builds);
      },
      &opened);
  for (std::size_t i = 0; i < built.size(); ++i) {
    built[i]->file = states[i];
    // The kept writer belongs to the file that was just replaced; a later change block written
    // through it would miss the new one.
    built[i]->writer.reset();
    attach_written(*built[i], std::move(opened[i]));
  }
  pos_order = -1;
}

// The entries move onto a scratch file while the index's own file stays as it is. Setting
// needs_write and whole makes the next commit replace that file.
void WorkArea::State::rebuild(OpenIndex& index) {
  IndexHeader header;
  std::unique_ptr<File> scratch = detail::write_scratch_index(
      *fs, index.path, index.expression, index.key_width(), entries_of(*fs, *table, index), &header);
  index.entries.attach(std::shared_ptr<File>(std::move(scratch)), header);
  index.replace_all();
  index.needs_write = true;
  pos_order = -1;
}

void WorkArea::State::rebuild_damaged(const void* entries) {
  for (auto& index : indexes) {
    // The index is recognised by the address of its entries; an address that matches none changes
    // nothing.
    if (&index->entries == entries) {
      rebuild(*index);
      return;
    }
  }
}

// Tries the cheap way first, a change block added to the file, and writes the whole file if that
// is refused, if whole is set, or if damage forced a rebuild.
void WorkArea::State::write_index(OpenIndex& index, const TableStamp& st) {
  try {
    // The change blocks of the file are read and checked before its header
    // is stamped again.
    index.entries.load();
    const bool appended =
        !index.whole &&
        detail::append_index_changes(*fs, index.path, index.expression, st, sum_for(st),
                                     index.key_width(),
                                     static_cast<std::uint32_t>(index.entries.size()),
                                     index.changes, index.change_count, index.file, index.writer);
    if (appended) {
      // whole stays off here, so the next changes start a new block behind this one.
      index.changes.clear();
      index.change_count = 0;
      index.needs_write = false;
      index.file_is_ours = true;
      return;
    }
  } catch (const detail::IndexDamaged&) {
    rebuild(index);
  }
  const auto write_whole = [&] {
    std::unique_ptr<File> opened;
    index.writer.reset();
    index.file = detail::write_index_file(
        *fs, index.path, index.expression, st, sum_for(st), index.key_width(),
        [&](detail::BaseWriter& writer) {
          // The entries are streamed from the current base and the changes in memory, so the old
          // base must stay readable until the new file is complete.
          index.entries.for_each([&](const std::uint8_t* e, std::size_t n) { writer.add(e, n); });
        },
        &opened);
    attach_written(index, std::move(opened));
  };
  try {
    write_whole();
  } catch (const detail::IndexDamaged&) {
    // A page of the base read for the first time on the way.
    rebuild(index);
    // One more try, now from the rebuilt entries; damage met again goes up to the caller.
    write_whole();
  }
  pos_order = -1;
}

void WorkArea::State::flag_indexes() {
  // A kill between the table's writes and the indexes' must not leave an
  // index that looks current; the flag needs no flush of its own: the stamp
  // of the table, made durable with it, tells as well (doc/storage.md).
  if (!table->modified()) return;
  for (auto& index : indexes) {
    // An index whose file is not yet ours is passed over, so the flag is not written into a
    // missing or foreign file.
    if (index->needs_write && index->file_is_ours)
      detail::mark_index_dirty(*fs, index->path, index->writer.get());
  }
}

void WorkArea::State::write_indexes() {
  const bool any = std::any_of(indexes.begin(), indexes.end(),
                               [](const auto& index) { return index->needs_write; });
  if (!any) return;
  // One stamp serves the whole round, so the indexes written here agree and can share one checksum
  // of the table.
  const TableStamp st = stamp();
  for (auto& index : indexes) {
    if (index->needs_write) write_index(*index, st);
  }
}

}  // namespace tbx
