#pragma once
#include <QObject>
#include <QString>
#include <array>

// The twelve connection counts and traffic counters the main window shows, refreshed
// four times a second. The window binds to changed() and reads value()/caption().
class StatusValues : public QObject {
    Q_OBJECT
public:
    enum Item {
        ActiveVantorConnections,
        VantorErrors,
        VantorReceived,
        VantorSent,
        ClientConnections,
        BackfillConnections,
        FleetSyncConnections,
        ThirdPartyConnections,
        TolvaConnections,
        TcpErrors,
        TcpReceived,
        TcpSent,
        Count
    };
    using Values = std::array<qint64, Count>;

    explicit StatusValues(QObject *parent = nullptr) : QObject(parent) {}

    qint64 value(Item i) const { return values_[size_t(i)]; }
    const Values &values() const { return values_; }
    // The label caption the value follows on the window ("Number of Client Connections = ").
    static QString caption(Item i);
    // Caption and value as decimal text, as the label reads.
    QString text(Item i) const { return caption(i) + QString::number(value(i)); }

    // Emits changed() only when something differs.
    void set(const Values &values);

Q_SIGNALS:
    void changed();

private:
    Values values_{};
};
