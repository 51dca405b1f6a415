#include "cli/held_checks.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/engine.h"

namespace tbx::cli {

void record_held_checks(const Session& reader, const std::vector<HeldCheck>& checks) {
  if (checks.empty()) return;
  const std::string not_recorded_prefix = "verify: the results are not recorded: ";
  auto not_recorded = [&](const std::string& why) {
    std::fprintf(stderr, "tambrix: %s%s\n", not_recorded_prefix.c_str(), why.c_str());
  };
  if (const int refusal = write_refusal(reader.catalogue_dir)) {
    not_recorded("the catalogue cannot be written (" + std::string(std::strerror(refusal)) + ")");
    return;
  }
  CatalogueLock::Refusal why;
  std::optional<CatalogueLock> lock = CatalogueLock::take(".", &why);
  if (!lock) {
    if (why.held)
      not_recorded("the catalogue is in use by another tambrix" +
                   (why.pid > 0 ? " (pid " + std::to_string(why.pid) + ")" : std::string()));
    else
      not_recorded("the catalogue cannot be locked: " + std::string(std::strerror(why.errno_value)));
    return;
  }
  Session writer{dos::default_drives(), nullptr, reader.start_dir, reader.catalogue_dir,
                 std::move(lock), false, nullptr};
  Engine engine(writer);
  engine.say_failures_after(not_recorded_prefix);
  engine.run([&](App& app) {
    for (const HeldCheck& check : checks) record_held_check(app, check);
    return 0;
  });
}

}  // namespace tbx::cli
