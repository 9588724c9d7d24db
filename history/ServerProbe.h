#pragma once
#include <QObject>
#include <QString>
#include <memory>

class QTcpSocket;

// Knocks on a database server's port without blocking the event loop: a plain TCP
// connect. A driver's own connection attempt blocks until the server answers or its
// timeout passes, so a server that did not answer is knocked on before it is tried again.
class ServerProbe : public QObject {
    Q_OBJECT
public:
    static constexpr int KnockTimeoutMs = 5000;
    ServerProbe();
    ~ServerProbe() override;
    // Starts a knock unless one is under way (one older than KnockTimeoutMs starts over).
    void knock(const QString &host, int port);
    // True when a knock was answered since the last call.
    bool takeAnswer();

Q_SIGNALS:
    void answered();

private:
    void drop();
    std::unique_ptr<QTcpSocket> socket_;
    qint64 startedMs_ = 0;
    bool answered_ = false;
};
