#include "probes/hot_fixes.h"

#include <algorithm>
#include <cctype>

#include "base/text_format.h"

namespace velto {
namespace {

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

struct Number {
  int value = 0;
  std::size_t digits = 0;
};

// The first three runs of digits in the text (a time after the date is ignored).
std::optional<std::vector<Number>> dateNumbers(std::string_view text) {
  std::vector<Number> out;
  for (std::size_t i = 0; i < text.size() && out.size() < 3;) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    Number n;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      if (++n.digits > 4) return std::nullopt;  // no part of a date has five digits
      n.value = n.value * 10 + (text[i] - '0');
    }
    out.push_back(n);
  }
  if (out.size() != 3) return std::nullopt;
  return out;
}

// Builds the date from numbers in day/month/year order `order` ("dmy", "mdy", "ymd").
std::optional<CivilDate> dateIn(const std::vector<Number>& n, std::string_view order) {
  CivilDate d;
  for (std::size_t i = 0; i < 3; ++i) {
    switch (order[i]) {
      case 'd':
        if (n[i].digits > 2) return std::nullopt;
        d.day = n[i].value;
        break;
      case 'M':
        if (n[i].digits > 2) return std::nullopt;
        d.month = n[i].value;
        break;
      default:
        if (n[i].digits == 2) {
          d.year = n[i].value < 50 ? 2000 + n[i].value : 1900 + n[i].value;
        } else if (n[i].digits == 4) {
          d.year = n[i].value;
        } else {
          return std::nullopt;
        }
    }
  }
  if (d.year < 1601 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > daysInMonth(d.year, d.month)) {
    return std::nullopt;
  }
  return d;
}

// The order of day, month and year in a .NET date pattern, or "" when the pattern
// names the month in words (MMM) or lacks a part. Quoted literals are skipped.
std::string patternOrder(std::string_view pattern) {
  std::string order;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\'' || c == '"') {
      const std::size_t close = pattern.find(c, i + 1);
      if (close == std::string_view::npos) return {};
      i = close;
      continue;
    }
    if (c != 'd' && c != 'M' && c != 'y') continue;
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    if ((c == 'M' || c == 'd') && run > 2) return {};  // month or weekday in words
    if (order.find(c) == std::string::npos) order += c;
    i += run - 1;
  }
  return order.size() == 3 ? order : std::string();
}

}  // namespace

void decodeFields(FieldReader& r, HotFix& h) {
  r.read("id", h.id);
  r.read("installedOn", h.installedOn);
}

std::optional<CivilDate> parseInstalledOn(std::string_view text, std::string_view pattern) {
  const auto numbers = dateNumbers(text);
  if (!numbers) return std::nullopt;
  // A date that starts with the year reads year-month-day in every culture.
  if ((*numbers)[0].digits == 4) return dateIn(*numbers, "yMd");
  if (const std::string order = patternOrder(pattern); !order.empty()) {
    if (const auto d = dateIn(*numbers, order)) return d;
  }
  return dateIn(*numbers, "Mdy");
}

std::vector<std::string> newestHotFixes(const std::vector<HotFix>& fixes, std::string_view pattern,
                                        std::size_t count, bool withTime) {
  struct Dated {
    const HotFix* fix;
    std::optional<CivilDate> date;
  };
  std::vector<Dated> dated;
  for (const HotFix& f : fixes) dated.push_back({&f, parseInstalledOn(f.installedOn, pattern)});
  // Newest first; a fix without a readable date after every dated one.
  std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
    if (a.date && b.date) return *a.date > *b.date;
    return a.date.has_value() && !b.date.has_value();
  });
  std::vector<std::string> out;
  for (const Dated& d : dated) {
    if (out.size() >= count) break;
    std::string when = d.fix->installedOn;
    if (d.date) {
      when = withTime ? formatText("%02d/%02d/%04d 00:00:00", d.date->month, d.date->day, d.date->year)
                      : formatText("%d/%d/%04d", d.date->month, d.date->day, d.date->year);
    }
    out.push_back(d.fix->id + " " + when);
  }
  return out;
}

}  // namespace velto
