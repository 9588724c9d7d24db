// The history kept in either store, the SQLite file or a PostgreSQL database, under the
// same rules: each case below runs against both.
#include "core/OperatorPrompts.h"
#include "history/HistoryDatabase.h"
#include "server/ServerCore.h"
#include "server/Subsystems.h"
#include "tests/kit/HistoryFiles.h"
#include "tests/kit/TestKit.h"
#include "tests/kit/TestPostgres.h"
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <gtest/gtest.h>

using namespace testkit;

namespace {

QDateTime At(int y, int m, int d, int hh = 10, int mm = 20)
{
    return QDateTime(QDate(y, m, d), QTime(hh, mm, 0));
}

enum class Store { SQLite, PostgreSQL };

class HistoryStoresTest : public ::testing::TestWithParam<Store> {
protected:
    bool pg() const { return GetParam() == Store::PostgreSQL; }

    void SetUp() override
    {
        if (!pg())
            return;
        TestPostgres &cluster = TestPostgres::shared();
        ASSERT_TRUE(cluster.ok()) << cluster.error().toStdString();
        connection_ = cluster.createDatabase();
        ASSERT_FALSE(connection_.isEmpty()) << cluster.error().toStdString();
    }
    void TearDown() override
    {
        cores_.clear();
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    }

    // A server core as startup leaves it, up to the history steps; a second one on the
    // same store stands for a standby server.
    ServerCore &start(const QDateTime &now)
    {
        auto core = std::make_unique<ServerCore>(xdg_.paths(), prompts_);
        core->clock.freezeAt(now);
        core->store.load();
        if (pg())
            core->store.setSecret(QStringLiteral("History"), QStringLiteral("Server"), connection_.toLatin1());
        core->subsystems().history->CheckHistoryPointerDate();
        core->subsystems().history->code4initVB();
        cores_.push_back(std::move(core));
        return *cores_.back();
    }
    HistoryDatabase &history(size_t i = 0) { return *cores_.at(i)->subsystems().history; }
    QString file() const { return xdg_.paths().dataFile(QStringLiteral("history.db")); }
    QList<StoredRecord> stored() const { return pg() ? ReadPostgresHistory(connection_) : ReadHistoryRecords(file()); }
    QStringList errorLines(size_t i = 0) const
    {
        QStringList out;
        for (const QString &l : cores_.at(i)->errorLog.windowList().lines())
            out << l;
        return out;
    }

    // The store stops taking records: the database server stops, or another program
    // holds the write lock of the file.
    void takeAway()
    {
        if (pg()) {
            ASSERT_TRUE(TestPostgres::shared().stop()) << TestPostgres::shared().error().toStdString();
            return;
        }
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        locker.setDatabaseName(file());
        ASSERT_TRUE(locker.open());
        ASSERT_TRUE(QSqlQuery(locker).exec(QStringLiteral("BEGIN IMMEDIATE")));
    }
    void giveBack()
    {
        if (pg()) {
            ASSERT_TRUE(TestPostgres::shared().start()) << TestPostgres::shared().error().toStdString();
            return;
        }
        QSqlDatabase locker = QSqlDatabase::database(QStringLiteral("locker"), false);
        ASSERT_TRUE(QSqlQuery(locker).exec(QStringLiteral("ROLLBACK")));
        locker.close();
    }

    TempXdg xdg_;
    HeadlessPrompts prompts_{false};
    QString connection_;
    std::vector<std::unique_ptr<ServerCore>> cores_;
};

QByteArray EveryByte()
{
    QByteArray b = "  ";  // blanks at the edges are data
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    return b + "  ";
}

}  // namespace

TEST_P(HistoryStoresTest, StoresEveryByteAndFindsRecordsByPointer)
{
    start(At(2024, 12, 15));
    // More than one insert statement's worth, and a remainder, in one burst.
    QList<QByteArray> payloads{"a\n\r", EveryByte(), QByteArray()};
    for (int i = 0; i < 120; ++i)
        payloads << "R" + QByteArray::number(i);
    for (const QByteArray &p : payloads)
        history().AddHistoryRecord(p);
    HistoryTable *t = history().table();
    ASSERT_NE(t, nullptr);

    const QList<StoredRecord> rows = stored();
    ASSERT_EQ(rows.size(), payloads.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].pointer, "20241215" + QByteArray::number(i + 1).rightJustified(6, '0'));
        EXPECT_EQ(rows[i].data, payloads[i]) << i;
        EXPECT_EQ(rows[i].date, QByteArray("12/15/2024"));
        EXPECT_EQ(rows[i].time, QByteArray("10:20:00"));
    }
    // What a replay asks of the store.
    EXPECT_EQ(t->highestPointer(), 20241215000123);
    EXPECT_EQ(t->findPointer("20241215000002"), rows[1].recNo);
    EXPECT_EQ(t->firstAbove("20241215000002"), rows[2].recNo);
    EXPECT_EQ(t->firstAbove("20241215000123"), std::nullopt);
    EXPECT_EQ(t->count(rows[0].recNo, rows[2].recNo), 2);
    const QList<HistoryRow> page = t->page(rows[0].recNo, rows.last().recNo, 2);
    ASSERT_EQ(page.size(), 2);
    EXPECT_EQ(page[0].data, EveryByte());
    EXPECT_EQ(page[0].pointer, QByteArray("20241215000002"));
    EXPECT_EQ(page[1].data, QByteArray(""));
    EXPECT_EQ(t->schemaVersion(), HistoryTable::SchemaVersion);
}

TEST_P(HistoryStoresTest, AStandbyOnTheSameStoreContinuesAboveEveryReservedPointer)
{
    start(At(2024, 12, 15));
    history(0).AddHistoryRecord("first\n\r");
    history(0).AddHistoryRecord("second\n\r");
    ASSERT_NE(history(0).table(), nullptr);
    const qint64 reservedByFirst = history(0).reservedPointer();
    ASSERT_GE(reservedByFirst, 20241215000002);

    // The first server never ends cleanly: its reservation stays in the store.
    start(At(2024, 12, 15));
    history(1).AddHistoryRecord("standby\n\r");
    ASSERT_NE(history(1).table(), nullptr);
    const QList<StoredRecord> rows = stored();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2].pointer.toLongLong(), reservedByFirst + 1);
    EXPECT_GT(rows[2].recNo, rows[1].recNo);
}

TEST_P(HistoryStoresTest, ArchiveAndPurgeDeleteWhatTheyShould)
{
    ServerCore &core = start(At(2024, 2, 14));
    for (const QDate &d : {QDate(2024, 2, 14), QDate(2024, 2, 15), QDate(2024, 2, 16), QDate(2024, 3, 15)}) {
        core.clock.freezeAt(QDateTime(d, QTime(9, 0)));
        history().AddHistoryRecord("on " + d.toString(Qt::ISODate).toLatin1());
        ASSERT_NE(history().table(), nullptr);
    }
    core.clock.freezeAt(At(2024, 3, 15, 3, 1));
    QCoro::waitFor(history().ArchiveHistory());
    QList<QByteArray> dates;
    for (const StoredRecord &r : stored())
        dates << r.date;
    EXPECT_EQ(dates, (QList<QByteArray>{"02/16/2024", "03/15/2024"}));

    // Blank pointers go only when the very first record has one.
    HistoryTable *t = history().table();
    ASSERT_TRUE(t->append("", "blank", "03/16/2024", "03:02:00"));
    ASSERT_TRUE(t->append("20240316000001", "kept", "03/16/2024", "03:02:00"));
    QCoro::waitFor(history().PurgeBlankHistory());
    EXPECT_EQ(stored().size(), 4);
    ASSERT_EQ(t->deleteDatedUpTo(0, t->lastRecNo(), QStringLiteral("20240315")), 2);
    QCoro::waitFor(history().PurgeBlankHistory());
    const QList<StoredRecord> left = stored();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].data, QByteArray("kept"));
}

TEST_P(HistoryStoresTest, RecordsWaitWhileTheStoreIsAwayAndNoneIsLostOrReordered)
{
    start(At(2024, 12, 15));
    // Traffic all along: a report every few milliseconds, as a busy site sends them.
    int sent = 0;
    QTimer traffic;
    QObject::connect(&traffic, &QTimer::timeout, [&] { history().AddHistoryRecord("R" + QByteArray::number(++sent)); });
    traffic.start(2);
    ASSERT_TRUE(WaitFor([&] { return stored().size() >= 50; }, 10000));

    takeAway();
    const int sentWhenAway = sent;
    // Records pile up in memory while the store is away; the error line comes once.
    ASSERT_TRUE(WaitFor([&] { return sent > sentWhenAway + 300 && history().pendingCount() > 100; }, 20000));
    Pump(1500);  // a retry or two fails meanwhile
    giveBack();
    ASSERT_TRUE(WaitFor([&] { return history().pendingCount() == 0 && sent > sentWhenAway + 1000; }, 20000));
    traffic.stop();
    ASSERT_NE(history().table(), nullptr);

    const QList<StoredRecord> rows = stored();
    ASSERT_EQ(rows.size(), sent);
    for (int i = 0; i < sent; ++i) {
        ASSERT_EQ(rows[i].data, "R" + QByteArray::number(i + 1)) << i;
        ASSERT_EQ(rows[i].pointer, "20241215" + QByteArray::number(i + 1).rightJustified(6, '0')) << i;
    }
    // The outage's own two lines; a reservation block that ran out meanwhile has its own
    // pair (reserved in the settings file, and back in the store).
    const QStringList lines = errorLines();
    QStringList outage = lines.filter(QStringLiteral("History: "));
    outage.removeIf([](const QString &l) { return l.contains(QLatin1String("History: pointers reserved in the")); });
    EXPECT_EQ(outage.size(), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("History: writing again after a failed write")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("kit-Super-pw")).size(), 0) << "the password reached an error line";
}

INSTANTIATE_TEST_SUITE_P(Both, HistoryStoresTest, ::testing::Values(Store::SQLite, Store::PostgreSQL),
                         [](const ::testing::TestParamInfo<Store> &i) {
                             return i.param == Store::SQLite ? std::string("SQLite") : std::string("PostgreSQL");
                         });
