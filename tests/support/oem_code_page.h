#pragma once
// Raw OEM code-page bytes read in the code page console programs write in. The host
// build's stand-in is set to 850 (a Western European Windows) while an OemCodePage
// lives; a Windows build keeps the code page of its console (437 under Wine here).

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/code_page.h"
#include "support/test_process.h"

namespace velto::test {

class OemCodePage {
 public:
  /// The text given for the code page in force; fails the test when none is given.
  static std::string pick(const std::map<unsigned, std::string>& byCodePage) {
    const unsigned cp = platform::consoleCodePage();
    const auto it = byCodePage.find(cp);
    if (it == byCodePage.end()) {
      ADD_FAILURE() << "no expected text for console code page " << cp;
      return {};
    }
    return it->second;
  }

 private:
  ScopedEnv env_{"VELTO_CONSOLE_CODEPAGE", "850"};
};

}  // namespace velto::test
