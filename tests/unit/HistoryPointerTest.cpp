// Pointer arithmetic, date keys and the nightly archive cutoff.
#include "history/HistoryPointer.h"
#include <gtest/gtest.h>

namespace hp = historypointer;

TEST(HistoryPointer, NextAddsOneAcrossTheWholeNumber)
{
    const QByteArray fallback = "20300101000001";
    struct Case { const char *now, *next; } cases[] = {
        {"20241215000001", "20241215000002"},
        {"20241215000009", "20241215000010"},
        {"20241215099999", "20241215100000"},
        {"20241215999999", "20241216000000"},  // the sequence carries into the date digits
        {"20241231999999", "20241232000000"},  // a plain number, not a calendar
        {"00000000000000", "00000000000001"},
        // Not 14 digits: nothing to count on, the fallback stands in.
        {"2024121500001", "20300101000001"},
        {"202412150000012", "20300101000001"},
        {"2024121500000x", "20300101000001"},
        {" 20241215000001", "20300101000001"},
        {"", "20300101000001"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hp::Next(c.now, fallback), QByteArray(c.next)) << c.now;
}

TEST(HistoryPointer, FirstOfDayAndText)
{
    EXPECT_EQ(hp::FirstOfDay(QDate(2024, 12, 15)), QByteArray("20241215000001"));
    EXPECT_EQ(hp::FirstOfDay(QDate(2025, 1, 2)), QByteArray("20250102000001"));
    EXPECT_EQ(hp::Text(42), QByteArray("00000000000042"));
    EXPECT_EQ(hp::Value("20241215000041"), 20241215000041LL);
    EXPECT_EQ(hp::Value("2024121500004"), -1);
}

TEST(HistoryPointer, DateKeyIsYearMonthDayOfTwoDigits)
{
    EXPECT_EQ(HistoryDateKey(QStringLiteral("12/15/2024")), QStringLiteral("241215"));
    EXPECT_EQ(HistoryDateKey(QStringLiteral("01/02/2003")), QStringLiteral("030102"));
    EXPECT_EQ(HistoryDateKey(QString()), QString());
}

TEST(HistoryArchiveCutoff, TableOfDays)
{
    struct Case { QDate today, cutoff; } cases[] = {
        {{2024, 3, 15}, {2024, 2, 15}},
        {{2024, 3, 31}, {2024, 2, 1}},    // the 31st becomes the 1st
        {{2025, 1, 1}, {2024, 12, 1}},    // January reaches back into last year
        {{2025, 1, 31}, {2024, 12, 1}},
        {{2024, 12, 31}, {2024, 11, 1}},
        {{2024, 5, 30}, {2024, 4, 30}},
        {{2024, 3, 1}, {2024, 2, 1}},
        // Days February lacks: the last day of February, never a day of March.
        {{2023, 3, 29}, {2023, 2, 28}},
        {{2023, 3, 30}, {2023, 2, 28}},
        {{2024, 3, 29}, {2024, 2, 29}},   // leap year: the day exists
        {{2024, 3, 30}, {2024, 2, 29}},
        {{2100, 3, 29}, {2100, 2, 28}},   // not a leap year
    };
    for (const Case &c : cases)
        EXPECT_EQ(ArchiveCutoff(c.today), c.cutoff) << c.today.toString(Qt::ISODate).toStdString();
}

TEST(HistoryArchiveCutoff, EveryDayGivesARealDateOfThePreviousMonth)
{
    for (QDate d(2023, 1, 1); d <= QDate(2025, 12, 31); d = d.addDays(1)) {
        const QDate c = ArchiveCutoff(d);
        ASSERT_TRUE(c.isValid()) << d.toString(Qt::ISODate).toStdString();
        const QDate firstOfMonth(d.year(), d.month(), 1);
        EXPECT_LT(c, firstOfMonth) << d.toString(Qt::ISODate).toStdString();
        EXPECT_GE(c, firstOfMonth.addMonths(-1)) << d.toString(Qt::ISODate).toStdString();
    }
}
