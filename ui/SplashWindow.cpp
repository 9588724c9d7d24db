/*
 * Shows a fixed-size frameless splash window, centred on the primary screen, with a painted
 * background and white labels, and emits handOverRequested at most once. Timer1 starts on the
 * first show. The first of its timeout or a double-click calls handOver, which stops the timer,
 * hides the window and emits the signal. Later calls return at once because handedOver_ is set.
 */
#include "ui/SplashWindow.h"
#include "ui/Twips.h"
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace {

QLabel *AddLabel(QWidget *parent, QVBoxLayout *layout, const char *name, const QString &text,
                 const QString &family, qreal points, bool italic = false)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(true);
    font.setItalic(italic);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    // A transparent background lets the gradient drawn in paintEvent show behind the text.
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    layout->addWidget(label);
    return label;
}

}  // namespace

SplashWindow::SplashWindow(const QString &versionText, int handOverMs, QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmSplash"));
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    const TwipScale tw = TwipScale::forWidget(this);
    setFixedSize(tw(7200), tw(4200));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(tw(360), tw(480), tw(360), tw(600));
    layout->addStretch(1);
    AddLabel(this, layout, "lblProductName", QStringLiteral("Roadwise"), QStringLiteral("Arial"), 21.75);
    AddLabel(this, layout, "lblEdition", QStringLiteral("Server Edition"), QStringLiteral("Arial"), 18, true);
    AddLabel(this, layout, "lblPlatform", QStringLiteral("For Windows"), QStringLiteral("Arial"), 9.75);
    layout->addStretch(1);
    AddLabel(this, layout, "lblVersion", QStringLiteral("Version ") + versionText,
             QStringLiteral("MS Sans Serif"), 8.25);

    Timer1.setObjectName(QStringLiteral("Timer1"));
    // The interval comes from the constructor and defaults to HandOverMs, 2000 ms.
    Timer1.setInterval(handOverMs);
    connect(&Timer1, &QTimer::timeout, this, &SplashWindow::onTimer1);

    // setFixedSize has already run, so rect() has the final size and the window is centred
    // correctly.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void SplashWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // timerStarted_ keeps a later show event from restarting the timer.
    if (!timerStarted_) {
        timerStarted_ = true;
        Timer1.start();
    }
}

void SplashWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    QWidget::mouseDoubleClickEvent(event);
    handOver();
}

void SplashWindow::onTimer1()
{
    handOver();
}

void SplashWindow::handOver()
{
    if (handedOver_)
        return;
    // Set before hiding and emitting, so a tick or double-click caused by the handler does
    // nothing.
    handedOver_ = true;
    Timer1.stop();
    hide();
    Q_EMIT handOverRequested();
}

void SplashWindow::paintEvent(QPaintEvent *)
{
    // A quiet road at dusk: a dark sky over a lighter band.
    QPainter painter(this);
    QLinearGradient sky(0, 0, 0, height());
    sky.setColorAt(0.0, QColor(10, 30, 80));
    sky.setColorAt(0.7, QColor(40, 90, 160));
    sky.setColorAt(1.0, QColor(90, 90, 90));
    painter.fillRect(rect(), sky);
    painter.setPen(QPen(QColor(230, 200, 40), 3, Qt::DashLine));
    // The dashed line sits 1/16 of the height above the bottom edge. For a height of 280, 280 / 16
    // = 17, so it is drawn at y = 263.
    const int road = height() - height() / 16;
    painter.drawLine(0, road, width(), road);
    painter.setPen(QPen(Qt::white, 2));
    // Shrinking the rectangle keeps the 2-pixel border pen inside the widget's edges.
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
}
