#pragma once
#include "ui/WindowHooks.h"
#include <QFrame>
#include <array>

class QLabel;
class QProgressBar;

// The counts, counters, start time and the sixteen serial receive gauges under the lists.
class StatusPanel : public QFrame {
    Q_OBJECT
public:
    struct Row {
        const char *valueName;  // the value label's object name
        const char *caption;    // the caption label's text, exactly
        qint64 StatusCounts::*value;
        int column;             // 1 or 2
    };
    static const std::array<Row, 12> &rows();

    explicit StatusPanel(WindowHooks &hooks, QWidget *parent = nullptr);

    void refreshStatus();
    void refreshGauges();
    void setStartTime(const QString &text);

private:
    WindowHooks &hooks_;
    std::array<QLabel *, 12> values_{};
    QLabel *lblStartTime = nullptr;
    std::array<QLabel *, WindowHooks::GaugeCount + 1> gaugeLabels_{};
    std::array<QProgressBar *, WindowHooks::GaugeCount + 1> gauges_{};
};
