// The transaction log in either store, the SQLite file or a PostgreSQL database, under
// the same rules: duplicates by day, answers stored in the newest record, settlement, and
// a store that cannot be used. Each case runs against both.
#include "core/Clock.h"
#include "core/OperatorPrompts.h"
#include "history/PostgresTarget.h"
#include "payments/PaymentService.h"
#include "payments/TransactionLog.h"
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "tests/kit/TestKit.h"
#include "tests/kit/TestPostgres.h"
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The two track strings used throughout: the expected rows in the first case show the swiped one
// stored as type B, last four 1111, expiry 2512, and the keyed one as M, 0004, 2611.
const QByteArray kSwiped = "%B4111111111111111^DOE/JOHN^2512101?7";
const QByteArray kKeyed = "%M5500000000000004^  2611";
// Picks the backing store for a parameterized case; the instantiation at the end runs every TEST_P
// once with each value.
enum class Store { SQLite, PostgreSQL };

// Each case gets a fresh temporary directory, a settable clock and a log whose reported lines are
// collected, so tests can count exactly how many lines an episode produced.
struct TransactionLogTest : ::testing::TestWithParam<Store> {
    QTemporaryDir dir;
    Clock clock;
    // Every line the log passes to its callback, in order.
    QStringList lines;
    // Connection string of this case's PostgreSQL database; stays empty in SQLite runs.
    QString connection;
    std::unique_ptr<TransactionLog> log;
    bool pg() const { return GetParam() == Store::PostgreSQL; }
    QString path() const { return dir.filePath(QStringLiteral("Merchant_Transaction_Log.db")); }
    QString dbname() const { return PostgresTarget::parse(connection).dbname; }
    void SetUp() override
    {
        // Set before the log is built, so records written without another setNow carry date
        // 03/15/24 and time 03:45 PM.
        clock.setNow(QDateTime(QDate(2024, 3, 15), QTime(15, 45)));
        // The log is always constructed with the file path; in PostgreSQL runs useServer below
        // then hands it the test database, and the file path is still what the SQLite checks read.
        log = std::make_unique<TransactionLog>(path(), clock, [this](const QString &l) { lines << l; });
        if (!pg())
            return;
        // All PostgreSQL cases share one cluster but each gets its own new database, so records
        // from one case never show in another; createDatabase returns an empty string on failure,
        // with the reason in error().
        testkit::TestPostgres &cluster = testkit::TestPostgres::shared();
        ASSERT_TRUE(cluster.ok()) << cluster.error().toStdString();
        connection = cluster.createDatabase();
        ASSERT_FALSE(connection.isEmpty()) << cluster.error().toStdString();
        log->useServer(PostgresTarget::parse(connection));
    }
    // Every record, each as its fifteen fields joined by "|", oldest first.
    QStringList records()
    {
        QStringList out;
        {
            // A separate connection named peek reads the store directly instead of through the
            // log; the inner block ends db's lifetime before removeDatabase, which Qt needs to
            // drop a connection that is no longer referenced.
            QSqlDatabase db = pg() ? PostgresTarget::parse(connection).addDatabase(QStringLiteral("peek"))
                                   : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
            if (!pg())
                db.setDatabaseName(path());
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            // Id in PostgreSQL and rowid in SQLite both follow insertion order, which the "oldest
            // first" rule and the r[0]/r[1] checks depend on.
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT Vehicle, Sequence, Reference, Time, Date, Swiped, CardNumber, "
                                              "ExpDate, Amount, TransactionData, Settled, Response, Reason, "
                                              "TransactionID, AuthorizationCode FROM Log ORDER BY ")
                               + (pg() ? QStringLiteral("Id") : QStringLiteral("rowid"))));
            while (q.next()) {
                QStringList f;
                for (int i = 0; i < 15; ++i)
                    f << (q.value(i).isNull() ? QStringLiteral("NULL") : q.value(i).toString());
                out << f.join(QLatin1Char('|'));
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("peek"));
        return out;
    }
};

TEST_P(TransactionLogTest, RecordsHoldTheMaskedCardOnly)
{
    ASSERT_TRUE(log->open());
    // Written at 15:45 it shows 03:45 PM; the second record, written at 09:05, shows 09:05 AM with
    // a leading zero on the same date.
    ASSERT_TRUE(log->AddLogRecord("23", kSwiped, "INV-7", "0012.34", "131"));
    clock.setNow(QDateTime(QDate(2024, 3, 15), QTime(9, 5)));
    ASSERT_TRUE(log->AddLogRecord("24", kKeyed, "0", "0005.00", "97"));
    // Fields run vehicle, sequence, reference, time, date, card type, masked number, expiry,
    // amount, transaction data, settled, then four answer columns that stay NULL until a gateway
    // answer is stored; both the number and the transaction data keep only the last four digits.
    EXPECT_EQ(records(), (QStringList{
        "23|131|INV-7|03:45 PM|03/15/24|B|xxxxxxxxxxxx1111|2512|0012.34|xxxxxxxxxxxx1111|No|NULL|NULL|NULL|NULL",
        "24|97|0|09:05 AM|03/15/24|M|xxxxxxxxxxxx0004|2611|0005.00|xxxxxxxxxxxx0004|No|NULL|NULL|NULL|NULL"}));
    // Closing first lets SQLite finish its writes; a PostgreSQL store has no file to scan, so that
    // run stops here.
    log->close();
    if (pg())
        return;
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The WAL file is added when it exists because recent writes can sit there rather than in the
    // main file.
    const QByteArray all = f.readAll() + [&] {
        QFile wal(path() + QStringLiteral("-wal"));
        return wal.open(QIODevice::ReadOnly) ? wal.readAll() : QByteArray();
    }();
    // Twelve-digit prefixes from the track data would only appear if the unmasked number reached
    // disk in either file.
    EXPECT_FALSE(all.contains("411111111111")) << "card number on disk";
    EXPECT_FALSE(all.contains("550000000000")) << "card number on disk";
}

TEST_P(TransactionLogTest, DuplicateSwipeIsTodaysSameVehicleSequenceCardAndAmount)
{
    // The reference record: vehicle 23, sequence 131, amount 0012.34, today; each case below
    // changes at most one compared field.
    ASSERT_TRUE(log->AddLogRecord("23", kSwiped, "0", "0012.34", "131"));
    struct Case { QByteArray vehicle, track, amount, sequence; bool duplicate; };
    // Only vehicle, sequence, amount, last four and expiry are compared: a one-cent change,
    // sequence 132, vehicle 24 or expiry 2612 each make the swipe new.
    const Case cases[] = {
        {"23", kSwiped, "0012.34", "131", true},
        // Same last four digits and expiry: the log cannot tell the cards apart.
        {"23", "%B4000000000001111^X/Y^2512", "0012.34", "131", true},
        {"23", kSwiped, "0012.35", "131", false},
        {"23", kSwiped, "0012.34", "132", false},
        {"24", kSwiped, "0012.34", "131", false},
        {"23", "%B4111111111111111^DOE/JOHN^2612", "0012.34", "131", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(log->IsDuplicateSwipe(c.vehicle, c.track, c.amount, c.sequence), c.duplicate)
                << c.vehicle.constData() << " " << c.track.constData() << " " << c.amount.constData();
    // One minute past midnight on the 16th: only today's records count, so the same swipe is new
    // again.
    clock.setNow(QDateTime(QDate(2024, 3, 16), QTime(0, 1)));
    EXPECT_FALSE(log->IsDuplicateSwipe("23", kSwiped, "0012.34", "131"));  // yesterday's
    // No lookup wrote a line, since the store stayed usable.
    EXPECT_TRUE(lines.isEmpty());
}

TEST_P(TransactionLogTest, AnswerFieldsGoToTheNewestRecordOfTheTransaction)
{
    // Two records with the same vehicle and sequence on consecutive days; the answer must land
    // only on the 15th's, the newer one.
    clock.setNow(QDateTime(QDate(2024, 3, 14), QTime(8, 0)));
    log->AddLogRecord("23", kSwiped, "0", "0001.00", "131");
    clock.setNow(QDateTime(QDate(2024, 3, 15), QTime(8, 0)));
    log->AddLogRecord("23", kSwiped, "0", "0002.00", "131");
    struct Case { QByteArray answer; QString stored; };
    // The answer is split on "|": field 2 goes to Response, field 4 to Reason cut to thirty
    // characters, field 8 to TransactionID padded to five digits, field 5 to AuthorizationCode; so
    // 77 becomes 00077, 123456 stays whole, and a missing ID becomes 00000.
    const Case cases[] = {
        {"1.0|1|1|This transaction has been approved.|AUTH01|P||77|", "1|This transaction has been appr|00077|AUTH01"},
        {"1.0|2|2|||||123456|", "2| |123456| "},   // no reason, no code: one space each
        {"1.0|3|", "3| |00000| "},                   // nothing past field 2 arrived closed
        {"garbage", " | |00000| "},
    };
    for (const Case &c : cases) {
        // Each case overwrites the same newest record, so the checks see only that case's answer.
        ASSERT_TRUE(log->StoreGatewayAnswer(c.answer, "23", "131"));
        const QStringList r = records();
        ASSERT_EQ(r.size(), 2);
        // section from 11 keeps the last four of the fifteen fields, the answer columns.
        EXPECT_EQ(r[0].section(QLatin1Char('|'), 11), QStringLiteral("NULL|NULL|NULL|NULL"));  // the older one untouched
        EXPECT_EQ(r[1].section(QLatin1Char('|'), 11).toStdString(), c.stored.toStdString()) << c.answer.constData();
    }
    EXPECT_FALSE(log->StoreGatewayAnswer("1.0|1|", "99", "131"));  // no record, nothing written
}

TEST_P(TransactionLogTest, SettledIsTodaysNewestRecord)
{
    // Settlement is keyed on vehicle and sequence within today's records.
    log->AddLogRecord("23", kSwiped, "0", "0001.00", "131");
    EXPECT_FALSE(log->IsAlreadySettled("23", "131"));
    ASSERT_TRUE(log->MarkSettled("23", "131"));
    EXPECT_TRUE(log->IsAlreadySettled("23", "131"));
    EXPECT_FALSE(log->IsAlreadySettled("23", "132"));
    // Vehicle 24 has no record, so nothing is marked and the call reports false.
    EXPECT_FALSE(log->MarkSettled("24", "131"));
    clock.setNow(QDateTime(QDate(2024, 3, 16), QTime(8, 0)));
    // The 15th's record is settled, but on the 16th it no longer counts.
    EXPECT_FALSE(log->IsAlreadySettled("23", "131"));
    // The same sequence on the next day is a new transaction with its own record.
    log->AddLogRecord("23", kSwiped, "0", "0001.00", "131");
    log->MarkSettled("23", "131");
    EXPECT_TRUE(log->IsAlreadySettled("23", "131"));
    // Both days' records end up settled; marking the new one left the old mark in place.
    EXPECT_EQ(records().filter(QStringLiteral("|Yes|")).size(), 2);
}

TEST_P(TransactionLogTest, AnUnusableStoreFailsEachOperationWithOneLinePerEpisode)
{
    // The file holds garbage; the database server goes away under an open log.
    if (pg()) {
        // Opened while the server is up, so the failure comes from losing an open connection
        // rather than from a failed first open.
        ASSERT_TRUE(log->open());
        ASSERT_TRUE(testkit::TestPostgres::shared().stop()) << testkit::TestPostgres::shared().error().toStdString();
    } else {
        QFile garbage(path());
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        // 8192 bytes of one repeated value, so the file is not a database the log can open.
        garbage.write(QByteArray(8192, '\x5a'));
    }
    // Every operation answers false, so the two lookups report "not a duplicate" and "not settled"
    // when the store cannot be read.
    EXPECT_FALSE(log->IsDuplicateSwipe("23", kSwiped, "0001.00", "131"));
    EXPECT_FALSE(log->AddLogRecord("23", kSwiped, "0", "0001.00", "131"));
    EXPECT_FALSE(log->StoreGatewayAnswer("1.0|1|", "23", "131"));
    EXPECT_FALSE(log->IsAlreadySettled("23", "131"));
    EXPECT_FALSE(log->MarkSettled("23", "131"));
    EXPECT_FALSE(log->open());
    // Six failing calls give one line: a line is written when an episode starts, not per failure.
    ASSERT_EQ(lines.size(), 1);
    // The line names the store: the database name for PostgreSQL, the file name for SQLite.
    const QString where = pg() ? QStringLiteral("dbname=") + dbname() : QStringLiteral("Merchant_Transaction_Log.db");
    EXPECT_TRUE(lines[0].contains(where)) << lines[0].toStdString();
    if (pg()) {
        // The password must not appear in the line; asserting it is non-empty keeps the check from
        // passing trivially.
        const QByteArray password = PostgresTarget::parse(connection).password;
        ASSERT_FALSE(password.isEmpty());
        EXPECT_FALSE(lines[0].contains(QString::fromUtf8(password))) << lines[0].toStdString();
    }
    // The log stays marked failing until an operation succeeds.
    EXPECT_TRUE(log->failing());
    // Once the store is usable again the log says so and works.
    if (pg()) {
        ASSERT_TRUE(testkit::TestPostgres::shared().start()) << testkit::TestPostgres::shared().error().toStdString();
    } else {
        // With the garbage file gone the log can create a fresh one.
        ASSERT_TRUE(QFile::remove(path()));
    }
    // The first success ends the episode with a second line; the store then holds one row, since
    // the failed add wrote nothing.
    EXPECT_TRUE(log->AddLogRecord("23", kSwiped, "0", "0001.00", "131"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("works again")));
    EXPECT_EQ(records().size(), 1);
}

TEST_P(TransactionLogTest, AStoreOfANewerVersionIsLeftAlone)
{
    // Opening and closing creates the store at the log's current version before it is bumped.
    ASSERT_TRUE(log->open());
    log->close();
    if (pg()) {
        ASSERT_TRUE(testkit::TestPostgres::shared().exec(dbname(), QStringLiteral("UPDATE Log_Schema SET Version = 9")));
    } else {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bump"));
        db.setDatabaseName(path());
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = 9"));
        // db is reset before removeDatabase so no handle to the bump connection remains.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("bump"));
    }
    // open refuses the store and writes one line saying it is of a newer version.
    EXPECT_FALSE(log->open());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("newer version")));
}

// The card records go where [History] Server sends the history, not to the file.
TEST(TransactionLogSetting, FollowsTheHistoryServer)
{
    testkit::TestPostgres &cluster = testkit::TestPostgres::shared();
    ASSERT_TRUE(cluster.ok()) << cluster.error().toStdString();
    const QString connection = cluster.createDatabase();
    ASSERT_FALSE(connection.isEmpty()) << cluster.error().toStdString();
    // TempXdg gives the core its own data directories, so the file check below looks at an empty
    // location.
    testkit::TempXdg xdg;
    HeadlessPrompts prompts{false};
    ServerCore core{xdg.paths(), prompts};
    core.store.load();
    // The History/Server secret is set before OpenTransactionLog, so the log opens on that server.
    core.store.setSecret(QStringLiteral("History"), QStringLiteral("Server"), connection.toLatin1());
    PaymentService &payments = *core.subsystems().payments;
    payments.OpenTransactionLog();
    ASSERT_TRUE(payments.transactionLog().AddLogRecord("23", kSwiped, "0", "0001.00", "131"));
    // No card log file was created in the data directory.
    EXPECT_FALSE(QFile::exists(xdg.paths().dataFile(QStringLiteral("Merchant_Transaction_Log.db"))));
    int stored = -1;
    {
        QSqlDatabase db = PostgresTarget::parse(connection).addDatabase(QStringLiteral("peek"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // Counts the row through a separate connection rather than through the log.
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM Log WHERE Vehicle = '23'")) && q.next());
        stored = q.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
    EXPECT_EQ(stored, 1);
}

// Each TEST_P runs twice, with names ending in SQLite and PostgreSQL.
INSTANTIATE_TEST_SUITE_P(TransactionLog, TransactionLogTest, ::testing::Values(Store::SQLite, Store::PostgreSQL),
                         [](const ::testing::TestParamInfo<Store> &i) {
                             return i.param == Store::SQLite ? std::string("SQLite") : std::string("PostgreSQL");
                         });

}  // namespace
