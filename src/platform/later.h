// Running a job later on the main loop.
#pragma once

#include <chrono>
#include <functional>

namespace zembu::platform {

// Runs `job` once on the main loop (the process's default main context) after `delay`.
// Safe from any thread; a job that throws is dropped.
void later(std::chrono::milliseconds delay, std::function<void()> job);

}  // namespace zembu::platform
