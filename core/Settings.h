#pragma once
#include "core/IniFile.h"
#include "core/Secrets.h"
#include <QString>
#include <array>
#include <memory>

class ErrorLog;

inline const QString kAppName = QStringLiteral("Kestrel_ServerV5");

// Where the server keeps its files (XDG folders).
struct ServerPaths {
    QString settingsFile;  // $XDG_CONFIG_HOME/Kestrel_ServerV5.ini
    QString keyFile;       // beside it, mode 0600
    QString dataDir;       // $XDG_DATA_HOME/Kestrel_ServerV5
    static ServerPaths fromEnvironment();
    QString dataFile(const QString &name) const;
};

// The settings file with typed reads. Reads name a default returned when the key or its
// section is absent; writes go to the file at once, atomically.
class SettingsStore {
public:
    SettingsStore(const ServerPaths &paths, ErrorLog *log = nullptr);
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // Reads the file; a missing, unreadable or partly garbage file leaves defaults for
    // what cannot be read and writes one error-log line.
    void load();
    void setErrorLog(ErrorLog *log) { log_ = log; }

    QString getText(const QString &section, const QString &key, const QString &def) const;
    // Text read as a 16-bit signed integer. A value that is not a number reads as the
    // default and writes one error-log line naming the key.
    qint16 getInt(const QString &section, const QString &key, qint16 def) const;
    bool contains(const QString &section, const QString &key) const;
    // Writes go to the file at once. The file is read again first, so keys written by hand
    // meanwhile are kept; a file that exists but cannot be read is never replaced (that
    // would lose every key in it) and the write fails with one error-log line. A value
    // holding CR or LF is refused with one error-log line and the key keeps its old value;
    // the other keys of the same call are still written.
    bool setText(const QString &section, const QString &key, const QString &value);
    bool setInt(const QString &section, const QString &key, int value);
    struct Write {
        QString section, key, value;
    };
    // Several keys in one file replacement.
    bool setTexts(const QList<Write> &writes);
    // For a value that changes all the time (the history pointer): read back at once, and
    // written to the file by a thread of the store's own, so the disk sync of the file's
    // replacement never holds up the event loop. Queued values of one key coalesce; a
    // later setText of the same key wins over them; a failed write gives the same one
    // error-log line as setText. Queued values are in the file once flushQueued returns,
    // and before the store is gone.
    void setTextQueued(const QString &section, const QString &key, const QString &value);
    void flushQueued();

    // Protected values: sealed on write; on read a sealed value is opened and a plain one
    // accepted as it is.
    QByteArray getSecret(const QString &section, const QString &key) const;
    bool setSecret(const QString &section, const QString &key, const QByteArray &plain);

    const ServerPaths &paths() const { return paths_; }
    IniFile &file() { return ini_; }
    Secrets &secrets() const { return secrets_; }

private:
    struct Writer;
    void logLine(const QString &what) const;
    void writeFailed(const QString &what);
    void runWriter();
    ServerPaths paths_;
    QString lastWriteFailure_;
    ErrorLog *log_;
    IniFile ini_;
    mutable Secrets secrets_;
    std::unique_ptr<Writer> writer_;
};

enum ConnectionType : qint16 {
    ModemBiDirectional = 0,
    BillingOutputOnly = 1,
    ModemTxOnly = 2,
    ModemRxOnly = 3,
    FleetSyncRadio = 4,
};

// Modem and port parameters of one serial connection (section "Settings").
struct ConnectionSettings {
    QString comPort = QStringLiteral("1");
    QString baud = QStringLiteral("9600,N,8,1");
    QString air = QStringLiteral("HI");
    QString cor = QStringLiteral("HI");
    QString consoleNum = QStringLiteral("1");
    QString pttDelay = QStringLiteral("05");
    QString speed = QStringLiteral("1200");
    QString trunking = QStringLiteral("Conv.");
    QString validateCor = QStringLiteral("0");
};

// One row of the stored connection table (section "Serial").
struct SerialTableEntry {
    qint16 con = 0;    // enabled
    qint16 ctype = 0;  // ConnectionType
};

struct NetworkSettings {
    QString cli1Socket = QStringLiteral("5200");
    QString cdpd1Socket = QStringLiteral("5250");
    QString fsSocket = QStringLiteral("5251");
    QString thrdSocket = QStringLiteral("5252");
    QString airlinkSocket = QStringLiteral("5253");
    QString tolvaSocket = QStringLiteral("5255");
    qint16 cdpdSendKeepAlive = 1;
    QString consoleSocket = QStringLiteral("1000");
};

struct ProgramOptions {
    qint16 txMethod = 0;  // 0 sequential, 1 simulcast
    qint16 logErrors = 1;
    QString errorFile;
    qint16 billingType = 0;
};

// A placeholder under the reserved ".invalid" domain: nothing is sent anywhere until an
// installation names its gateway.
inline const QString kDefaultGatewayUrl = QStringLiteral("https://paygate-test.invalid/gateway/transact.dll");

struct GatewaySettings {
    QString payGateUrl = kDefaultGatewayUrl;
    QString xLogin;
    QByteArray xTranKey;  // in memory only; sealed in the file
    QString xCpversion = QStringLiteral("1.0");
    QString xMarketType = QStringLiteral("2");
    QString xDeviceType = QStringLiteral("7");
    QString xTestRequest = QStringLiteral("N");
    QString xResponseFormat = QStringLiteral("1");
    QString xDelimChar = QStringLiteral("|");
    QString xCurrencyCode = QStringLiteral("USD");
    QString xMethod = QStringLiteral("CC");
    QString caFile;
    QString cardScrambleTable;  // empty: the built-in table
};

// The in-memory copy of every setting; authoritative once loaded.
struct ServerSettings {
    std::array<ConnectionSettings, 18> connection;  // 1..16 used
    std::array<SerialTableEntry, 18> serial;         // 1..16 used
    NetworkSettings network;
    ProgramOptions options;
    GatewaySettings gateway;
};

// The ConnectionType of serial connection n (1..16) in the in-memory table; numbers
// outside 1..16 carry no connection and read as 0.
qint16 ConnectionTypeOf(const ServerSettings &s, int n);

// Per-connection key: base name followed by the number ("ComPort3").
inline QString ConnectionKey(const QString &base, int n) { return base + QString::number(n); }

// The load and store operations, in the order startup calls them.
void LoadConnectionSettings(const SettingsStore &store, ServerSettings &s);
void LoadNetworkSettings(const SettingsStore &store, ServerSettings &s);
void LoadSerialTable(const SettingsStore &store, ServerSettings &s);
void LoadProgramOptions(const SettingsStore &store, ServerSettings &s);
void LoadGatewaySettings(const SettingsStore &store, ServerSettings &s);
// Where the history is kept: [History] Server, a PostgreSQL connection string (a protected
// value: it may hold a password). Empty keeps the history in the SQLite file.
struct HistorySettings {
    bool usesServer = false;  // the key holds a value
    QByteArray server;        // its plain text; empty when a sealed value does not open
};
HistorySettings LoadHistorySettings(const SettingsStore &store);
// Protected values found in clear in the file (the transaction key, the history
// server) are sealed in place; they are still used.
void SealPlainSecrets(SettingsStore &store);
// The storing half: "Con" and "CType" of connections 1..16.
void SaveSerialTable(SettingsStore &store, const ServerSettings &s);

// Serial port number n opens the device of key COMn in [SerialDevices], default /dev/ttyS(n-1).
QString SerialDeviceForPort(const SettingsStore &store, int portNumber);

// The technical-support password: stored only as a hash.
bool SetSupportPassword(SettingsStore &store, const QByteArray &password);
bool CheckSupportPassword(const SettingsStore &store, const QByteArray &entry);
