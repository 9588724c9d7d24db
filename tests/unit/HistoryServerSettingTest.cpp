// [History] Server: the connection string taken apart, and the ones that cannot be used.
#include "core/OperatorPrompts.h"
#include "history/HistoryDatabase.h"
#include "history/PostgresTarget.h"
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "tests/kit/TestKit.h"
#include "tests/kit/TestPostgres.h"
#include <QFile>
#include <gtest/gtest.h>

using namespace testkit;

TEST(PostgresTarget, ConnectionStringsAreTakenApartAndBadOnesRefusedWithoutQuotingThem)
{
    struct Case {
        const char *text;
        const char *host;
        int port;
        const char *dbname;
        const char *password;
        const char *options;
        const char *error;  // part of the refusal; null when accepted
    } cases[] = {
        {"host=db1 port=5433 dbname=hist user=rw password='s3 cr\\'et'", "db1", 5433, "hist", "s3 cr'et",
         "connect_timeout=5", nullptr},
        {"  dbname = hist   host=/run/pg  connect_timeout=2 sslmode=disable", "/run/pg", 5432, "hist", "",
         "connect_timeout=2;sslmode=disable", nullptr},
        {"postgresql://rw:s3cr%40et@db1:5433/hist?sslmode=require", "db1", 5433, "hist", "s3cr@et",
         "sslmode=require;connect_timeout=5", nullptr},
        {"host=db1 s3cret dbname=hist", nullptr, 0, nullptr, nullptr, nullptr, "expected keyword=value at position 10"},
        {"host=db1 port=99999 dbname=hist", nullptr, 0, nullptr, nullptr, nullptr, "not a port number"},
        {"host=db1 password=s3cret", nullptr, 0, nullptr, nullptr, nullptr, "no dbname given"},
        {"dbname=hist password='s3cret", nullptr, 0, nullptr, nullptr, nullptr, "unterminated quoted value of password"},
        {"dbname=hist sslmode='a;b'", nullptr, 0, nullptr, nullptr, nullptr, "the value of sslmode"},
        {"postgresql://rw:s3cret@db1:5433/hist?Bad=1", nullptr, 0, nullptr, nullptr, nullptr, "not a connection keyword"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const PostgresTarget t = PostgresTarget::parse(QString::fromLatin1(c.text));
        if (c.error) {
            EXPECT_TRUE(t.error.contains(QLatin1String(c.error))) << t.error.toStdString();
            EXPECT_FALSE(t.error.contains(QLatin1String("s3cret")));
            continue;
        }
        ASSERT_TRUE(t.valid()) << t.error.toStdString();
        EXPECT_EQ(t.host, QLatin1String(c.host));
        EXPECT_EQ(t.port, c.port);
        EXPECT_EQ(t.dbname, QLatin1String(c.dbname));
        EXPECT_EQ(t.password, QByteArray(c.password));
        EXPECT_EQ(t.options, QLatin1String(c.options));
        EXPECT_FALSE(t.describe().contains(QLatin1String("s3")));
        if (!t.password.isEmpty()) {
            EXPECT_EQ(t.redact(QStringLiteral("x ") + QString::fromUtf8(t.password) + QStringLiteral(" y")), QStringLiteral("x *** y"));
        }
    }
}

TEST(HistoryServerSetting, AnUnusableDatabaseIsReportedOnceRecordsWaitAndNoFileIsWritten)
{
    TestPostgres &cluster = TestPostgres::shared();
    ASSERT_TRUE(cluster.ok()) << cluster.error().toStdString();
    const QString db = cluster.createDatabase();
    ASSERT_FALSE(db.isEmpty());
    const QString dbname = PostgresTarget::parse(db).dbname;
    const QString role = QStringLiteral("norights_%1").arg(::getpid());
    ASSERT_TRUE(cluster.createRole(role, QStringLiteral("s3cret-np")));

    struct Case {
        const char *name;
        QString server;
        bool sealedElsewhere;  // written as a sealed value this user's key does not open
        const char *why;
    } cases[] = {
        {"malformed", QStringLiteral("host=127.0.0.1 dbname password=s3cret-x"), false, "unusable connection string"},
        {"nowhere", QStringLiteral("host=127.0.0.1 port=%1 dbname=x user=postgres password=s3cret-y").arg(FreePort()),
         false, "Connection refused"},
        {"no rights", cluster.connectionAs(dbname, role, QStringLiteral("s3cret-np")), false, "permission denied"},
        {"sealed under another key", QString(), true, "cannot be opened"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempXdg xdg;
        HeadlessPrompts prompts(false);
        ServerCore core(xdg.paths(), prompts);
        core.clock.freezeAt(QDateTime(QDate(2024, 12, 15), QTime(10, 0)));
        core.store.load();
        if (c.sealedElsewhere)
            core.store.setText(QStringLiteral("History"), QStringLiteral("Server"),
                               QStringLiteral("enc:") + QString::fromLatin1(QByteArray(60, 'A').toBase64()));
        else
            core.store.setSecret(QStringLiteral("History"), QStringLiteral("Server"), c.server.toLatin1());
        HistoryDatabase &history = *core.subsystems().history;
        history.CheckHistoryPointerDate();
        EXPECT_FALSE(history.code4initVB());

        for (int i = 0; i < 3; ++i)
            history.AddHistoryRecord("R" + QByteArray::number(i));
        Pump(1300);  // a retry fails meanwhile, silently
        EXPECT_EQ(history.pendingCount(), 3u);
        EXPECT_FALSE(QFile::exists(xdg.paths().dataFile(QStringLiteral("history.db"))));

        QStringList lines;
        for (const QString &l : core.errorLog.windowList().lines())
            lines << l;
        const QStringList historyLines = lines.filter(QStringLiteral("History: "));
        ASSERT_EQ(historyLines.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(historyLines[0].contains(QLatin1String(c.why))) << historyLines[0].toStdString();
        EXPECT_EQ(lines.filter(QStringLiteral("s3cret")).size(), 0) << lines.join('\n').toStdString();
        EXPECT_FALSE(xdg.readSettingsText().contains("s3cret")) << "the connection string is kept sealed";
    }
}
