#include "tests/kit/TestPostgres.h"
#include "history/PostgresTarget.h"
#include "tests/kit/TestKit.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace testkit {

namespace {
// The superuser's password: connections over TCP must give one, as a site's would.
const QString kSuperPassword = QStringLiteral("kit-Super-pw-7731");
// Gives each connection a unique name, so adding one never replaces a connection registered under
// the same name.
std::atomic<int> connectionSerial{0};

QString FindBinaries()
{
    QDir base(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = base.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Versions are compared as numbers, so "16" comes before "9". The highest version that has
    // pg_ctl wins.
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &v : versions)
        if (QFile::exists(base.filePath(v + QStringLiteral("/bin/pg_ctl"))))
            return base.filePath(v + QStringLiteral("/bin"));
    return {};
}

template <typename F>
bool WithConnection(const PostgresTarget &t, F &&work)
{
    const QString name = QStringLiteral("testkit-pg-%1").arg(connectionSerial.fetch_add(1));
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(t.host);
        db.setPort(t.port);
        db.setDatabaseName(t.dbname);
        db.setUserName(t.user);
        db.setPassword(QString::fromUtf8(t.password));
        if (db.open())
            ok = work(db);
        else
            qWarning("TestPostgres: %s", qPrintable(db.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}
}  // namespace

TestPostgres &TestPostgres::shared()
{
    // Created on first call and destroyed at program exit. This instance runs with fsync off;
    // durable() runs with it on.
    static std::unique_ptr<TestPostgres> instance(new TestPostgres(false));
    return *instance;
}

TestPostgres &TestPostgres::durable()
{
    static std::unique_ptr<TestPostgres> instance(new TestPostgres(true));
    return *instance;
}

bool TestPostgres::run(const QStringList &command, QString *output)
{
    QStringList argv = command;
    // The first element is a program name in the detected bin folder. As root, the command is
    // wrapped in runuser so that it runs as postgres.
    argv[0] = bin_ + QLatin1Char('/') + argv[0];
    if (asPostgresUser_)
        argv = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + argv;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(argv.takeFirst(), argv);
    // Waits up to 120 s. The merged output is returned even on failure, and error_ records the
    // command together with that output.
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    const QString out = QString::fromLocal8Bit(p.readAll());
    if (output)
        *output = out;
    if (!ok)
        error_ = command.join(QLatin1Char(' ')) + QStringLiteral(" failed: ") + out;
    return ok;
}

TestPostgres::TestPostgres(bool fsync) : fsync_(fsync)
{
    bin_ = FindBinaries();
    if (bin_.isEmpty()) {
        error_ = QStringLiteral("PostgreSQL is not installed (/usr/lib/postgresql/*/bin); scripts/setup.sh installs it");
        return;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        error_ = QStringLiteral("the QtSql PostgreSQL driver is missing; scripts/setup.sh installs libqt6sql6-psql");
        return;
    }
    // mkdtemp replaces the XXXXXX with a unique name and creates the folder.
    QByteArray templ = QDir::tempPath().toLocal8Bit() + "/roadwise-pg-XXXXXX";
    if (!::mkdtemp(templ.data())) {
        error_ = QStringLiteral("cannot make a temporary folder");
        return;
    }
    dir_ = QString::fromLocal8Bit(templ);
    // The server refuses to run as root: the cluster belongs to the postgres user then.
    if (::geteuid() == 0) {
        const passwd *pw = ::getpwnam("postgres");
        if (!pw || ::chown(templ.constData(), pw->pw_uid, pw->pw_gid) != 0) {
            error_ = QStringLiteral("running as root, but there is no postgres user to run the cluster");
            return;
        }
        asPostgresUser_ = true;
    }
    const QString pwfile = dir_ + QStringLiteral("/pw");
    QFile f(pwfile);
    // The superuser password goes through a file that initdb reads. The file is removed right
    // after initdb.
    if (!f.open(QIODevice::WriteOnly) || f.write(kSuperPassword.toUtf8()) < 0) {
        error_ = QStringLiteral("cannot write ") + pwfile;
        return;
    }
    f.close();
    if (asPostgresUser_) {
        const passwd *pw = ::getpwnam("postgres");
        if (::chown(pwfile.toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid) != 0) {
            error_ = QStringLiteral("cannot hand the password file to postgres");
            return;
        }
    }
    // Local socket connections are trusted, while TCP connections need scram-sha-256 and a
    // password. The cluster uses UTF8 with the C locale.
    if (!run({QStringLiteral("initdb"), QStringLiteral("-D"), dir_ + QStringLiteral("/data"), QStringLiteral("-U"),
              QStringLiteral("postgres"), QStringLiteral("--pwfile=") + pwfile, QStringLiteral("--auth-local=trust"),
              QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
              QStringLiteral("--locale=C"), QStringLiteral("--no-sync")}))
        return;
    QFile::remove(pwfile);
    // The port is set only after initdb succeeds, so start() refuses to run when any earlier step
    // failed.
    port_ = FreePort();
    start();
}

// Runs at exit through a shell, with each argument in single quotes. Immediate mode stops at once
// without a clean shutdown, and then the folder is deleted.
TestPostgres::~TestPostgres()
{
    if (dir_.isEmpty())
        return;
    if (port_ > 0) {
        QStringList argv{bin_ + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), dir_ + QStringLiteral("/data"),
                         QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")};
        if (asPostgresUser_)
            argv = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + argv;
        // At exit, without an application object: a plain child process.
        QStringList quoted;
        for (const QString &a : argv)
            quoted << QLatin1Char('\'') + a + QLatin1Char('\'');
        std::system((quoted.join(QLatin1Char(' ')) + QStringLiteral(" >/dev/null 2>&1")).toLocal8Bit().constData());
    }
    QDir(dir_).removeRecursively();
}

bool TestPostgres::start()
{
    if (bin_.isEmpty() || dir_.isEmpty() || port_ <= 0)
        return false;
    const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=%3 -c max_connections=60")
                                .arg(port_)
                                .arg(dir_, fsync_ ? QStringLiteral("on") : QStringLiteral("off"));
    if (!run({QStringLiteral("pg_ctl"), QStringLiteral("-D"), dir_ + QStringLiteral("/data"), QStringLiteral("-l"),
              dir_ + QStringLiteral("/log"), QStringLiteral("-o"), options, QStringLiteral("-w"), QStringLiteral("-t"),
              QStringLiteral("60"), QStringLiteral("start")}))
        return false;
    // A successful start clears any message left by an earlier failure.
    error_.clear();
    return true;
}

bool TestPostgres::stop()
{
    // Fast mode ends sessions and stops. dir_ and port_ stay as they were, so start() can bring
    // the same cluster back.
    return run({QStringLiteral("pg_ctl"), QStringLiteral("-D"), dir_ + QStringLiteral("/data"), QStringLiteral("-m"),
                QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
}

bool TestPostgres::exec(const QString &dbname, const QString &sql)
{
    // Connects over TCP as the superuser with its password, as a site's client would.
    PostgresTarget t = PostgresTarget::parse(connectionAs(dbname, QStringLiteral("postgres"), kSuperPassword));
    return WithConnection(t, [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        if (q.exec(sql))
            return true;
        qWarning("TestPostgres: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        return false;
    });
}

QString TestPostgres::connectionAs(const QString &dbname, const QString &role, const QString &password)
{
    QString c = QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3").arg(port_).arg(dbname, role);
    if (!password.isEmpty())
        c += QStringLiteral(" password='%1'").arg(password);
    return c;
}

QString TestPostgres::createDatabase()
{
    // The process id and a running count keep names apart: in process 4242, the second call gives
    // "history_4242_2". An empty string means not ok or the CREATE failed.
    const QString name = QStringLiteral("history_%1_%2").arg(::getpid()).arg(++databases_);
    if (!ok() || !exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE ") + name))
        return {};
    return connectionAs(name, QStringLiteral("postgres"), kSuperPassword);
}

bool TestPostgres::createRole(const QString &role, const QString &password)
{
    // role and password are placed into the SQL text as they are.
    return exec(QStringLiteral("postgres"),
                QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(role, password));
}

QList<StoredRecord> ReadPostgresHistory(const QString &connection)
{
    QList<StoredRecord> out;
    WithConnection(PostgresTarget::parse(connection), [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // Rows come back in RecNo order. A failed connection or query gives an empty list.
        if (!q.exec(QStringLiteral("SELECT RecNo, Pointer, Data, Date, Time FROM X_HISTORY ORDER BY RecNo")))
            return false;
        while (q.next())
            out.append(StoredRecord{q.value(1).toString().toLatin1(), q.value(2).toByteArray(),
                                    q.value(3).toString().toLatin1(), q.value(4).toString().toLatin1(),
                                    q.value(0).toLongLong()});
        return true;
    });
    return out;
}

}  // namespace testkit
