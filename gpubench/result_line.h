#pragma once
// The one JSON line velto-gpu prints, which the agent's GPU stage reads back.
// The format is fixed, byte for byte:
//  - keys in a fixed order, no white space outside strings;
//  - integers in plain decimal, doubles as printf's "%g" (6 significant digits,
//    exponent form below 1e-4 and from 1e6 on), booleans as true/false;
//  - strings escape only tab, line feed, carriage return, double quote and
//    backslash; every other byte is written unchanged, so a narrowed adapter name
//    passes through as it is, even when it is not UTF-8.

#include <string>
#include <string_view>

#include "gpubench/run_record.h"

namespace velto::gpubench {

/// The error text of the line when no Direct3D 11 device could be created.
inline constexpr std::string_view kDeviceFailedText = "Direct3D 11 device creation failed";

/// The whole line, without its line end. When the device failed, the line ends after
/// "error" and has no "raster", "compute" or "score" keys; otherwise it carries both
/// workload objects and the score computed from their fps and GFLOPS.
std::string resultLine(const RunRecord& run);

/// Appends `text` as a quoted string with the escaping above.
void appendLineString(std::string& out, std::string_view text);

/// Appends `value` as "%g" text with "." as the decimal point. A NaN or an infinity
/// (which the workloads never produce) is written as 0 so the line stays readable.
void appendLineNumber(std::string& out, double value);

}  // namespace velto::gpubench
