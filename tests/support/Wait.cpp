/*
 * Blocks the calling thread while polling against a steady clock, which changes of the system time
 * do not touch.
 */
#include "Wait.h"

#include <chrono>
#include <thread>

namespace tendelo::test {

bool waitUntil(const std::function<bool()>& condition, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A last look, for a condition that came true during the final sleep or a limit of 0 ms.
    return condition();
}

} // namespace tendelo::test
