// Placeholder until the process bridge lands: no child process can be started yet.
#include "probes/powershell.h"

namespace velto {

Result<std::string> execOutput(std::chrono::steady_clock::duration, const std::string& program,
                               const std::vector<std::string>&) {
  return {{}, Error("exec: \"" + program + "\": process runner not built yet")};
}

Result<std::string> ps(const std::string&) {
  return execOutput(std::chrono::seconds(45), "powershell.exe", {});
}

double toFloat(const JsonValue&) { return 0; }
bool isAdmin() { return false; }
void openBrowser(const std::string&) {}

namespace detail {
Error decodePsOutput(const Result<std::string>& run, const std::function<Error(std::string_view)>&, bool) {
  return run.error;
}
}  // namespace detail

}  // namespace velto
