#pragma once
// The stage catalogue of each mode: the stage records the State and the report list,
// made from the stage table's cards.

#include <string_view>
#include <vector>

#include "core/mode.h"
#include "core/records.h"
#include "core/stage_host.h"

namespace velto {

/// A fresh list of the mode's stages in catalogue order, all "pending" with progress
/// 0, no metrics, findings or times: key, label, description, icon and weight from
/// each stage's card of the mode; stages without one are not in the list.
/// `site` is the site the mode's network stage measures against (-benchmark-site in
/// benchmark mode, -site in a scan); a description names its host where the card
/// says so.
std::vector<Stage> stageDefsFor(const StageTable& table, Mode mode, std::string_view site);

}  // namespace velto
