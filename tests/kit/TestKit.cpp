/*
 * Provides helpers for tests that drive the server: event-loop waits, free-port search, throwaway
 * XDG folders, a raw pseudo-terminal standing for a serial device, a nonblocking TCP client, and a
 * wrapper that runs the server binary. TempXdg sets the paths and environment that ServerProcess
 * passes to the child, so it must outlive that process. Every blocking loop pumps the Qt event
 * loop while it waits, so a server running in the same process keeps working. Each loop is also
 * bounded by its own deadline.
 */
#include "tests/kit/TestKit.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace testkit {

bool WaitFor(const std::function<bool()> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // Checks pred once more at the deadline, so a condition that became true during the last
        // pump still counts.
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

void Pump(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// Binding to port 0 makes the system pick a port. It is released when s is destroyed on return, so
// it is only likely to stay free. 0 means listening failed.
int FreePort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::Any, 0))
        return 0;
    return s.serverPort();
}

// Tries up to 50 times to find p, p+1 and p+2 free at once, holding all three together and
// releasing them on return. The check p < 65000 keeps p+2 inside the 16-bit port range. 0 means
// every attempt failed.
int FreeClientPort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int p = FreePort();
        QTcpServer a, b, c;
        if (p > 0 && p < 65000 && a.listen(QHostAddress::Any, quint16(p)) && b.listen(QHostAddress::Any, quint16(p + 1))
            && c.listen(QHostAddress::Any, quint16(p + 2)))
            return p;
    }
    return 0;
}

// Saves the previous variables before overriding them. qgetenv gives a null array for an unset
// variable, so the destructor can tell unset apart from empty.
TempXdg::TempXdg()
{
    oldConfig_ = qgetenv("XDG_CONFIG_HOME");
    oldData_ = qgetenv("XDG_DATA_HOME");
    QDir(dir_.path()).mkpath(QStringLiteral("config"));
    QDir(dir_.path()).mkpath(QStringLiteral("data"));
    qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
    qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
}

TempXdg::~TempXdg()
{
    if (oldConfig_.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig_);
    if (oldData_.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData_);
}

QString TempXdg::configHome() const { return dir_.path() + QStringLiteral("/config"); }
QString TempXdg::dataHome() const { return dir_.path() + QStringLiteral("/data"); }

ServerPaths TempXdg::paths() const
{
    ServerPaths p;
    p.settingsFile = configHome() + QStringLiteral("/Kestrel_ServerV5.ini");
    p.keyFile = configHome() + QStringLiteral("/Kestrel_ServerV5.key");
    p.dataDir = dataHome() + QStringLiteral("/Kestrel_ServerV5");
    return p;
}

// std::map orders sections and keys alphabetically. {"Network": {"CLI1_Socket": "5000"}} is
// written as "[Network]\nCLI1_Socket=5000\n".
void TempXdg::writeSettings(const std::map<QString, std::map<QString, QString>> &values) const
{
    QByteArray text;
    for (const auto &[section, keys] : values) {
        text += '[' + section.toUtf8() + "]\n";
        for (const auto &[key, value] : keys)
            text += key.toUtf8() + '=' + value.toUtf8() + '\n';
    }
    writeSettingsText(text);
}

void TempXdg::writeSettingsText(const QByteArray &content) const
{
    // Replaces the whole file. Nothing is written if it cannot be opened.
    QFile f(paths().settingsFile);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

QByteArray TempXdg::readSettingsText() const
{
    QFile f(paths().settingsFile);
    // An unreadable or missing file reads as empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The child gets the temporary folders even if this process's variables change later. The display
// variables are removed so that nothing tries to reach a display server.
QProcessEnvironment TempXdg::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

// If openpty fails, both descriptors are -1 and ok() is false. Raw mode on both ends passes bytes
// unchanged, with no echo or line translation. A nonblocking master lets the write and read loops
// keep pumping events.
PtyPair::PtyPair()
{
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    slaveName_ = QString::fromLocal8Bit(name);
    for (int fd : {master_, slave_}) {
        termios t {};
        if (::tcgetattr(fd, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd, TCSANOW, &t);
        }
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The slave stays open here too so the master never sees a hang-up between opens.
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (slave_ >= 0)
        ::close(slave_);
}

void PtyPair::closeMaster()
{
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

// A full pty buffer (EAGAIN) pumps events so that an in-process reader can drain the slave. The
// result is false on any other error, after 3 s, or once the master is closed.
bool PtyPair::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    QDeadlineTimer deadline(3000);
    while (done < bytes.size() && master_ >= 0 && !deadline.hasExpired()) {
        const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return done == bytes.size();
}

// pred is checked before each read, so a pred that holds on empty input returns at once. Reading
// also stops once closeMaster() runs.
QByteArray PtyPair::readUntil(const std::function<bool(const QByteArray &)> &pred, int timeoutMs)
{
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    while (!pred(got) && !deadline.hasExpired() && master_ >= 0) {
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, n);
            continue;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::msleep(1);
    }
    return got;
}

QByteArray PtyPair::readFor(int ms)
{
    // pred never holds, so this collects everything that arrives for ms milliseconds.
    return readUntil([](const QByteArray &) { return false; }, ms);
}

LoopbackClient::~LoopbackClient() { close(); }

// Retries a fresh socket every 20 ms until the deadline, since the server may not be listening
// yet. The connect is nonblocking, and SO_ERROR tells whether it finished successfully. The socket
// stays nonblocking afterwards.
bool LoopbackClient::connectTo(int port, int timeoutMs)
{
    close();
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        int r = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        if (r != 0 && errno == EINPROGRESS) {
            // Let an in-process server accept meanwhile.
            while (!deadline.hasExpired()) {
                pollfd p {fd, POLLOUT, 0};
                if (::poll(&p, 1, 1) > 0)
                    break;
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            }
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            r = err == 0 ? 0 : -1;
        }
        if (r == 0) {
            fd_ = fd;
            buffer_.clear();
            eof_ = false;
            return true;
        }
        ::close(fd);
        Pump(20);
    }
    return false;
}

bool LoopbackClient::send(const QByteArray &bytes)
{
    qsizetype done = 0;
    QDeadlineTimer deadline(5000);
    while (fd_ >= 0 && done < bytes.size() && !deadline.hasExpired()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. Any part not sent within 5 s
        // makes the result false.
        const ssize_t n = ::send(fd_, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return done == bytes.size();
}

// Waits up to waitMs for data, then takes up to 64 KiB into buffer_. A read of 0 bytes or a hard
// error marks end of file, after which every read call stops early.
bool LoopbackClient::readSome(int waitMs)
{
    if (fd_ < 0 || eof_)
        return false;
    pollfd p {fd_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0)
        return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
        buffer_.append(buf, n);
        return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR))
        eof_ = true;
    return false;
}

// Returns the whole buffer, including any bytes past the point where pred first held, and leaves
// the buffer empty.
QByteArray LoopbackClient::readUntil(const std::function<bool(const QByteArray &)> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred(buffer_) && !deadline.hasExpired()) {
        if (!readSome(1)) {
            if (eof_)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
    }
    QByteArray out;
    out.swap(buffer_);
    return out;
}

// Returns at most count bytes and keeps the rest for the next call. It may return fewer on end of
// file or timeout.
QByteArray LoopbackClient::readBytes(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (buffer_.size() < count && !deadline.hasExpired()) {
        if (!readSome(1)) {
            if (eof_)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
    }
    const QByteArray out = buffer_.left(count);
    buffer_.remove(0, out.size());
    return out;
}

QByteArray LoopbackClient::readFor(int ms)
{
    return readUntil([](const QByteArray &) { return false; }, ms);
}

bool LoopbackClient::waitClosed(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!eof_ && !deadline.hasExpired()) {
        if (!readSome(1))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return eof_;
}

void LoopbackClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void LoopbackClient::abortReset()
{
    if (fd_ < 0)
        return;
    // Linger on with a zero timeout makes close() send a reset instead of a normal close.
    linger l {1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

bool PortAccepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A blocking connect: true only if something accepts on the loopback port right away.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (ok) {
        // Leave in order: end our side and read what the server sent (a greeting) until it
        // closes too. Closing with its greeting unread would reset the connection, and the
        // server rightly logs a reset as a socket error.
        ::shutdown(fd, SHUT_WR);
        QDeadlineTimer deadline(2000);
        char buf[512];
        while (!deadline.hasExpired()) {
            pollfd p {fd, POLLIN, 0};
            // Waits for the time left, at least 1 ms, so that a nearly expired deadline does not
            // become a poll that returns at once.
            if (::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
                break;
            if (::recv(fd, buf, sizeof buf, 0) <= 0)
                break;
        }
    }
    ::close(fd);
    return ok;
}

QString ServerBinary() { return QStringLiteral(ROADWISE_SERVER_BINARY); }

// Keeps a reference to xdg, so the TempXdg must outlive this object.
ServerProcess::ServerProcess(const TempXdg &xdg) : xdg_(xdg), proc_(std::make_unique<QProcess>()) {}

ServerProcess::~ServerProcess()
{
    // A server still running when this object is destroyed is killed and given up to 5 s to exit.
    if (running()) {
        proc_->kill();
        proc_->waitForFinished(5000);
    }
}

bool ServerProcess::start(const QStringList &extraArgs)
{
    proc_->setProcessEnvironment(xdg_.environment());
    proc_->setProgram(ServerBinary());
    // --headless always comes first, before any extra arguments.
    proc_->setArguments(QStringList{QStringLiteral("--headless")} + extraArgs);
    proc_->start();
    return proc_->waitForStarted(10000);
}

// One deadline covers all the ports together, not each one separately. The wait fails early if the
// server exits, and each port is retried every 20 ms.
bool ServerProcess::waitListening(const QList<int> &ports, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (int port : ports) {
        while (!PortAccepts(port)) {
            if (deadline.hasExpired() || !running())
                return false;
            QThread::msleep(20);
        }
    }
    return true;
}

bool ServerProcess::running() const { return proc_->state() != QProcess::NotRunning; }
void ServerProcess::terminate() { proc_->terminate(); }
void ServerProcess::kill() { proc_->kill(); }

int ServerProcess::waitExit(int timeoutMs)
{
    // -1 when the process is still running after the wait or ended by a crash or signal; otherwise
    // its exit code.
    if (!proc_->waitForFinished(timeoutMs) && running())
        return -1;
    return proc_->exitStatus() == QProcess::NormalExit ? proc_->exitCode() : -1;
}

// Returns only the stderr output not read by an earlier call.
QByteArray ServerProcess::stderrText() { return proc_->readAllStandardError(); }

}  // namespace testkit
