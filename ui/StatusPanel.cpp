/*
 * Builds the status panel: two columns of caption and value labels from the rows() table, a
 * start-time label, and sixteen receive gauges in two columns of eight. Each table entry gives a
 * label name, a caption, a member pointer into StatusCounts and a column (1 or 2). values_ is
 * filled in table order, so refreshStatus walks the same table and reads each count through its
 * member pointer. The panel pulls data from hooks_ when statusChanged or gaugesChanged is emitted,
 * and writes a widget only when its text, value, tooltip or colour differs.
 */
#include "ui/StatusPanel.h"
#include "ui/Twips.h"
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

// Built once on the first call. The order sets both the display order and each row's index in
// values_.
const std::array<StatusPanel::Row, 12> &StatusPanel::rows()
{
    static const std::array<Row, 12> table{{
        {"lblTCPActive", "Number of Client Connections = ", &StatusCounts::clientConnections, 1},
        {"lblTCPActive2", "Number of Client Back-fill  = ", &StatusCounts::backfillConnections, 1},
        {"lblFSActive", "FleetSync Client Connections = ", &StatusCounts::fleetSyncConnections, 1},
        {"lblTolvaActive", "Tolva Connections = ", &StatusCounts::tolvaConnections, 1},
        {"lblTCPRX", "Total Received TCP/IP Packets = ", &StatusCounts::tcpReceived, 1},
        {"lblTCPTX", "Total Sent TCP/IP Packets = ", &StatusCounts::tcpSent, 1},
        {"lblTCP_Error", "Total Receive TCP/IP Errors =", &StatusCounts::tcpErrors, 1},
        {"lblCDPDActive", "Active Vantor II Connections = ", &StatusCounts::vantorConnections, 2},
        {"lblCDPDRX", "Total Received Vantor II Packets = ", &StatusCounts::vantorReceived, 2},
        {"lblCDPDTX", "Total Sent Vantor II Packets = ", &StatusCounts::vantorSent, 2},
        {"lblCDPD_Error", "Total Receive Vantor II Errors =", &StatusCounts::vantorErrors, 2},
        {"lblTHRDActive", "Number of Third Party Connections =", &StatusCounts::thirdPartyConnections, 2},
    }};
    return table;
}

namespace {

constexpr int RowTwips = 315;

QFrame *Line(QFrame::Shape shape, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QGridLayout *Grid()
{
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(0);
    grid->setHorizontalSpacing(0);
    return grid;
}

}  // namespace

StatusPanel::StatusPanel(WindowHooks &hooks, QWidget *parent) : QFrame(parent), hooks_(hooks)
{
    setObjectName(QStringLiteral("fraStatus"));
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    const TwipScale tw = TwipScale::forWidget(this);

    auto *columns = new QHBoxLayout(this);
    columns->setContentsMargins(tw(90), tw(45), tw(90), tw(45));
    columns->setSpacing(tw(90));

    // grids[0] is unused, so a row's column number (1 or 2) indexes this array directly.
    QGridLayout *grids[3] = {nullptr, Grid(), Grid()};
    int nextRow[3] = {0, 0, 0};
    for (size_t i = 0; i < rows().size(); ++i) {
        const Row &row = rows()[i];
        QGridLayout *grid = grids[row.column];
        // A divider line takes its own grid row just above the third-party row in column 2.
        if (row.valueName == std::string_view("lblTHRDActive")) {
            grid->addWidget(Line(QFrame::HLine, this), nextRow[row.column]++, 0, 1, 2);
        }
        auto *caption = new QLabel(QString::fromLatin1(row.caption), this);
        caption->setObjectName(QLatin1String(row.valueName) + QStringLiteral("Caption"));
        auto *value = new QLabel(QStringLiteral("0"), this);
        value->setObjectName(QLatin1String(row.valueName));
        value->setMinimumWidth(tw(900));
        value->setContentsMargins(tw(30), 0, 0, 0);
        // The two columns share one row height, so their lines sit level.
        grid->setRowMinimumHeight(nextRow[row.column], tw(RowTwips));
        grid->addWidget(caption, nextRow[row.column], 0);
        grid->addWidget(value, nextRow[row.column]++, 1);
        // values_[i] belongs to rows()[i], which refreshStatus relies on.
        values_[i] = value;
    }
    // A stretch row after the last entry keeps each column's rows packed at the top.
    grids[1]->setRowStretch(nextRow[1], 1);
    grids[2]->setRowStretch(nextRow[2], 1);
    columns->addLayout(grids[1]);
    columns->addWidget(Line(QFrame::VLine, this));
    columns->addLayout(grids[2]);
    columns->addWidget(Line(QFrame::VLine, this));

    auto *right = new QVBoxLayout;
    right->setSpacing(0);
    lblStartTime = new QLabel(QStringLiteral("Server Started At:"), this);
    lblStartTime->setObjectName(QStringLiteral("lblStartTime"));
    right->addWidget(lblStartTime);
    right->addWidget(Line(QFrame::HLine, this));
    auto *gaugeColumns = new QHBoxLayout;
    gaugeColumns->setSpacing(tw(120));
    QFont gaugeFont(QStringLiteral("MS Serif"));
    gaugeFont.setStyleHint(QFont::Serif);
    gaugeFont.setPointSizeF(6.75);
    gaugeFont.setBold(true);
    for (int column = 0; column < 2; ++column) {
        QGridLayout *grid = Grid();
        grid->setHorizontalSpacing(tw(90));
        for (int i = 1; i <= 8; ++i) {
            // Gauges 1..8 go on the left and 9..16 on the right. For example, column 1 with i = 3
            // gives gauge 11.
            const int n = column * 8 + i;
            auto *label = new QLabel(QStringLiteral("RX #%1").arg(n), this);
            label->setObjectName(QStringLiteral("RX%1").arg(n));
            label->setFont(gaugeFont);
            auto *gauge = new QProgressBar(this);
            gauge->setObjectName(QStringLiteral("ProgressBar1_%1").arg(n));
            gauge->setRange(0, 100);
            gauge->setValue(0);
            gauge->setTextVisible(false);
            gauge->setFixedSize(tw(975), tw(150));
            gauge->setToolTip(QStringLiteral("0"));
            grid->addWidget(label, i - 1, 0);
            grid->addWidget(gauge, i - 1, 1);
            gaugeLabels_[size_t(n)] = label;
            gauges_[size_t(n)] = gauge;
        }
        gaugeColumns->addLayout(grid);
        if (column == 0)
            gaugeColumns->addWidget(Line(QFrame::VLine, this));
    }
    gaugeColumns->addStretch(1);
    right->addLayout(gaugeColumns);
    right->addStretch(1);
    columns->addLayout(right, 1);
    // Gauges show the hook's state before any gaugesChanged. The counts keep reading "0" until the
    // first statusChanged.
    refreshGauges();

    connect(&hooks_, &WindowHooks::statusChanged, this, &StatusPanel::refreshStatus);
    connect(&hooks_, &WindowHooks::gaugesChanged, this, &StatusPanel::refreshGauges);
}

void StatusPanel::refreshStatus()
{
    if (!hooks_.status)
        return;
    const StatusCounts counts = hooks_.status();
    for (size_t i = 0; i < rows().size(); ++i) {
        // The member pointer picks this row's field out of the snapshot.
        const QString text = QString::number(counts.*(rows()[i].value));
        if (values_[i]->text() != text)
            values_[i]->setText(text);
    }
}

void StatusPanel::refreshGauges()
{
    static const QColor open(0, 192, 0);
    static const QColor closed(0, 0, 0);
    for (int n = 1; n <= WindowHooks::GaugeCount; ++n) {
        // Without the hook, each gauge reads a default GaugeReading.
        const GaugeReading reading = hooks_.gauge ? hooks_.gauge(n) : GaugeReading{};
        QProgressBar *gauge = gauges_[size_t(n)];
        // Out-of-range readings are clamped: 150 shows as 100 and -5 as 0.
        const int value = qBound(0, reading.value, 100);
        if (gauge->value() != value)
            gauge->setValue(value);
        if (gauge->toolTip() != reading.toolTip)
            gauge->setToolTip(reading.toolTip);
        QLabel *label = gaugeLabels_[size_t(n)];
        // The label is drawn green while its port is open and black otherwise.
        const QColor &colour = reading.portOpen ? open : closed;
        // The palette is replaced only when the colour actually changes.
        if (label->palette().color(QPalette::WindowText) != colour) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, colour);
            label->setPalette(palette);
        }
    }
}

void StatusPanel::setStartTime(const QString &text)
{
    // Empty text is ignored, so the label keeps what it last showed.
    if (!text.isEmpty() && lblStartTime->text() != text)
        lblStartTime->setText(text);
}
