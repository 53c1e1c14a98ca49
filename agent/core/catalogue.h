#pragma once
// The stage catalogue of each mode and the order in which a run executes it.

#include <string>
#include <string_view>
#include <vector>

#include "core/mode.h"
#include "core/records.h"

namespace velto {

/// A fresh list of the mode's stages, all "pending" with progress 0, no metrics,
/// findings or times.
/// `site` is the site the mode's network stage measures against (-benchmark-site in
/// benchmark mode, -site in a scan); descriptions that name a host name its host.
std::vector<Stage> stageDefsFor(Mode mode, std::string_view site);

/// The same list with the build's default site of the mode, for callers that read
/// only keys, labels and weights.
std::vector<Stage> stageDefsFor(Mode mode);

/// Keys in the order a run executes them; display (and in a scan, audio) left out
/// when the page is not opened.
std::vector<std::string> executionOrder(Mode mode, bool noOpen);

}  // namespace velto
