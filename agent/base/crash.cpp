/*
 * Rethrows the exception in flight and picks its text through a chain of typed handlers; with no
 * exception being handled, the bare rethrow would end the program through std::terminate.
 */
#include "base/crash.h"

#include <exception>
#include <string>

namespace velto {

std::string describeCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "null";
  } catch (int v) {
    return std::to_string(v);
  } catch (long v) {
    return std::to_string(v);
  } catch (long long v) {
    return std::to_string(v);
  } catch (unsigned v) {
    return std::to_string(v);
  } catch (double v) {
    return std::to_string(v);
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace velto
