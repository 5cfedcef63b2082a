#pragma once

#include <functional>

// Waits that keep the GUI thread's event loop turning, for the tools that drive the
// wizard from outside (the screenshot tool, the wizard benchmark).

// Runs the event loop for ms, with nothing of the caller's in between.
void RunEventLoopFor(int ms);

// Runs the event loop until condition() holds or timeoutMs has passed; says which.
bool RunEventLoopUntil(const std::function<bool()>& condition, int timeoutMs);
