#include "history/ServerProbe.h"
#include <QDateTime>
#include <QTcpSocket>

ServerProbe::ServerProbe() = default;

ServerProbe::~ServerProbe() { drop(); }

void ServerProbe::drop()
{
    if (!socket_)
        return;
    socket_->disconnect(this);
    socket_->abort();
    // It may be the sender of the signal being handled.
    socket_.release()->deleteLater();
}

void ServerProbe::knock(const QString &host, int port)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (socket_ && now - startedMs_ < KnockTimeoutMs)
        return;
    drop();
    startedMs_ = now;
    socket_ = std::make_unique<QTcpSocket>();
    connect(socket_.get(), &QTcpSocket::connected, this, [this] {
        drop();
        answered_ = true;
        Q_EMIT answered();
    });
    connect(socket_.get(), &QTcpSocket::errorOccurred, this, [this] { drop(); });
    socket_->connectToHost(host, quint16(port));
}

bool ServerProbe::takeAnswer()
{
    const bool a = answered_;
    answered_ = false;
    return a;
}
