#pragma once

#include <functional>

class GlobalStateController;

// Runs Kestrune: the start-up sequence, the window, the event loop, and the
// way out (running tasks recorded as interrupted, every tool ended). onReady
// runs once the window shows; the end-to-end tests start work through it as
// a page would.
int runKestrune(int argc, char* argv[], std::function<void(GlobalStateController&)> onReady = {});
