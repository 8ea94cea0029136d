#pragma once

#include <QString>

#include <memory>
#include <sys/types.h>

namespace tendelo {

// Hands a program, a document or a web address to the desktop: an executable file is started
// directly (no shell, no arguments, detached), anything else goes to the user's opener.
class ShellOpen {
public:
    virtual ~ShellOpen() = default;
    // True when the request was taken; false for a missing local target or when nothing could be
    // started. Returns without waiting for what was started.
    virtual bool open(const QString& target) = 0;
};

std::unique_ptr<ShellOpen> makeDesktopShellOpen();

} // namespace tendelo
