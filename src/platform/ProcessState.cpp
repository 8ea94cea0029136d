/*
 * Reads a process's state letter from procfs and tells whether that state rules out an answer; a
 * failure on the way gives false.
 */
#include "platform/ProcessState.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tendelo {

bool processCannotAnswer(pid_t pid)
{
    if (pid <= 0)
        return false;
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[512];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    // The command name may itself hold ')' and blanks: the state follows the last ')'.
    const char* close = std::strrchr(buf, ')');
    if (!close || close[1] != ' ')
        return false;
    // For "42 (a) b) T 1" the last ')' is followed by a blank and the state, so close[2] is 'T'
    // and the result is true.
    return stateCannotAnswer(close[2]);
}

bool stateCannotAnswer(char state)
{
    return state == 'T' || state == 't' || state == 'Z' || state == 'X';
}

} // namespace tendelo
