/*
 * An existence test that reports its own failure, through ERRMSG code M.
 */
#include "core/core.h"

namespace tbx {

bool FIL_XST(App& app, std::string_view path) {
  ProcScope proc(app, "FIL_XST");
  if (dos::file_exists(app.dos, path)) return true;
  ERRMSG(app, "M");
  return false;
}

}  // namespace tbx
