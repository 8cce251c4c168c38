#pragma once

#include "Notifier.h"

#include <memory>

// This desktop's notifications: the freedesktop notification service on
// Linux, the notification area on Windows, a NullNotifier elsewhere or
// where there is no session bus. Call on the UI thread; it does not wait
// for any service.
std::unique_ptr<Notifier> makeDesktopNotifier(QObject *parent = nullptr);
