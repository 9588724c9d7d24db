#include "history/PostgresTarget.h"
#include <QSqlDatabase>
#include <QUrl>
#include <QUrlQuery>

namespace {
// A connection attempt that gets no answer gives up after this long (libpq waits forever
// by default); a site may set its own.
const QString kDefaultConnectTimeout = QStringLiteral("connect_timeout=5");

bool IsKeyword(const QString &k)
{
    if (k.isEmpty())
        return false;
    for (QChar c : k)
        if (!(c.isLower() || c == QLatin1Char('_')))
            return false;
    return true;
}

// An option goes to the driver as plain "key=value" text: a value it would split or
// misread is refused rather than passed on.
bool PlainOptionValue(const QString &v)
{
    for (QChar c : v)
        if (c.isSpace() || c == QLatin1Char(';') || c == QLatin1Char('\'') || c == QLatin1Char('\\'))
            return false;
    return !v.isEmpty();
}

// Sets one keyword; false with target.error set when the value is unusable.
bool Assign(PostgresTarget &t, const QString &key, const QString &value)
{
    if (key == QLatin1String("host") || key == QLatin1String("hostaddr"))
        t.host = value;
    else if (key == QLatin1String("port")) {
        bool ok = false;
        const int port = value.toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            t.error = QStringLiteral("port \"%1\" is not a port number").arg(value);
            return false;
        }
        t.port = port;
    } else if (key == QLatin1String("dbname"))
        t.dbname = value;
    else if (key == QLatin1String("user"))
        t.user = value;
    else if (key == QLatin1String("password"))
        t.password = value.toUtf8();
    else {
        if (!PlainOptionValue(value)) {
            t.error = QStringLiteral("the value of %1 is empty or holds blanks, quotes or ';'").arg(key);
            return false;
        }
        if (!t.options.isEmpty())
            t.options += QLatin1Char(';');
        t.options += key + QLatin1Char('=') + value;
    }
    return true;
}

void ParseKeywords(PostgresTarget &t, const QString &s)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    auto skipSpace = [&] {
        while (i < n && s[i].isSpace())
            ++i;
    };
    for (skipSpace(); i < n; skipSpace()) {
        const qsizetype keyStart = i;
        while (i < n && !s[i].isSpace() && s[i] != QLatin1Char('='))
            ++i;
        const QString key = s.mid(keyStart, i - keyStart);
        skipSpace();
        if (!IsKeyword(key) || i >= n || s[i] != QLatin1Char('=')) {
            // The offending word is not quoted back: it may be a password.
            t.error = QStringLiteral("expected keyword=value at position %1").arg(keyStart + 1);
            return;
        }
        ++i;
        skipSpace();
        QString value;
        if (i < n && s[i] == QLatin1Char('\'')) {
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar c = s[i++];
                if (c == QLatin1Char('\\') && i < n)
                    value += s[i++];
                else if (c == QLatin1Char('\'')) {
                    closed = true;
                    break;
                } else
                    value += c;
            }
            if (!closed) {
                t.error = QStringLiteral("unterminated quoted value of %1").arg(key);
                return;
            }
        } else {
            while (i < n && !s[i].isSpace()) {
                if (s[i] == QLatin1Char('\\') && i + 1 < n)
                    ++i;
                value += s[i++];
            }
        }
        if (!Assign(t, key, value))
            return;
    }
}

void ParseUri(PostgresTarget &t, const QString &s)
{
    const QUrl url(s, QUrl::StrictMode);
    if (!url.isValid()) {
        t.error = QStringLiteral("not a valid postgresql:// address");
        return;
    }
    t.host = url.host();
    if (url.port() != -1)
        t.port = url.port();
    t.user = url.userName();
    t.password = url.password().toUtf8();
    t.dbname = url.path().mid(1);
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &[key, value] : items)
        if (!IsKeyword(key)) {
            t.error = QStringLiteral("not a connection keyword in the address");
            return;
        } else if (!Assign(t, key, value))
            return;
}
}  // namespace

PostgresTarget PostgresTarget::parse(const QString &connection)
{
    PostgresTarget t;
    const QString s = connection.trimmed();
    if (s.startsWith(QLatin1String("postgresql://")) || s.startsWith(QLatin1String("postgres://")))
        ParseUri(t, s);
    else
        ParseKeywords(t, s);
    if (t.valid() && t.dbname.isEmpty())
        t.error = QStringLiteral("no dbname given");
    if (t.valid() && !t.options.contains(QLatin1String("connect_timeout=")))
        t.options += (t.options.isEmpty() ? QString() : QStringLiteral(";")) + kDefaultConnectTimeout;
    return t;
}

PostgresTarget PostgresTarget::fromSetting(const QByteArray &server)
{
    PostgresTarget t = parse(QString::fromLatin1(server));
    if (server.isEmpty())
        t.error = QStringLiteral("the protected value of [History] Server cannot be opened "
                                 "(sealed under another key); set it again");
    return t;
}

QString PostgresTarget::describe() const
{
    QString d = QStringLiteral("host=%1 port=%2 dbname=%3")
                    .arg(host.isEmpty() ? QStringLiteral("(local socket)") : host)
                    .arg(port)
                    .arg(dbname);
    if (!user.isEmpty())
        d += QStringLiteral(" user=") + user;
    return d;
}

QString PostgresTarget::redact(QString text) const
{
    if (!password.isEmpty())
        text.replace(QString::fromUtf8(password), QStringLiteral("***"));
    return text;
}

bool PostgresTarget::driverAvailable() { return QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")); }

QString PostgresTarget::missingDriverText()
{
    return QStringLiteral("the PostgreSQL driver of QtSql (package libqt6sql6-psql) is not installed");
}

QSqlDatabase PostgresTarget::addDatabase(const QString &connectionName) const
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(host);
    db.setPort(port);
    db.setDatabaseName(dbname);
    db.setUserName(user);
    db.setPassword(QString::fromUtf8(password));
    db.setConnectOptions(options);
    return db;
}
