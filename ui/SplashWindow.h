#pragma once
#include <QTimer>
#include <QWidget>

// frmSplash: the first window. It hands over to the main window once, on the first of its
// timer tick and a double-click.
class SplashWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int HandOverMs = 2000;

    explicit SplashWindow(const QString &versionText, int handOverMs = HandOverMs, QWidget *parent = nullptr);

    bool handedOver() const { return handedOver_; }

public Q_SLOTS:
    void onTimer1();   // the tick of Timer1
    void handOver();   // the tick or the double-click; only the first counts

Q_SIGNALS:
    void handOverRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer Timer1;
    bool handedOver_ = false;
    bool timerStarted_ = false;
};
