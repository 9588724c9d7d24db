/*
 * Converts twips to pixels at the screen density of a widget, using 96 dpi when no density is
 * known.
 */
#include "ui/Twips.h"
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

int TwipsToPixels(int twips, qreal logicalDpi)
{
    if (logicalDpi <= 0)
        logicalDpi = 96.0;
    // At 96 dpi, 6000 twips gives 6000/15 = 400 pixels; at 144 dpi it gives 600.
    return int(std::lround(twips / 15.0 * logicalDpi / 96.0));
}

TwipScale TwipScale::forWidget(const QWidget *widget)
{
    const QScreen *screen = widget && widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    return TwipScale(screen ? screen->logicalDotsPerInch() : 96.0);
}
