#include "cli/update_plan.h"

#include <cstdio>
#include <map>
#include <set>

#include "cli/media.h"
#include "dos/dos.h"
#include "platform/cp437.h"

namespace tbx::cli {
namespace {

constexpr int kHighestDisk = 999;

std::string zip_label(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "ZIP-%03d", number);
  return text;
}

// How a medium came to claim its number, for the line that refuses it.
std::string claim_text(const MediumFacts& m, const PlannedMedium& p) {
  if (p.source == NumberSource::Option) return "given --disk " + std::to_string(p.number);
  if (p.source == NumberSource::Label) return "labelled " + zip_label(p.number);
  return "known as disk " + std::to_string(p.number) + " by its serial " +
         dos::serial_text(m.serial.value_or(0));
}

// The diskette the catalogue holds under a number, as the refusal names it.
std::string diskette_text(const DiskIdentity& id) {
  std::string text = "the diskette with serial " + dos::serial_text(id.serial.value_or(0));
  if (!id.medium.empty()) text += ", last read from " + printable(id.medium);
  return text;
}

}  // namespace

std::vector<PlannedMedium> plan_run(std::vector<MediumFacts>& media, int option_disk,
                                    bool replace, const CatalogueFacts& catalogue) {
  const std::size_t n = media.size();
  std::vector<PlannedMedium> plan(n);
  auto in_play = [&](std::size_t i) {
    return media[i].why.empty() && plan[i].same_as < 0 && plan[i].refusal.empty();
  };

  // One serial, one diskette: the later media of a serial are the first one.
  std::map<std::uint32_t, std::size_t> first_of_serial;
  for (std::size_t i = 0; i < n; ++i) {
    if (!media[i].why.empty() || !media[i].serial) continue;
    const auto [at, inserted] = first_of_serial.emplace(*media[i].serial, i);
    if (!inserted) plan[i].same_as = static_cast<int>(at->second);
  }

  // The numbers the media carry or the catalogue knows them by.
  for (std::size_t i = 0; i < n; ++i) {
    if (!in_play(i)) continue;
    PlannedMedium& p = plan[i];
    const int known = media[i].serial ? catalogue.disk_of_serial(*media[i].serial).value_or(0) : 0;
    const int labelled = labelled_number(media[i].label);
    if (option_disk != 0) {
      p.number = option_disk;
      p.source = NumberSource::Option;
    } else if (labelled != 0) {
      p.number = labelled;
      p.source = NumberSource::Label;
    } else if (known != 0) {
      p.number = known;
      p.source = NumberSource::Serial;
    }
    if (known != 0 && p.number != 0 && known != p.number) p.also_known_as = known;
  }

  // A stranger: its number belongs to a diskette of another serial.
  for (std::size_t i = 0; i < n; ++i) {
    if (!in_play(i) || plan[i].number == 0 || replace || !media[i].serial) continue;
    const auto id = catalogue.identity(plan[i].number);
    if (!id || !id->serial || *id->serial == *media[i].serial) continue;
    plan[i].refusal = claim_text(media[i], plan[i]) + ", but disk " +
                      std::to_string(plan[i].number) + " is " + diskette_text(*id) +
                      "; --replace catalogues it as disk " + std::to_string(plan[i].number) +
                      " all the same";
  }

  // Two media of the run never share a number: the one the catalogue knows
  // by its serial keeps it, else the first.
  std::map<int, std::vector<std::size_t>> claims;
  for (std::size_t i = 0; i < n; ++i)
    if (in_play(i) && plan[i].number != 0) claims[plan[i].number].push_back(i);
  for (const auto& [number, claimants] : claims) {
    if (claimants.size() < 2) continue;
    const auto id = catalogue.identity(number);
    std::size_t keeper = claimants.front();
    for (std::size_t i : claimants)
      if (id && id->serial && media[i].serial == id->serial) keeper = i;
    for (std::size_t i : claimants) {
      if (i == keeper) continue;
      plan[i].refusal = claim_text(media[i], plan[i]) + ", but disk " + std::to_string(number) +
                        " is " + media[keeper].name +
                        " in this run, another diskette; give it a number of its own with --disk";
    }
  }

  // The rest take the lowest number nobody holds.
  std::set<int> claimed;
  for (std::size_t i = 0; i < n; ++i)
    if (plan[i].number != 0) claimed.insert(plan[i].number);
  int next = 1;
  for (std::size_t i = 0; i < n; ++i) {
    if (!in_play(i) || plan[i].number != 0) continue;
    while (next <= kHighestDisk && (claimed.count(next) != 0 || catalogue.taken(next))) ++next;
    if (next > kHighestDisk) {
      int taken = 0;
      for (int k = 1; k <= kHighestDisk; ++k) taken += catalogue.taken(k) ? 1 : 0;
      const int by_run = kHighestDisk - taken;
      auto are = [](int k) { return std::to_string(k) + (k == 1 ? " is" : " are"); };
      media[i].why = "no disk number is left: " + are(taken) + " in the catalogue";
      if (by_run > 0) media[i].why += " and " + are(by_run) + " taken by other media of this run";
      continue;
    }
    plan[i].number = next;
    plan[i].source = NumberSource::Free;
    claimed.insert(next);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!plan[i].refusal.empty()) plan[i].number = 0;
  // A copy of a diskette that is not catalogued is not catalogued either.
  for (std::size_t i = 0; i < n; ++i) {
    if (plan[i].same_as < 0) continue;
    const auto first = static_cast<std::size_t>(plan[i].same_as);
    if (plan[first].number == 0) {
      plan[i].refusal = "the same diskette as " + media[first].name + ", which is not catalogued";
      plan[i].same_as = -1;
    }
  }
  return plan;
}

}  // namespace tbx::cli
