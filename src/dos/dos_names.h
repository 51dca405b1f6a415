// DOS names: 8.3 rules, the aliases of host names that are not 8.3 names,
// and the wildcard masks. Pure functions, inside the dos layer (and its tests).
//
// DOS names are CP437 bytes in upper case. Host names are UTF-8 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tbx::dos {

// Upper case as DOS folds names: ASCII letters and the CP437 letters that
// have an upper-case form in the code page (é -> É, ä -> Ä, ...).
std::uint8_t dos_upper(std::uint8_t byte);
std::string dos_upper(std::string_view bytes);

// A byte that may stand in a DOS name: letters, digits, ! # $ % & ' ( ) - @ ^
// _ ` { } ~ and 128-255. Never a control byte, blank, dot or one of
// " * + , / : ; < = > ? [ \ ] |.
bool dos_name_byte(std::uint8_t byte);

// A well-formed DOS name: base of 1-8 name bytes, optionally "." and an
// extension of 1-3. (No case folding: `name` must already be upper case to
// be a name the layer shows.)
bool is_83_name(std::string_view name);

// The DOS names of the visible entries of one folder, parallel to
// `host_names` (in any order). A host name that is a valid 8.3 name once
// converted to CP437 and upper-cased keeps that form, unless a byte-wise
// smaller host name of the folder has the same form (case twins: "A.ZIP"
// keeps its name, "a.zip" is aliased). Every other name gets an alias
//   up to 4 name bytes of the base + "~" + 3 characters of a hash of the
//   host name bytes [+ "." + up to 3 name bytes of the last extension]
// made of ASCII only, so a host name with escape or invalid bytes never shows.
// An alias that is taken is probed again with the next hash, in byte order of
// the host names, so the result depends on the folder's names only and each
// name's alias changes only when a newcomer collides with it.
std::vector<std::string> dos_names_for(const std::vector<std::string>& host_names);

// A path component as typed, in the form it is compared with DOS names: upper
// case, one trailing dot dropped, base cut to 8 and extension to 3 (as DOS
// does). "" when it cannot name anything (two dots, empty base, NUL).
// Wildcards are kept.
std::string normalize_component(std::string_view typed);

// A normalised component that may be created as a file or directory name.
bool creatable_name(std::string_view normalized);

// The host name a new entry with DOS name `dos_name` gets (CP437 to UTF-8;
// its DOS name is `dos_name` again).
std::string host_name_for(std::string_view dos_name);

// DOS wildcard match of an upper-case mask against a DOS name, field by field
// in the 8 + 3 form: "?" matches any byte or the padding, "*" fills the rest of
// its field with "?". A mask without a dot has a blank extension, or "*" when
// it contains a "*" (so "*" lists everything).
bool mask_matches(std::string_view mask, std::string_view dos_name);

}  // namespace tbx::dos
