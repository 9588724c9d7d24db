#pragma once
#include "devices/VantorLoginQueue.h"
#include <QObject>
#include <QStringList>

class CoreState;
class DeviceOutlets;

// The Vantor II listener: accepts the units, asks them to log in, tells logins,
// acknowledgements and data apart, forwards data, keeps links alive and tears down
// links that stay silent. Row n of VantorUnits describes element n of CDPDSocket1.
class VantorServer : public QObject {
    Q_OBJECT
public:
    static constexpr int AcceptCountdown = 2;   // minutes before a silent new link is closed
    static constexpr int PacketCountdown = 11;  // minutes after the last packet

    VantorServer(CoreState &core, DeviceOutlets *&outlets, QObject *parent = nullptr);

    void InitVantorTables();
    void HandshakeWalk();
    void SendVantorKeepAlives();
    void VantorIdleCheck();
    // Ends every link in use now and frees its row and pending login requests (the network
    // dialog's Save); no close event follows.
    void CloseAllLinks();

    const VantorLoginQueue &loginQueue() const { return queue_; }  // VantorLoginQueue

    // The lines of the two debug windows: unit table rows 1..95, and the ring pointers
    // followed by places 0..94 (fields separated by tabs).
    QStringList UnitTableLines() const;
    QStringList LoginQueueLines() const;

    // Socket events of CDPDSocket1; public so tests can drive them.
    void onConnectionRequest(quintptr requestId);
    void onDataArrival(int n);
    void onClose(int n);
    void onError(int n, int number, const QString &description);

private:
    void debugLine(const QString &text);
    void teardown(int n);
    bool keepAliveOn() const;

    CoreState &core_;
    DeviceOutlets *&outlets_;
    VantorLoginQueue queue_;
};
