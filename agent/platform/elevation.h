#pragma once
// Whether this process runs with administrator rights. A process's rights are fixed
// when it starts and cannot change while it runs, so the answer is read once, in
// the process itself, and kept: no child process, no time limit, no second asking.

namespace velto::platform {

/// True when the process token holds the Administrators group enabled, the test
/// Windows' own tools make (CheckTokenMembership with BUILTIN\Administrators): true
/// for an elevated administrator, false for a standard user and for an administrator
/// whose token UAC filtered. The host build's stand-in is an effective user id of 0.
/// Read on the first call and kept; false when the token cannot be read. Any thread.
bool processElevated();

}  // namespace velto::platform
