#pragma once
// Helpers shared by the unit and end-to-end tests.
#include "core/Settings.h"
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>

namespace testkit {

// Runs the event loop until pred() holds or the deadline passes; true when it held.
bool WaitFor(const std::function<bool()> &pred, int timeoutMs = 5000);
// Runs the event loop for about ms milliseconds.
void Pump(int ms);

// A port that was free a moment ago.
int FreePort();
// A client port whose +1 (back-fill) and +2 (Airlink link clients) were free as well.
int FreeClientPort();

// Fresh XDG config and data folders; also set in this process's environment.
class TempXdg {
public:
    TempXdg();
    ~TempXdg();
    QString configHome() const;
    QString dataHome() const;
    ServerPaths paths() const;
    // Writes the settings file: section -> key -> value.
    void writeSettings(const std::map<QString, std::map<QString, QString>> &values) const;
    void writeSettingsText(const QByteArray &content) const;
    QByteArray readSettingsText() const;
    QProcessEnvironment environment() const;

private:
    QTemporaryDir dir_;
    QByteArray oldConfig_, oldData_;
};

// A pseudo-terminal in raw mode standing for a serial port: the server opens slaveName(),
// the test writes and reads on the master side.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    bool ok() const { return master_ >= 0; }
    QString slaveName() const { return slaveName_; }
    bool write(const QByteArray &bytes);
    // Reads what arrives until pred(all read so far) holds or the deadline passes.
    QByteArray readUntil(const std::function<bool(const QByteArray &)> &pred, int timeoutMs = 5000);
    QByteArray readFor(int ms);
    // Closes the master side: the device "disappears" for whoever has the slave open.
    void closeMaster();
    int masterFd() const { return master_; }

private:
    int master_ = -1;
    int slave_ = -1;
    QString slaveName_;
};

// A plain loopback TCP client. Reads pump the Qt event loop too, so it can talk to a
// server running in the test's own process.
class LoopbackClient {
public:
    LoopbackClient() = default;
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient &) = delete;
    LoopbackClient &operator=(const LoopbackClient &) = delete;

    bool connectTo(int port, int timeoutMs = 3000);
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send(const QByteArray &bytes);
    // Everything read so far that no read call has returned yet.
    QByteArray readUntil(const std::function<bool(const QByteArray &)> &pred, int timeoutMs = 5000);
    QByteArray readBytes(int count, int timeoutMs = 5000);
    QByteArray readFor(int ms);
    // True when the server closed the connection (read gives end of file) before the deadline.
    bool waitClosed(int timeoutMs = 5000);
    void close();
    // Closes with a reset instead of an orderly end.
    void abortReset();

private:
    bool readSome(int waitMs);
    int fd_ = -1;
    QByteArray buffer_;
    bool eof_ = false;
};

// True when something accepts connections on the loopback port.
bool PortAccepts(int port);

// The real roadwise-server binary, headless, with its own XDG folders.
class ServerProcess {
public:
    explicit ServerProcess(const TempXdg &xdg);
    ~ServerProcess();
    bool start(const QStringList &extraArgs = {});
    // Waits until every port accepts connections.
    bool waitListening(const QList<int> &ports, int timeoutMs = 15000);
    bool running() const;
    void terminate();  // SIGTERM
    void kill();       // SIGKILL
    int waitExit(int timeoutMs = 10000);  // exit code, -1 when it did not end
    QByteArray stderrText();
    QProcess &process() { return *proc_; }

private:
    const TempXdg &xdg_;
    std::unique_ptr<QProcess> proc_;
};

QString ServerBinary();

}  // namespace testkit
