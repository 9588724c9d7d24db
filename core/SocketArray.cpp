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
#include <utility>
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
    Element e;
    e.socket = s;
    e.readLimit = readBufferSize_;
    if (readBufferSize_ > 0)
        s->setReadBufferSize(readBufferSize_);
    // Output is gathered per turn and sent once per peer (flushPending), so every send is
    // meant to leave at once; Nagle would hold a small one until the peer's delayed
    // acknowledgement, up to 40 ms on Linux.
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Reads are served here, one recv per readiness, into the element's inbox: the socket
    // layer's own read asks the system twice how much is waiting before it reads, and it
    // takes a reset for an orderly end. The end itself is still left to the socket layer.
    for (QSocketNotifier *notifier : s->findChildren<QSocketNotifier *>())
        if (notifier->type() == QSocketNotifier::Read) {
            e.reader = notifier;
            readers_.insert(notifier, n);
            notifier->installEventFilter(this);
            connect(notifier, &QObject::destroyed, this, [this, notifier] { readers_.remove(notifier); });
            break;
        }
    elements_.insert(n, std::move(e));
    // What the socket layer reads itself (a read before the element existed, the end).
    connect(s, &QTcpSocket::readyRead, this, [this, n, s] {
        auto it = elements_.constFind(n);
        if (it != elements_.constEnd() && it->socket == s)
            Q_EMIT dataArrival(n, s->bytesAvailable() + it->inbox.size());
    });
    connect(s, &QTcpSocket::stateChanged, this, [this, n, s](QAbstractSocket::SocketState state) {
        auto it = elements_.find(n);
        if (it != elements_.end() && it->socket == s)
            it->open = state == QAbstractSocket::ConnectedState;
    });
    connect(s, &QObject::destroyed, this, [this, n] {
        auto it = elements_.find(n);
        if (it != elements_.end() && !it->socket)
            it->open = false;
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
        const qint64 backlog = socketBacklog(*it);
        if (it->overLimit && backlog < sendLimit_ / 2)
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
    if (event->type() != QEvent::SockAct)
        return QObject::eventFilter(watched, event);
    auto r = readers_.constFind(watched);
    if (r == readers_.constEnd())
        return false;
    const int n = r.value();
    auto it = elements_.find(n);
    if (it == elements_.end() || it->reader != watched)
        return false;
    return readArrived(n, *it, static_cast<QSocketNotifier *>(watched));
}

// True when the readiness was served here; false leaves it to the socket layer, which
// then reads the end of the connection.
bool SocketArray::readArrived(int n, Element &e, QSocketNotifier *notifier)
{
    // One arrival is everything waiting (as far as the inbox's bound allows): a peer's
    // message handed over in two pieces would be read as two messages. A flood is taken
    // a few chunks per turn.
    constexpr qsizetype Chunk = 64 * 1024;
    constexpr qsizetype TurnMax = 16 * Chunk;
    if (readScratch_.size() < Chunk)
        readScratch_.resize(Chunk);
    const int fd = int(notifier->socket());
    const qsizetype before = e.inbox.size();
    for (;;) {
        qsizetype room = Chunk;
        if (e.readLimit > 0)
            room = std::min<qsizetype>(room, e.readLimit - e.inbox.size());
        if (room <= 0) {
            // Level-triggered: left enabled, the notifier would fire every turn.
            notifier->setEnabled(false);
            e.readPaused = true;
            break;
        }
        const ssize_t got = ::recv(fd, readScratch_.data(), size_t(room), MSG_DONTWAIT);
        if (got > 0) {
            e.inbox.append(readScratch_.constData(), qsizetype(got));
            if (got < room || e.inbox.size() - before >= TurnMax)
                break;
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        // This recv took the reset; the socket layer's read that follows sees only the end.
        if (got < 0 && errno == ECONNRESET)
            e.reset = true;
        if (e.inbox.size() > before)
            break;  // the end is met again next turn, after this data is handed over
        return false;
    }
    if (e.inbox.size() > before)
        Q_EMIT dataArrival(n, e.inbox.size());
    return true;
}

void SocketArray::detachReader(Element &e)
{
    if (QSocketNotifier *notifier = e.reader) {
        notifier->removeEventFilter(this);
        notifier->disconnect(this);
        readers_.remove(notifier);
    }
    e.reader = nullptr;
}

bool SocketArray::morePending(int n) const
{
    auto it = elements_.constFind(n);
    if (it == elements_.constEnd() || !it->socket)
        return false;
    if (!it->inbox.isEmpty() || it->socket->bytesAvailable() > 0)
        return true;
    int waiting = 0;
    const qintptr fd = it->socket->socketDescriptor();
    return fd >= 0 && ::ioctl(int(fd), FIONREAD, &waiting) == 0 && waiting > 0;
}

QByteArray SocketArray::getData(int n)
{
    auto it = elements_.find(n);
    if (it == elements_.end() || !it->socket)
        return {};
    Element &e = *it;
    QByteArray data;
    // Anything the socket layer read itself came before the inbox.
    if (e.socket->bytesAvailable() > 0) {
        data = e.socket->readAll();
        data.append(e.inbox);
        e.inbox.clear();
    } else {
        data = std::exchange(e.inbox, QByteArray());
    }
    if (e.readPaused) {
        e.readPaused = false;
        if (e.reader)
            e.reader->setEnabled(true);
    }
    return data;
}

qint64 SocketArray::socketBacklog(Element &e)
{
    if (!e.backlog)
        return 0;
    const qint64 queued = e.socket ? e.socket->bytesToWrite() : 0;
    e.backlog = queued > 0;
    return queued;
}

SocketArray::SendResult SocketArray::sendData(int n, const QByteArray &data)
{
    // Runs once per client for every report: the element's own flags decide, without a
    // call into the socket unless output is waiting in it.
    auto it = elements_.find(n);
    if (it == elements_.end() || !it->open)
        return SendResult::NotConnected;
    Element &e = *it;
    const qint64 unsent = socketBacklog(e) + e.outbox.size();
    // Output that went straight to the kernel fires no bytesWritten: look again here.
    if (e.overLimit && unsent < sendLimit_ / 2)
        e.overLimit = false;
    if (e.overLimit)
        return SendResult::OverLimit;
    if (unsent + data.size() > sendLimit_) {
        e.overLimit = true;
        Q_EMIT sendLimitReached(n);
        return SendResult::OverLimit;
    }
    if (e.outbox.isEmpty()) {
        dirty_.append(n);
        if (!flushTimer_->isActive())
            flushTimer_->start();
    }
    e.outbox.append(data);
    return SendResult::Sent;
}

void SocketArray::flushPending()
{
    flushTimer_->stop();
    // The turn's output for every peer goes to the kernel in one batch. By index, in rounds:
    // a write may report an error whose handler sends again, which lands behind the round.
    qsizetype from = 0;
    while (from < dirty_.size()) {
        const qsizetype to = dirty_.size();
        batch_.clear();
        batchElements_.clear();
        for (qsizetype i = from; i < to; ++i) {
            auto it = elements_.find(dirty_[i]);
            if (it == elements_.end() || !readyToSend(*it))
                continue;
            const int fd = int(it->socket->socketDescriptor());
            batch_.push_back({fd, it->outbox.constData(), size_t(it->outbox.size()), 0});
            batchElements_.push_back(&*it);
        }
        // Nothing runs between here and the results that could change the elements.
        BatchSender::forThisThread().sendAll(batch_.data(), batch_.size());
        for (size_t k = 0; k < batch_.size(); ++k)
            sent(*batchElements_[k], batch_[k].result);
        from = to;
    }
    dirty_.clear();
}

bool SocketArray::readyToSend(Element &e)
{
    if (e.outbox.isEmpty())
        return false;
    QTcpSocket *s = e.socket;
    if (!s || s->state() != QAbstractSocket::ConnectedState) {
        e.outbox.clear();
        return false;
    }
    // Output already queued in the socket goes behind it, through the socket's own buffer
    // and its write notifier; otherwise straight to the kernel, which takes it all unless
    // the peer lags.
    if (socketBacklog(e) != 0) {
        s->write(e.outbox);
        e.backlog = true;
        e.outbox.resize(0);
        return false;
    }
    return true;
}

void SocketArray::sent(Element &e, ssize_t result)
{
    const qsizetype done = result > 0 ? qsizetype(result) : 0;
    if (result == -ECONNRESET)
        e.reset = true;  // this send took the reset; the socket layer sees only the end
    if (done < e.outbox.size()) {
        e.socket->write(e.outbox.constData() + done, e.outbox.size() - done);
        e.backlog = true;
    }
    e.outbox.resize(0);
}

void SocketArray::flushElement(Element &e)
{
    if (!readyToSend(e))
        return;
    const ssize_t w = ::send(int(e.socket->socketDescriptor()), e.outbox.constData(), size_t(e.outbox.size()),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    sent(e, w >= 0 ? w : -errno);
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
    detachReader(*it);
    it->open = false;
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
    detachReader(*it);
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
