/*
 * Decides on the window in three steps: arguments that rule it out, then the platform variable,
 * then the display variables, each read through the env callback.
 */
#include "ui/DisplayRule.h"
#include <QByteArray>

bool WantsWindow(const QStringList &arguments, const std::function<QByteArray(const char *)> &env)
{
    static const QStringList noWindow = {
        QStringLiteral("--headless"), QStringLiteral("--set-support-password"), QStringLiteral("--help"),
        QStringLiteral("-h"), QStringLiteral("--help-all"), QStringLiteral("--version"), QStringLiteral("-v"),
        QStringLiteral("-?")};
    // Index 0 holds the program name, so the scan starts at 1.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (noWindow.contains(arguments[i]))
            return false;
    const QByteArray platform = env("QT_QPA_PLATFORM").trimmed();
    if (!platform.isEmpty()) {
        const QByteArray name = platform.split(':').first().toLower();
        return name != "offscreen" && name != "minimal";
    }
    return !env("DISPLAY").isEmpty() || !env("WAYLAND_DISPLAY").isEmpty();
}
