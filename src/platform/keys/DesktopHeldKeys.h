#pragma once

#include "HeldKeys.h"

#include <QString>

#include <memory>

// The held-key listener for this desktop: XInput 2 on an X11 session (the
// xcb platform), raw input on Windows, elsewhere only the window's own key
// events. Call on the UI thread, after the QGuiApplication exists.
std::unique_ptr<HeldKeys> makeDesktopHeldKeys(QObject *parent = nullptr);

// The name a key is shown by (a HeldKeys key: a Qt::Key, perhaps with
// Qt::KeypadModifier), as the keyboard labels it; empty for 0.
QString keyName(int qtKey);
