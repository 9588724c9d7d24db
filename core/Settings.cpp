/*
 * Keeps the server's INI settings in memory and writes changes back to the file. Also holds the
 * functions that load and save each settings group through that store. Every write re-reads the
 * file, applies its changes and replaces it, so edits made elsewhere meanwhile survive. setText
 * and setTexts write at once on the calling thread. setTextQueued changes memory at once and hands
 * the write to a background thread started on first use, which the destructor drains and joins.
 * Repeated identical write failures are logged once.
 */
#include "core/Settings.h"
#include "core/ErrorLog.h"
#include <QDir>
#include <algorithm>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <condition_variable>
#include <mutex>
#include <sodium.h>
#include <thread>

// The file is replaced by one writer at a time: the event loop's setTexts or the thread
// that writes queued values. A batch is taken from the queue only while the file is held,
// so a setText that follows a queued value of its key always lands after it.
struct SettingsStore::Writer {
    // Held for a whole read-apply-replace, so two writers never interleave on the file.
    std::mutex file;
    // Guards queued, busy and stopping; it is never held across file work, so setTextQueued does
    // not wait for a rewrite.
    std::mutex queueLock;
    // wake brings the writer thread new values or the stop request; idle tells flushQueued the
    // queue and any batch in progress are done.
    std::condition_variable wake, idle;
    QList<SettingsStore::Write> queued;
    // True while a batch taken off the queue is being written; flushQueued waits on it too, since
    // the queue is already empty by then.
    bool busy = false;
    bool stopping = false;
    std::thread thread;
    // Queued calls to this object run in the thread that created the store, not in the writer
    // thread.
    QObject loop;  // failure lines go back to the event loop's thread through this
};

namespace {
// Reads the file again, applies the writes and replaces it. Returns the failure line or
// an empty text. `result` gets the file as read with the writes applied, unless it could
// not be read; `refused` gets the keys whose value holds a line end.
QString RewriteSettings(const QString &path, const QList<SettingsStore::Write> &writes, IniFile &result,
                        QStringList &refused)
{
    // A fresh IniFile built from the path makes the file's current content, not the in-memory
    // copy, the base of the rewrite.
    IniFile fresh(path);
    int garbage = 0;
    // A file that exists but cannot be read is never replaced, and result keeps its old value;
    // callers tell this case by result's empty path.
    if (!fresh.load(&garbage))
        return QStringLiteral("cannot read ") + path + QStringLiteral(": not rewritten");
    // A refused value keeps the key's old value, while the other writes in the list are still
    // applied.
    for (const SettingsStore::Write &w : writes)
        if (!fresh.setValue(w.section, w.key, w.value))
            refused.append(QStringLiteral("value for key %1 of [%2] holds a line end: not stored, old value kept")
                               .arg(w.key, w.section));
    // result is set before saving, so even when the save fails the caller's memory shows the
    // values it tried to write.
    result = fresh;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString error;
    if (!fresh.save(&error))
        return QStringLiteral("cannot write ") + path + QStringLiteral(": ") + error;
    return {};
}
}  // namespace

// Takes the variable only when it is an absolute path. Unset, empty or relative values fall back
// to the home directory plus fallback: unset XDG_CONFIG_HOME gives $HOME/.config.
static QString XdgDir(const char *var, const QString &fallback)
{
    const QString v = qEnvironmentVariable(var);
    if (!v.isEmpty() && QDir::isAbsolutePath(v))
        return v;
    return QDir::homePath() + fallback;
}

// The settings file and key file sit side by side in the config directory; data files go in their
// own directory under the data home.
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
    : paths_(paths), log_(log), ini_(paths.settingsFile), secrets_(paths.keyFile),
      writer_(std::make_unique<Writer>())
{
}

SettingsStore::~SettingsStore()
{
    // No queued write ever started the thread, so there is nothing to stop or drain.
    if (!writer_->thread.joinable())
        return;
    {
        std::lock_guard lock(writer_->queueLock);
        writer_->stopping = true;
    }
    writer_->wake.notify_all();
    // The writer returns only once the queue is empty, so setting stopping still lets it write
    // what remains.
    writer_->thread.join();  // it writes what is still queued first
}

void SettingsStore::setTextQueued(const QString &section, const QString &key, const QString &value)
{
    // Memory is updated first, so getText sees the new value before the file does; a refused value
    // is neither kept nor queued.
    if (!ini_.setValue(section, key, value)) {
        logLine(QStringLiteral("value for key %1 of [%2] holds a line end: not stored, old value kept").arg(key, section));
        return;
    }
    Writer &w = *writer_;
    {
        std::lock_guard lock(w.queueLock);
        // One pending write per key, last value winning: a key set three times before the writer
        // wakes is written once.
        auto same = std::find_if(w.queued.begin(), w.queued.end(),
                                 [&](const Write &q) { return q.section == section && q.key == key; });
        if (same != w.queued.end())
            same->value = value;
        else
            w.queued.append({section, key, value});
        // Started under the lock, so two callers cannot both start a thread.
        if (!w.thread.joinable())
            w.thread = std::thread([this] { runWriter(); });
    }
    w.wake.notify_one();
}

void SettingsStore::flushQueued()
{
    // Returns at once when nothing is queued or being written; otherwise blocks until the writer,
    // or a setTexts that dropped the keys, signals idle.
    std::unique_lock lock(writer_->queueLock);
    writer_->idle.wait(lock, [this] { return writer_->queued.isEmpty() && !writer_->busy; });
}

void SettingsStore::runWriter()
{
    Writer &w = *writer_;
    for (;;) {
        {
            std::unique_lock lock(w.queueLock);
            w.wake.wait(lock, [&] { return w.stopping || !w.queued.isEmpty(); });
            // Reached only when stopping with nothing left, so queued values are always written
            // before the thread exits.
            if (w.queued.isEmpty())
                return;
        }
        // The queue lock is released while waiting for the file, so a setTexts holding the file
        // can still drop queued keys first.
        std::lock_guard file(w.file);
        QList<Write> batch;
        {
            std::lock_guard lock(w.queueLock);
            batch.swap(w.queued);
            // busy is set under the same lock as the swap, so flushQueued never sees an empty
            // queue while a batch is unaccounted for.
            w.busy = !batch.isEmpty();
        }
        if (batch.isEmpty())
            continue;  // a setText of the same keys took them meanwhile
        // The rewritten copy is discarded: ini_ already holds these values from setTextQueued.
        IniFile written(QString{});
        QStringList refused;  // refused before they were queued
        const QString failure = RewriteSettings(paths_.settingsFile, batch, written, refused);
        // Posted to the loop object so lastWriteFailure_ is only touched in the thread that
        // created the store.
        QMetaObject::invokeMethod(&w.loop, [this, failure] {
            if (failure.isEmpty())
                lastWriteFailure_.clear();
            else
                writeFailed(failure);
        }, Qt::QueuedConnection);
        {
            std::lock_guard lock(w.queueLock);
            w.busy = false;
        }
        w.idle.notify_all();
    }
}

void SettingsStore::logLine(const QString &what) const
{
    if (log_)
        log_->LogFailure(QStringLiteral("Settings ") + what);
}

void SettingsStore::load()
{
    int garbage = 0;
    // On failure lastWriteFailure_ gets exactly the text RewriteSettings will return for the same
    // path. writeFailed then treats the next failed write as a repeat and logs nothing new.
    if (!ini_.load(&garbage)) {
        logLine(QStringLiteral("cannot read ") + paths_.settingsFile
                + QStringLiteral(": defaults used, changes not saved"));
        // That line already says why later writes are refused.
        lastWriteFailure_ = QStringLiteral("cannot read ") + paths_.settingsFile + QStringLiteral(": not rewritten");
        return;
    }
    // Lines the parser could not read are counted and reported once; they stay in the file
    // untouched.
    if (garbage > 0)
        logLine(QStringLiteral("%1 unreadable line(s) in %2 ignored").arg(garbage).arg(paths_.settingsFile));
}

QString SettingsStore::getText(const QString &section, const QString &key, const QString &def) const
{
    return ini_.value(section, key).value_or(def);
}

// Accepts trimmed decimal text within qint16. A missing key gives def silently, while " 40000" or
// "abc" logs a line and also gives def.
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

// A single value goes through the same path as a batch: re-read, apply, replace.
bool SettingsStore::setText(const QString &section, const QString &key, const QString &value)
{
    return setTexts({{section, key, value}});
}

bool SettingsStore::setTexts(const QList<Write> &writes)
{
    Writer &w = *writer_;
    // The file lock is held for the whole call, so the writer thread cannot rewrite between the
    // queue cleanup and this rewrite.
    std::lock_guard file(w.file);
    QList<Write> stillQueued;
    {
        // Queued values of these keys are older than these: they are dropped.
        std::lock_guard lock(w.queueLock);
        // Drops queued writes for any of these keys, so an older queued value cannot land after
        // this newer one.
        w.queued.removeIf([&](const Write &q) {
            return std::any_of(writes.begin(), writes.end(),
                               [&](const Write &n) { return n.section == q.section && n.key == q.key; });
        });
        // Copied under the lock so the values can be reapplied below without holding the queue.
        stillQueued = w.queued;
    }
    w.idle.notify_all();  // a flush waiting on what was dropped is done
    // Re-read first so keys written by hand or by another tool meanwhile are kept.
    IniFile written(QString{});
    QStringList refused;
    const QString failure = RewriteSettings(paths_.settingsFile, writes, written, refused);
    // A value holding a line end would add lines of its own to the file (a section, a
    // port) that the next start would read.
    for (const QString &line : refused)
        logLine(line);
    // An empty path means the file could not be read; ini_ then stays as it was and does not show
    // these writes.
    if (!written.path().isEmpty()) {
        ini_ = written;
        // What is still queued reads back as it will be written.
        for (const Write &q : stillQueued)
            ini_.setValue(q.section, q.key, q.value);
    }
    if (!failure.isEmpty()) {
        writeFailed(failure);
        return false;
    }
    lastWriteFailure_.clear();
    // True only when the file was written and no value was refused.
    return refused.isEmpty();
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

// A missing or empty value gives empty bytes. Unmarked values come back as they are, and a sealed
// value that will not open logs a line and gives empty bytes.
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
    // An empty secret is stored as an empty text, not sealed, so getSecret reads it back as unset.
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

// Fills connections 1..16 and leaves index 0 untouched; d supplies the default for every missing
// key.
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

// A value present but blank also gets the default, unlike plain getText, which returns the empty
// text of a present key.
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
    // The error file defaults to Errors.txt in the data directory.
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

// usesServer depends on the raw stored text, sealed or plain. server comes from getSecret, so a
// value that will not open leaves usesServer true with an empty server.
HistorySettings LoadHistorySettings(const SettingsStore &store)
{
    HistorySettings h;
    h.usesServer = !store.getText(kHistory, kHistoryServer, QString()).trimmed().isEmpty();
    if (h.usesServer)
        h.server = store.getSecret(kHistory, kHistoryServer);
    return h;
}

// Rewrites plain values of the two protected keys in sealed form; empty and already sealed values
// are skipped, so repeated calls change nothing further.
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

// All 32 values go in one setTexts, so the file is re-read and replaced once.
void SaveSerialTable(SettingsStore &store, const ServerSettings &s)
{
    QList<SettingsStore::Write> writes;
    for (int n = 1; n <= 16; ++n) {
        writes.append({kSerial, ConnectionKey(QStringLiteral("Con"), n), QString::number(s.serial[size_t(n)].con)});
        writes.append({kSerial, ConnectionKey(QStringLiteral("CType"), n), QString::number(s.serial[size_t(n)].ctype)});
    }
    store.setTexts(writes);
}

// An index outside 1..16 gives connection type 0.
qint16 ConnectionTypeOf(const ServerSettings &s, int n)
{
    return n >= 1 && n <= 16 ? s.serial[size_t(n)].ctype : qint16(0);
}

QString SerialDeviceForPort(const SettingsStore &store, int portNumber)
{
    // Port 3 defaults to /dev/ttyS2; a blank configured value also falls back to that default.
    const QString def = QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
    const QString v = store.getText(QStringLiteral("SerialDevices"), ConnectionKey(QStringLiteral("COM"), portNumber), def).trimmed();
    return v.isEmpty() ? def : v;
}

static const QString kSupportPassword = QStringLiteral("SupportPassword");

// An empty password is refused, and a failed hash writes nothing.
bool SetSupportPassword(SettingsStore &store, const QByteArray &password)
{
    if (password.isEmpty())
        return false;
    const QString hash = HashPassword(password);
    return !hash.isEmpty() && store.setText(kSettings, kSupportPassword, hash);
}

// Argon2 strings are checked by libsodium. Any other value is unsealed, and a plain value comes
// back unchanged. The result is then compared in constant time with sodium_memcmp after a length
// check.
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
