// Building an index from its table: one sequential pass over the records in
// large chunks, then one sort.
#pragma once

#include <vector>

#include "platform/dbf_table.h"
#include "platform/index_keys.h"

namespace tbx::detail {

// Replaces the content of `keys` by the entries of every record of `table`;
// the key of a record is the concatenation of the fields `key_fields`
// (indices into table.fields(), widths summing to keys.key_width()).
void build_keys(DbfTable& table, const std::vector<int>& key_fields, KeyIndex& keys);

}  // namespace tbx::detail
