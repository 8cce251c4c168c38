#pragma once

#include <QString>
#include <functional>
#include <vector>

// One native facility the program needs at start.
struct PlatformPlugin {
    QString name;
    std::function<void()> registration; // throws on failure
};

// Runs each registration on its own; a failure prints one console line
// naming the plug-in and the error, and start-up goes on. Returns the number
// of failed registrations.
int registerPlatformPlugins(const std::vector<PlatformPlugin> &plugins);

// The facilities of the desktop program: device information, file
// selection, the credential store and standard folders.
std::vector<PlatformPlugin> desktopPlatformPlugins();
