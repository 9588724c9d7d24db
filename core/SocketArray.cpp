#include "core/SocketArray.h"
#include <QAbstractEventDispatcher>
#include <QEvent>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>

SocketArray::SocketArray(const QString &name, QObject *parent)
    : QObject(parent), server_(new QTcpServer(this)), flushTimer_(new QTimer(this))
{
    setObjectName(name);
    connect(server_, &QTcpServer::newConnection, this, &SocketArray::onNewConnection);
    // The turn ends when the event loop is about to wait; the zero timer covers a loop
    // that is kept busy and never waits.
    flushTimer_->setSingleShot(true);
    flushTimer_->setInterval(0);
    connect(flushTimer_, &QTimer::timeout, this, &SocketArray::flushPending);
    if (QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance(thread()))
        connect(d, &QAbstractEventDispatcher::aboutToBlock, this, &SocketArray::flushPending);
}

SocketArray::~SocketArray()
{
    for (auto &e : elements_)
        if (e.socket) {
            e.socket->disconnect(this);
            delete e.socket.data();
        }
}

bool SocketArray::listen(int port)
{
    if (port < 1 || port > 65535)
        return false;
    if (server_->isListening())
        server_->close();
    // Qt's default queue of 50 unaccepted connections drops the rest of a burst (every
    // Vantor II unit reconnecting after an outage), and each dropped one waits a second
    // or more before it tries again; the kernel caps this at its own maximum.
    server_->setListenBacklogSize(1024);
    return server_->listen(QHostAddress::Any, quint16(port));
}

bool SocketArray::listen(const QString &portText)
{
    bool ok = false;
    const int port = portText.trimmed().toInt(&ok);
    return ok && listen(port);
}

void SocketArray::stopListening() { server_->close(); }
bool SocketArray::isListening() const { return server_->isListening(); }
int SocketArray::port() const { return server_->isListening() ? server_->serverPort() : 0; }

void SocketArray::onNewConnection()
{
    while (QTcpSocket *s = server_->nextPendingConnection()) {
        const quintptr id = nextRequest_++;
        pending_.insert(id, s);
        Q_EMIT connectionRequest(id);
        // Not accepted by any handler: refused.
        if (auto it = pending_.find(id); it != pending_.end()) {
            QPointer<QTcpSocket> p = it.value();
            pending_.erase(it);
            if (p) {
                p->abort();
                p->deleteLater();
            }
        }
    }
}

bool SocketArray::accept(int n, quintptr requestId)
{
    auto it = pending_.find(requestId);
    if (it == pending_.end() || n < 1 || elements_.contains(n))
        return false;
    QPointer<QTcpSocket> s = it.value();
    pending_.erase(it);
    if (!s || s->state() != QAbstractSocket::ConnectedState) {
        if (s)
            s->deleteLater();
        return false;
    }
    attach(n, s);
    return true;
}

bool SocketArray::owns(int n, const QTcpSocket *s) const
{
    auto it = elements_.constFind(n);
    return it != elements_.constEnd() && it->socket == s;
}

void SocketArray::attach(int n, QTcpSocket *s)
{
    s->setParent(this);
    elements_.insert(n, Element{s, false, false, {}});
    if (readBufferSize_ > 0)
        s->setReadBufferSize(readBufferSize_);
    // Output is gathered per turn and sent once per peer (flushPending), so every send is
    // meant to leave at once; Nagle would hold a small one until the peer's delayed
    // acknowledgement, up to 40 ms on Linux.
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The socket layer reads a reset as an orderly end. Its read notifier is watched so a
    // reset is seen before that read swallows it.
    for (QSocketNotifier *notifier : s->findChildren<QSocketNotifier *>())
        if (notifier->type() == QSocketNotifier::Read)
            notifier->installEventFilter(this);
    connect(s, &QTcpSocket::readyRead, this, [this, n, s] {
        if (owns(n, s))
            Q_EMIT dataArrival(n, s->bytesAvailable());
    });
    connect(s, &QTcpSocket::disconnected, this, [this, n, s] {
        if (owns(n, s))
            Q_EMIT closed(n);
    });
    connect(s, &QTcpSocket::errorOccurred, this, [this, n, s](QAbstractSocket::SocketError e) {
        if (!owns(n, s))
            return;
        if (e == QAbstractSocket::RemoteHostClosedError) {
            // The peer's orderly close is the close event, not an error; a reset is an
            // error, and the close event follows it all the same.
            if (elements_.value(n).reset)
                Q_EMIT error(n, ConnectionResetError, QStringLiteral("Connection reset by peer"));
            return;
        }
        Q_EMIT error(n, SocketErrorNumber(e), s->errorString());
    });
    connect(s, &QTcpSocket::bytesWritten, this, [this, n, s] {
        auto it = elements_.find(n);
        if (it == elements_.end() || it->socket != s)
            return;
        if (it->overLimit && s->bytesToWrite() < sendLimit_ / 2)
            it->overLimit = false;
        Q_EMIT outputWritten(n);
    });
}

QList<int> SocketArray::elements() const
{
    QList<int> numbers = elements_.keys();
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

bool SocketArray::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::SockAct)
        if (auto *notifier = qobject_cast<QSocketNotifier *>(watched)) {
            // Nothing to read yet readable: the end of the connection. A peek tells an
            // orderly end (0) from a reset, and leaves the end itself to the socket layer.
            const int fd = int(notifier->socket());
            int waiting = 0;
            char c;
            if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0
                && ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == ECONNRESET)
                noticeReset(fd);
        }
    return QObject::eventFilter(watched, event);
}

void SocketArray::noticeReset(int fd)
{
    for (Element &e : elements_)
        if (e.socket && e.socket->socketDescriptor() == fd)
            e.reset = true;
}

bool SocketArray::morePending(int n) const
{
    auto it = elements_.constFind(n);
    if (it == elements_.constEnd() || !it->socket)
        return false;
    if (it->socket->bytesAvailable() > 0)
        return true;
    int waiting = 0;
    const qintptr fd = it->socket->socketDescriptor();
    return fd >= 0 && ::ioctl(int(fd), FIONREAD, &waiting) == 0 && waiting > 0;
}

QByteArray SocketArray::getData(int n)
{
    auto it = elements_.constFind(n);
    if (it == elements_.constEnd() || !it->socket)
        return {};
    return it->socket->readAll();
}

SocketArray::SendResult SocketArray::sendData(int n, const QByteArray &data)
{
    auto it = elements_.find(n);
    if (it == elements_.end() || !it->socket || it->socket->state() != QAbstractSocket::ConnectedState)
        return SendResult::NotConnected;
    QTcpSocket *s = it->socket;
    const qint64 unsent = s->bytesToWrite() + it->outbox.size();
    // Output that went straight to the kernel fires no bytesWritten: look again here.
    if (it->overLimit && unsent < sendLimit_ / 2)
        it->overLimit = false;
    if (it->overLimit)
        return SendResult::OverLimit;
    if (unsent + data.size() > sendLimit_) {
        it->overLimit = true;
        Q_EMIT sendLimitReached(n);
        return SendResult::OverLimit;
    }
    if (it->outbox.isEmpty()) {
        dirty_.append(n);
        if (!flushTimer_->isActive())
            flushTimer_->start();
    }
    it->outbox.append(data);
    return SendResult::Sent;
}

void SocketArray::flushPending()
{
    flushTimer_->stop();
    // By index: a write may report an error whose handler sends again.
    for (qsizetype i = 0; i < dirty_.size(); ++i) {
        auto it = elements_.find(dirty_[i]);
        if (it != elements_.end())
            flushElement(*it);
    }
    dirty_.clear();
}

void SocketArray::flushElement(Element &e)
{
    if (e.outbox.isEmpty())
        return;
    QTcpSocket *s = e.socket;
    if (!s || s->state() != QAbstractSocket::ConnectedState) {
        e.outbox.clear();
        return;
    }
    // Nothing queued in the socket: straight to the kernel, which takes it all unless the
    // peer lags; the socket's own buffer (and its write notifier) only for what is left.
    qsizetype done = 0;
    if (s->bytesToWrite() == 0) {
        const ssize_t w = ::send(int(s->socketDescriptor()), e.outbox.constData(), size_t(e.outbox.size()),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        done = w > 0 ? qsizetype(w) : 0;
        if (w < 0 && errno == ECONNRESET)
            e.reset = true;  // this send took the reset; the socket layer sees only the end
    }
    if (done < e.outbox.size())
        s->write(e.outbox.constData() + done, e.outbox.size() - done);
    e.outbox.resize(0);
}

int SocketArray::state(int n) const
{
    auto it = elements_.constFind(n);
    if (it == elements_.constEnd() || !it->socket)
        return 0;
    switch (it->socket->state()) {
    case QAbstractSocket::UnconnectedState: return 0;
    case QAbstractSocket::HostLookupState: return 5;
    case QAbstractSocket::ConnectingState: return 6;
    case QAbstractSocket::ConnectedState: return Connected;
    case QAbstractSocket::BoundState: return 3;
    case QAbstractSocket::ListeningState: return 2;
    case QAbstractSocket::ClosingState: return 8;
    }
    return 0;
}

qint64 SocketArray::bytesToWrite(int n) const
{
    auto it = elements_.constFind(n);
    return (it == elements_.constEnd() || !it->socket) ? 0 : it->socket->bytesToWrite() + it->outbox.size();
}

QString SocketArray::peerAddress(int n) const
{
    auto it = elements_.constFind(n);
    return (it == elements_.constEnd() || !it->socket) ? QString() : it->socket->peerAddress().toString();
}

void SocketArray::close(int n)
{
    auto it = elements_.find(n);
    if (it == elements_.end() || !it->socket)
        return;
    flushElement(*it);
    QTcpSocket *s = it->socket;
    s->disconnect(this);
    s->disconnectFromHost();
    // A peer that never reads would keep the socket and its output for good.
    if (s->state() != QAbstractSocket::UnconnectedState)
        QTimer::singleShot(closeLingerMs_, s, [s] { s->abort(); });
}

void SocketArray::destroy(int n)
{
    auto it = elements_.find(n);
    if (it == elements_.end())
        return;
    flushElement(*it);
    if (QTcpSocket *s = it->socket) {
        s->disconnect(this);
        if (s->state() == QAbstractSocket::ConnectedState)
            s->disconnectFromHost();  // flushes what is queued, then goes
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        if (s->state() == QAbstractSocket::UnconnectedState)
            s->deleteLater();
        else
            QTimer::singleShot(closeLingerMs_, s, [s] {
                s->abort();
                s->deleteLater();
            });
    }
    elements_.erase(it);
}

void SocketArray::raiseError(int n, int number, const QString &description)
{
    Q_EMIT error(n, number, description);
}

QString SocketArray::localIP()
{
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a.toString();
    return QStringLiteral("127.0.0.1");
}

QString SocketArray::localHostName() { return QHostInfo::localHostName(); }

int SocketErrorNumber(int e)
{
    switch (QAbstractSocket::SocketError(e)) {
    case QAbstractSocket::ConnectionRefusedError: return 10061;
    case QAbstractSocket::RemoteHostClosedError: return 10054;
    case QAbstractSocket::HostNotFoundError: return 11001;
    case QAbstractSocket::SocketAccessError: return 10013;
    case QAbstractSocket::SocketResourceError: return 10055;
    case QAbstractSocket::SocketTimeoutError: return 10060;
    case QAbstractSocket::NetworkError: return 10053;
    case QAbstractSocket::AddressInUseError: return 10048;
    default: return 10000 + int(e);
    }
}
