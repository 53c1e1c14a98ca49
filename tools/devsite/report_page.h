#pragma once
// The read-only page of one stored report. Every value from the report is
// HTML-escaped; the page loads nothing and runs no script.

#include <string>
#include <string_view>

#include "devsite/report_store.h"

namespace velto::devsite {

/// Text made safe for HTML content and attribute values: & < > " ' escaped.
std::string htmlEscape(std::string_view text);

/// The whole HTML page of a report: its headline facts, the overall score, a table
/// of the stages, the findings, and the document itself. A report that is not a
/// JSON object still gets a page showing its text.
std::string reportPage(const StoredReport& report);

}  // namespace velto::devsite
