#pragma once
#include <QRect>

class QWidget;

// Sizes are laid out in twips: 15 to a pixel on a 96 dpi screen, more on a denser one.
int TwipsToPixels(int twips, qreal logicalDpi);

class TwipScale {
public:
    explicit TwipScale(qreal logicalDpi = 96.0) : dpi_(logicalDpi) {}
    static TwipScale forWidget(const QWidget *widget);
    int operator()(int twips) const { return TwipsToPixels(twips, dpi_); }
    QRect rect(int left, int top, int width, int height) const
    {
        return QRect((*this)(left), (*this)(top), (*this)(width), (*this)(height));
    }

private:
    qreal dpi_;
};
