#include "core/Settings.h"
#include "core/ErrorLog.h"
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <sodium.h>

static QString XdgDir(const char *var, const QString &fallback)
{
    const QString v = qEnvironmentVariable(var);
    if (!v.isEmpty() && QDir::isAbsolutePath(v))
        return v;
    return QDir::homePath() + fallback;
}

ServerPaths ServerPaths::fromEnvironment()
{
    ServerPaths p;
    const QString config = XdgDir("XDG_CONFIG_HOME", QStringLiteral("/.config"));
    const QString data = XdgDir("XDG_DATA_HOME", QStringLiteral("/.local/share"));
    p.settingsFile = config + QLatin1Char('/') + kAppName + QStringLiteral(".ini");
    p.keyFile = config + QLatin1Char('/') + kAppName + QStringLiteral(".key");
    p.dataDir = data + QLatin1Char('/') + kAppName;
    return p;
}

QString ServerPaths::dataFile(const QString &name) const
{
    return dataDir + QLatin1Char('/') + name;
}

SettingsStore::SettingsStore(const ServerPaths &paths, ErrorLog *log)
    : paths_(paths), log_(log), ini_(paths.settingsFile), secrets_(paths.keyFile)
{
}

void SettingsStore::logLine(const QString &what) const
{
    if (log_)
        log_->LogFailure(QStringLiteral("Settings ") + what);
}

void SettingsStore::load()
{
    int garbage = 0;
    if (!ini_.load(&garbage)) {
        logLine(QStringLiteral("cannot read ") + paths_.settingsFile
                + QStringLiteral(": defaults used, changes not saved"));
        // That line already says why later writes are refused.
        lastWriteFailure_ = QStringLiteral("cannot read ") + paths_.settingsFile + QStringLiteral(": not rewritten");
        return;
    }
    if (garbage > 0)
        logLine(QStringLiteral("%1 unreadable line(s) in %2 ignored").arg(garbage).arg(paths_.settingsFile));
}

QString SettingsStore::getText(const QString &section, const QString &key, const QString &def) const
{
    return ini_.value(section, key).value_or(def);
}

qint16 SettingsStore::getInt(const QString &section, const QString &key, qint16 def) const
{
    const auto v = ini_.value(section, key);
    if (!v)
        return def;
    bool ok = false;
    const int n = v->trimmed().toInt(&ok);
    if (!ok || n < -32768 || n > 32767) {
        logLine(QStringLiteral("key %1 of [%2] is not a number: default %3 used").arg(key, section).arg(def));
        return def;
    }
    return qint16(n);
}

bool SettingsStore::contains(const QString &section, const QString &key) const
{
    return ini_.value(section, key).has_value();
}

bool SettingsStore::setText(const QString &section, const QString &key, const QString &value)
{
    return setTexts({{section, key, value}});
}

bool SettingsStore::setTexts(const QList<Write> &writes)
{
    // Re-read first so keys written by hand or by another tool meanwhile are kept.
    IniFile fresh(paths_.settingsFile);
    int garbage = 0;
    if (!fresh.load(&garbage)) {
        writeFailed(QStringLiteral("cannot read ") + paths_.settingsFile + QStringLiteral(": not rewritten"));
        return false;
    }
    ini_ = fresh;
    bool allWritten = true;
    for (const Write &w : writes)
        if (!ini_.setValue(w.section, w.key, w.value)) {
            // A line end inside a value would add lines of its own to the file (a
            // section, a port) that the next start would read.
            logLine(QStringLiteral("value for key %1 of [%2] holds a line end: not stored, old value kept")
                        .arg(w.key, w.section));
            allWritten = false;
        }
    QDir().mkpath(QFileInfo(paths_.settingsFile).absolutePath());
    QString error;
    if (!ini_.save(&error)) {
        writeFailed(QStringLiteral("cannot write ") + paths_.settingsFile + QStringLiteral(": ") + error);
        return false;
    }
    lastWriteFailure_.clear();
    return allWritten;
}

void SettingsStore::writeFailed(const QString &what)
{
    // The history pointer is saved several times a second: a store that stays unwritable
    // gets one line, not one per attempt.
    if (what == lastWriteFailure_)
        return;
    lastWriteFailure_ = what;
    logLine(what);
}

bool SettingsStore::setInt(const QString &section, const QString &key, int value)
{
    return setText(section, key, QString::number(value));
}

QByteArray SettingsStore::getSecret(const QString &section, const QString &key) const
{
    const auto stored = ini_.value(section, key);
    if (!stored || stored->isEmpty())
        return {};
    const auto plain = secrets_.unseal(*stored);
    if (!plain) {
        logLine(QStringLiteral("protected key %1 of [%2] cannot be opened").arg(key, section));
        return {};
    }
    return *plain;
}

bool SettingsStore::setSecret(const QString &section, const QString &key, const QByteArray &plain)
{
    if (plain.isEmpty())
        return setText(section, key, QString());
    const auto sealed = secrets_.seal(plain);
    if (!sealed) {
        logLine(QStringLiteral("cannot seal key %1 of [%2]: key file %3 unusable").arg(key, section, paths_.keyFile));
        return false;  // never fall back to writing it in clear
    }
    return setText(section, key, *sealed);
}

static const QString kSettings = QStringLiteral("Settings");
static const QString kSerial = QStringLiteral("Serial");
static const QString kNetwork = QStringLiteral("Network");
static const QString kGateway = QStringLiteral("Gateway");

void LoadConnectionSettings(const SettingsStore &store, ServerSettings &s)
{
    const ConnectionSettings d;
    for (int n = 1; n <= 16; ++n) {
        ConnectionSettings &c = s.connection[size_t(n)];
        c.pttDelay = store.getText(kSettings, ConnectionKey(QStringLiteral("PTTDealy"), n), d.pttDelay);
        c.consoleNum = store.getText(kSettings, ConnectionKey(QStringLiteral("ConsoleNum"), n), d.consoleNum);
        c.speed = store.getText(kSettings, ConnectionKey(QStringLiteral("Speed"), n), d.speed);
        c.comPort = store.getText(kSettings, ConnectionKey(QStringLiteral("ComPort"), n), d.comPort);
        c.air = store.getText(kSettings, ConnectionKey(QStringLiteral("AIR"), n), d.air);
        c.cor = store.getText(kSettings, ConnectionKey(QStringLiteral("COR"), n), d.cor);
        c.trunking = store.getText(kSettings, ConnectionKey(QStringLiteral("Trunking"), n), d.trunking);
        c.validateCor = store.getText(kSettings, ConnectionKey(QStringLiteral("ValidateCOR"), n), d.validateCor);
        c.baud = store.getText(kSettings, ConnectionKey(QStringLiteral("Baud"), n), d.baud);
    }
}

static QString PortOrDefault(const SettingsStore &store, const QString &key, const QString &def)
{
    const QString v = store.getText(kNetwork, key, def).trimmed();
    return v.isEmpty() ? def : v;
}

void LoadNetworkSettings(const SettingsStore &store, ServerSettings &s)
{
    const NetworkSettings d;
    NetworkSettings &n = s.network;
    n.cli1Socket = PortOrDefault(store, QStringLiteral("CLI1_Socket"), d.cli1Socket);
    n.cdpd1Socket = PortOrDefault(store, QStringLiteral("CDPD1_Socket"), d.cdpd1Socket);
    n.fsSocket = PortOrDefault(store, QStringLiteral("FS_Socket"), d.fsSocket);
    n.thrdSocket = PortOrDefault(store, QStringLiteral("THRD_Socket"), d.thrdSocket);
    n.airlinkSocket = PortOrDefault(store, QStringLiteral("Airlink_Socket"), d.airlinkSocket);
    n.tolvaSocket = PortOrDefault(store, QStringLiteral("Tolva_Socket"), d.tolvaSocket);
    n.cdpdSendKeepAlive = store.getInt(kNetwork, QStringLiteral("CDPD_Send_KeepAlive"), d.cdpdSendKeepAlive);
    n.consoleSocket = PortOrDefault(store, QStringLiteral("Console_Socket"), d.consoleSocket);
}

void LoadSerialTable(const SettingsStore &store, ServerSettings &s)
{
    for (int n = 1; n <= 16; ++n) {
        s.serial[size_t(n)].con = store.getInt(kSerial, ConnectionKey(QStringLiteral("Con"), n), 0);
        s.serial[size_t(n)].ctype = store.getInt(kSerial, ConnectionKey(QStringLiteral("CType"), n), 0);
    }
}

void LoadProgramOptions(const SettingsStore &store, ServerSettings &s)
{
    ProgramOptions &o = s.options;
    o.txMethod = store.getInt(kSettings, QStringLiteral("TX_Method"), 0);
    o.logErrors = store.getInt(kSettings, QStringLiteral("Log_Errors"), 1);
    o.errorFile = store.getText(kSettings, QStringLiteral("Error_File"),
                                store.paths().dataFile(QStringLiteral("Errors.txt")));
    o.billingType = store.getInt(kSettings, QStringLiteral("Billing_Type"), 0);
}

void LoadGatewaySettings(const SettingsStore &store, ServerSettings &s)
{
    const GatewaySettings d;
    GatewaySettings &g = s.gateway;
    g.payGateUrl = store.getText(kGateway, QStringLiteral("PayGate_URL"), d.payGateUrl);
    g.xLogin = store.getText(kGateway, QStringLiteral("x_login"), d.xLogin);
    g.xTranKey = store.getSecret(kGateway, QStringLiteral("x_tran_key"));
    g.xCpversion = store.getText(kGateway, QStringLiteral("x_cpversion"), d.xCpversion);
    g.xMarketType = store.getText(kGateway, QStringLiteral("x_market_type"), d.xMarketType);
    g.xDeviceType = store.getText(kGateway, QStringLiteral("x_device_type"), d.xDeviceType);
    g.xTestRequest = store.getText(kGateway, QStringLiteral("x_test_request"), d.xTestRequest);
    g.xResponseFormat = store.getText(kGateway, QStringLiteral("x_response_format"), d.xResponseFormat);
    g.xDelimChar = store.getText(kGateway, QStringLiteral("x_delim_char"), d.xDelimChar);
    g.xCurrencyCode = store.getText(kGateway, QStringLiteral("x_currency_code"), d.xCurrencyCode);
    g.xMethod = store.getText(kGateway, QStringLiteral("x_method"), d.xMethod);
    g.caFile = store.getText(kGateway, QStringLiteral("CA_File"), d.caFile);
    g.cardScrambleTable = store.getText(kGateway, QStringLiteral("Card_Scramble_Table"), d.cardScrambleTable);
}

static const QString kHistory = QStringLiteral("History");
static const QString kHistoryServer = QStringLiteral("Server");

HistorySettings LoadHistorySettings(const SettingsStore &store)
{
    HistorySettings h;
    h.usesServer = !store.getText(kHistory, kHistoryServer, QString()).trimmed().isEmpty();
    if (h.usesServer)
        h.server = store.getSecret(kHistory, kHistoryServer);
    return h;
}

void SealPlainSecrets(SettingsStore &store)
{
    const std::pair<QString, QString> keys[] = {{kGateway, QStringLiteral("x_tran_key")}, {kHistory, kHistoryServer}};
    for (const auto &[section, key] : keys) {
        const QString stored = store.getText(section, key, QString());
        if (stored.isEmpty() || Secrets::isSealed(stored))
            continue;
        store.setSecret(section, key, stored.toLatin1());
    }
}

void SaveSerialTable(SettingsStore &store, const ServerSettings &s)
{
    QList<SettingsStore::Write> writes;
    for (int n = 1; n <= 16; ++n) {
        writes.append({kSerial, ConnectionKey(QStringLiteral("Con"), n), QString::number(s.serial[size_t(n)].con)});
        writes.append({kSerial, ConnectionKey(QStringLiteral("CType"), n), QString::number(s.serial[size_t(n)].ctype)});
    }
    store.setTexts(writes);
}

qint16 ConnectionTypeOf(const ServerSettings &s, int n)
{
    return n >= 1 && n <= 16 ? s.serial[size_t(n)].ctype : qint16(0);
}

QString SerialDeviceForPort(const SettingsStore &store, int portNumber)
{
    const QString def = QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
    const QString v = store.getText(QStringLiteral("SerialDevices"), ConnectionKey(QStringLiteral("COM"), portNumber), def).trimmed();
    return v.isEmpty() ? def : v;
}

static const QString kSupportPassword = QStringLiteral("SupportPassword");

bool SetSupportPassword(SettingsStore &store, const QByteArray &password)
{
    if (password.isEmpty())
        return false;
    const QString hash = HashPassword(password);
    return !hash.isEmpty() && store.setText(kSettings, kSupportPassword, hash);
}

bool CheckSupportPassword(const SettingsStore &store, const QByteArray &entry)
{
    const QString stored = store.getText(kSettings, kSupportPassword, QString());
    if (stored.isEmpty() || entry.isEmpty())
        return false;  // unset: every entry is refused
    if (stored.startsWith(QLatin1String("$argon2")))
        return VerifyPassword(stored, entry);
    // A value sealed, or stored plain by an older installer, is still accepted.
    const auto plain = store.secrets().unseal(stored);
    return plain && plain->size() == entry.size()
           && sodium_memcmp(plain->constData(), entry.constData(), size_t(entry.size())) == 0;
}
