#pragma once
#include "devices/AirlinkFiles.h"
#include "devices/AirlinkLinkStreams.h"
#include <QObject>

class CoreState;

// Airlink 802.11 devices upload files here, one transfer at a time per connection; a
// finished file goes to every connected link client and its working copy is removed.
// Row n of AirlinkDeviceSlots holds the transfer of device element n: identifier
// (column 1), announced size (2), bytes so far (3) and kind (5, "0" T, "1" S).
class AirlinkServer : public QObject {
    Q_OBJECT
public:
    explicit AirlinkServer(CoreState &core, QObject *parent = nullptr);

    // Sends the working file to every connected link client, in chunks as each one
    // drains; a client still behind with earlier files by more than its send bound is
    // closed with an error line.
    void ForwardAirlinkFile(const QByteArray &padded, char kind);
    AirlinkFiles &files() { return files_; }
    AirlinkLinkStreams &linkStreams() { return streams_; }

    void onDeviceConnectionRequest(quintptr requestId);
    void onDeviceDataArrival(int n);
    void onDeviceClose(int n);
    void onDeviceError(int n, int number, const QString &description);

    void onLinkClientConnectionRequest(quintptr requestId);
    void onLinkClientClose(int n);
    void onLinkClientError(int n, int number, const QString &description);

private:
    // False when the arrival has to end with the failure line.
    bool handleHeader(int n, const QByteArray &arrival);
    bool handlePiece(int n, const QByteArray &piece);
    void debugLine(const QString &afterStamp);
    void failure();
    void cutLinkClient(int n);

    CoreState &core_;
    AirlinkFiles files_;
    AirlinkLinkStreams streams_;
};
