#pragma once

#include <sys/types.h>

namespace tendelo {

// True when the process is stopped (SIGSTOP, a debugger) or already dead (zombie): it can
// answer nothing, so a probe need not wait for it. False when its state cannot be read (gone,
// or in another pid namespace): the caller's own wait then decides.
bool processCannotAnswer(pid_t pid);
// The same, for a state letter of /proc/PID/stat: T (stopped), t (traced), Z, X.
bool stateCannotAnswer(char state);

} // namespace tendelo
