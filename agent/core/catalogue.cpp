#include "core/catalogue.h"

#include "base/site_url.h"

namespace velto {

std::vector<Stage> stageDefsFor(const StageTable& table, Mode mode, std::string_view site) {
  std::vector<Stage> stages;
  for (const StageSpec& spec : table.stages) {
    const std::optional<StageCard>& card = spec.card(mode);
    if (!card) continue;
    Stage s;
    s.key = spec.key;
    s.label = card->label;
    s.description = card->description;
    if (const std::size_t at = s.description.find(kSiteHostMark); at != std::string::npos)
      s.description.replace(at, kSiteHostMark.size(), siteHost(site));
    s.icon = card->icon;
    s.weight = card->weight;
    s.status = StageStatus::Pending;
    stages.push_back(std::move(s));
  }
  return stages;
}

}  // namespace velto
