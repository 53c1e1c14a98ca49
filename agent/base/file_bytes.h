#pragma once
// Whole-file writes with errors that name the file.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace velto {

/// Writes bytes to a file, creating or truncating it.
Error writeFileBytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velto
