#pragma once

#include <functional>

namespace tendelo::test {

// Polls `condition` every 10 ms for up to `ms` milliseconds, without running an event loop.
bool waitUntil(const std::function<bool()>& condition, int ms);

} // namespace tendelo::test
