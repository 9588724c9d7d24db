#pragma once
#include <QStringList>
#include <functional>

// Whether this start opens the operator window: not when asked for --headless (or for an
// action that only prints and ends), and only when there is a screen to show it on.
// QT_QPA_PLATFORM, when set, names the screen: "offscreen" and "minimal" are none, any
// other platform is taken as the operator's choice. Unset, a screen is there when DISPLAY
// or WAYLAND_DISPLAY is set and not empty.
bool WantsWindow(const QStringList &arguments, const std::function<QByteArray(const char *)> &env);
