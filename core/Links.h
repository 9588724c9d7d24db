#pragma once
// What one subsystem may ask of another. The server hands each subsystem the links it
// calls, and nothing else: no subsystem reaches a whole other subsystem.
#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>

// The 32-character stamp put in front of a report for clients that asked for it:
// history pointer (14), "MM/DD/YYYY", "HH:MM:SS".
QByteArray ClientStamp(const QByteArray &historyPointer, const QDateTime &now);

class HistoryLink {
public:
    virtual ~HistoryLink() = default;
    // The pointer the next stored report gets.
    virtual QByteArray GetHistoryPointer() = 0;
    virtual void AddHistoryRecord(const QByteArray &payload) = 0;
};

class ClientLink {
public:
    virtual ~ClientLink() = default;
    // One report to every mapping client (stamped ones get the stamp first) and Third Party program.
    virtual void SendToClients(const QByteArray &stamp, const QByteArray &payload) = 0;
    virtual void SendToFleetSyncClients(const QByteArray &payload) = 0;
    virtual void SendToTolvaModems(const QByteArray &payload) = 0;
};

class EchoLink {
public:
    enum Traffic { SerialTraffic, TcpTraffic, VantorTraffic };
    virtual ~EchoLink() = default;
    // Whether the consoles asked to see this traffic.
    virtual bool echoes(Traffic traffic) const = 0;
    virtual void EchoToConsoles(const QByteArray &text) = 0;
};

class RadioLink {
public:
    virtual ~RadioLink() = default;
    // Onto the radio transmit queue; false (dropped) when it is full.
    virtual bool QueueRadioMessage(const QByteArray &unitKey, const QByteArray &message) = 0;
};

class BillingLink {
public:
    virtual ~BillingLink() = default;
    virtual void BillModemPacket(const QByteArray &packet) = 0;
    // False when the record is not billable (it then goes no further).
    virtual bool BillFleetSyncRecord(const QByteArray &record) = 0;
};

class CardLink {
public:
    virtual ~CardLink() = default;
    // A whole card text from a vehicle's terminal; starts its work and returns.
    virtual void ProcessCardMessage(const QByteArray &vehicleHex, const QByteArray &cardText,
                                    const QByteArray &console, const QByteArray &kind) = 0;
};

class SerialPortsLink {
public:
    virtual ~SerialPortsLink() = default;
    // False when a connection failed to open (each failure was already reported).
    virtual QCoro::Task<bool> OpenSerialConnections() = 0;
    // The receive gauge of serial connection n, 0..100.
    virtual int ReceiveGauge(int n) const = 0;
};
