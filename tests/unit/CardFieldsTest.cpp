// The pure pieces of a card payment: fields, sequences, display texts, the gateway's
// form bodies, the reply message and the scramble table setting.
#include "core/Settings.h"
#include "payments/CardFields.h"
#include "payments/GatewayBodies.h"
#include "payments/ResponseText.h"
#include "payments/ResultQueue.h"
#include "payments/ScrambleTable.h"
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

// Field n is the text between the (n-1)th and nth delimiter, so a field counts only once its
// closing delimiter is there. An n of zero, below zero or past the last closed field gives an
// empty field, and so does empty text.
TEST(CardFields, DelimitedFieldNeedsTheClosingDelimiter)
{
    struct Case { QByteArray text; int n; QByteArray field; };
    const Case cases[] = {
        {"a^b^c^", 1, "a"},
        {"a^b^c^", 3, "c"},
        {"a^b^c", 3, ""},   // the last field is not closed
        {"a^b^c", 2, "b"},
        {"^^x^", 2, ""},
        {"^^x^", 3, "x"},
        {"", 1, ""},
        {"a^", 0, ""},
        {"a^", -1, ""},
        {"a^", 9, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DelimitedField(c.text, c.n, '^'), c.field) << c.text.constData() << " #" << c.n;
}

// The sequence is the decimal sum of the first two bytes read as unsigned values: "AB" gives 65 +
// 66 = 131, two 0xFF bytes give 510, and a leading zero byte adds nothing. Later bytes never
// count, and fewer than two bytes give an empty sequence.
TEST(CardFields, SequenceIsTheSumOfTwoCodes)
{
    struct Case { QByteArray chars; QByteArray sequence; };
    const Case cases[] = {
        {QByteArray("\0A", 2), "65"},
        {"AB", "131"},
        {"BA", "131"},
        {"\xFF\xFF", "510"},
        {"ABC", "131"},  // only the first two count
        {"A", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SequenceOf(c.chars), c.sequence) << c.chars.toHex().constData();
}

// A swipe text laid out at its fixed positions.
QByteArray SwipeText(const QByteArray &track, const QByteArray &reference, const QByteArray &cents,
                     const QByteArray &seq)
{
    // The layout is 104 bytes: the track padded to 79, one space, the reference padded to 16, six
    // cent digits, then two sequence bytes. So the cents start at offset 96 and the sequence at
    // 102.
    return track.leftJustified(79, ' ') + ' ' + reference.leftJustified(16, ' ') + cents + seq;
}

// ParseSwipe trims the track and the reference and turns a blank reference into "0". It puts a
// point before the last two cent digits, so "001234" becomes "0012.34", and it sums the two
// sequence bytes, so "a" and a zero byte give 97.
TEST(CardFields, SwipeFieldsComeFromTheirPositions)
{
    struct Case { QByteArray text; SwipeData want; };
    const Case cases[] = {
        {SwipeText("  %B4111111111111111^DOE/J^2512101?7 ", "INV-7", "001234", "AB"),
         {"%B4111111111111111^DOE/J^2512101?7", "INV-7", "0012.34", "131"}},
        {SwipeText("%M5500000000000004^  2611", "                ", "000500", QByteArray("a\0", 2)),
         {"%M5500000000000004^  2611", "0", "0005.00", "97"}},
        // A short text gives what it holds; the rest is empty.
        {QByteArray(79, ' ') + ' ' + QByteArray(16, ' ') + "7", {"", "0", "", ""}},
        {QByteArray(), {"", "0", "", ""}},
    };
    for (const Case &c : cases) {
        const SwipeData d = ParseSwipe(c.text);
        EXPECT_EQ(d.track, c.want.track);
        EXPECT_EQ(d.reference, c.want.reference);
        EXPECT_EQ(d.amount, c.want.amount);
        EXPECT_EQ(d.sequence, c.want.sequence);
    }
}

// A "%B" track gives the number up to the first caret and the expiry from the four characters
// after the second caret; a "%M" track is keyed, and its expiry follows the caret's padding. The
// mask is twelve x's plus the last four digits, or the whole number when it is shorter, so "123"
// stays visible.
TEST(CardFields, TrackGivesNumberAndExpiryByItsFormat)
{
    struct Case { QByteArray track; bool keyed; QByteArray number, expiry, masked; };
    const Case cases[] = {
        {"%B4111111111111111^DOE/JOHN^2512101?7", false, "4111111111111111", "2512", "xxxxxxxxxxxx1111"},
        {"%M5500000000000004^  2611", true, "5500000000000004", "2611", "xxxxxxxxxxxx0004"},
        {"%B123^NAME", false, "123", "", "xxxxxxxxxxxx123"},
        {"%B4111", false, "", "", "xxxxxxxxxxxx"},
        {"", false, "", "", "xxxxxxxxxxxx"},
    };
    for (const Case &c : cases) {
        const TrackCard t = CardOfTrack(c.track);
        EXPECT_EQ(t.keyed, c.keyed) << c.track.constData();
        EXPECT_EQ(t.number, c.number) << c.track.constData();
        EXPECT_EQ(t.expiry, c.expiry) << c.track.constData();
        EXPECT_EQ(MaskedCardNumber(t.number), c.masked) << c.track.constData();
    }
}

// Scrambling here is a byte-by-byte XOR with the table, so applying the same table restores the
// 104-byte text. Input past the table's 110 entries is dropped, which is why 200 bytes come back
// as 110.
TEST(CardFields, DescramblingUndoesTheTableAndStopsAtItsEnd)
{
    const ScrambleTable table = DefaultScrambleTable();
    QByteArray plain = SwipeText("%B4111111111111111^DOE/J^2512101?7", "1", "001234", "AB");
    QByteArray scrambled = plain;
    for (int i = 0; i < scrambled.size(); ++i)
        scrambled[i] = char(quint8(scrambled[i]) ^ table[size_t(i)]);
    EXPECT_NE(scrambled, plain);
    EXPECT_EQ(DescrambleCardData(scrambled, table), plain);
    EXPECT_EQ(DescrambleCardData(QByteArray(200, 'x'), table).size(), 110);
    for (quint8 v : table)
        EXPECT_NE(v, 0);  // no character crosses the radio unchanged
}

// Each pair of neighbouring codes pins a range edge: 0 and below, and above 1000, read Fatal
// Error; 19 to 26 and 120 to 121 ask for a retry; 128 to 140 cannot process. Codes 2 to 4 and 141
// to 165 both read Declined, but with the padding on opposite sides.
TEST(CardFields, ResponseDisplayTextAtEveryRangeEdge)
{
    struct Case { qint64 code; const char *text; };
    const Case cases[] = {
        {-1, " * Fatal Error *"}, {0, " * Fatal Error *"}, {1, " ** Approved ** "}, {2, " ** Declined ** "},
        {4, " ** Declined ** "}, {5, " Invalid Amount!"}, {6, "Invalid Card Num"}, {7, "Exp. Date Inval!"},
        {8, "   Expired Card!"}, {9, "Unknown Error 10"}, {10, "Unknown Error 10"}, {11, "Duplicate Trans."},
        {12, "Missing AuthCode"}, {13, "Inval Merch. ID!"}, {14, "Unknown Error 14"}, {15, "Trans. Id Inval!"},
        {16, "Trans. Not Found"}, {17, "CC Not Supported"}, {18, "Unknown Error 18"}, {19, "Please Try Again"},
        {26, "Please Try Again"}, {27, "Unknown Error 27"}, {28, "Call Provider 28"}, {29, "Unknown Error 29"},
        {30, "   Unknown Error"}, {36, "   Unknown Error"}, {37, "Invalid Card Num"}, {38, "   Unknown Error"},
        {86, "   Unknown Error"}, {87, "MarketType Error"}, {88, " Invalid Track 1"}, {89, " Invalid Track 2"},
        {90, "   Unknown Error"}, {102, "   Unknown Error"}, {103, "   Can't Process"}, {104, "   Unknown Error"},
        {119, "   Unknown Error"}, {120, "Please Try Again"}, {121, "Please Try Again"}, {122, " * Fatal Error *"},
        {123, "   Unknown Error"}, {127, "   Unknown Error"}, {128, "Cannot Process  "}, {140, "Cannot Process  "},
        {141, "  ** Declined **"}, {165, "  ** Declined **"}, {166, "   Unknown Error"}, {1000, "   Unknown Error"},
        {1001, " * Fatal Error *"},
    };
    for (const Case &c : cases) {
        const QByteArray t = ResponseDisplayText(c.code);
        EXPECT_EQ(t, QByteArray(c.text)) << c.code;
        EXPECT_EQ(t.size(), 16) << c.code;
    }
}

// The fields of a form body, decoded, in order.
QList<std::pair<QString, QString>> Fields(const QByteArray &body)
{
    QList<std::pair<QString, QString>> out;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        QByteArray value = pair.mid(eq + 1);
        // '+' becomes a space before percent decoding, so an encoded plus survives while a literal
        // one reads as a space.
        value.replace('+', ' ');
        out.append({QString::fromLatin1(pair.left(eq)), QString::fromLatin1(QByteArray::fromPercentEncoding(value))});
    }
    return out;
}

// The login and key hold '&' and '=', so the body tests show these are escaped rather than
// splitting a field.
GatewaySettings Merchant()
{
    GatewaySettings g;
    g.xLogin = QStringLiteral("login&1");
    g.xTranKey = "key=2";
    g.xTestRequest = QStringLiteral("Y");
    return g;
}

// A swiped "%B" card sends its track without the leading '%' and without anything from '?' on, and
// it leaves number and expiry empty. A keyed "%M" card leaves the track empty and sends number and
// expiry. The last argument ends up in "Vehicle ID = 23".
TEST(GatewayBodies, AuthorisationFieldsInOrderForSwipedAndKeyedCards)
{
    using F = QList<std::pair<QString, QString>>;
    auto head = [](const QString &amount) {
        return F{{"x_login", "login&1"}, {"x_tran_key", "key=2"}, {"x_cpversion", "1.0"}, {"x_market_type", "2"},
                 {"x_device_type", "7"}, {"x_test_request", "Y"}, {"x_response_format", "1"}, {"x_delim_char", "|"},
                 {"x_amount", amount}, {"x_currency_code", "USD"}, {"x_type", "AUTH_ONLY"}};
    };
    struct Case { QByteArray track; QByteArray reference; F tail; };
    const Case cases[] = {
        {"%B4111111111111111^DOE/J^2512101?7", "A&B=C 1",
         {{"x_track1", "B4111111111111111^DOE/J^2512101"}, {"x_card_num", ""}, {"x_exp_date", ""}}},
        {"%M5500000000000004^  2611", "0",
         {{"x_track1", ""}, {"x_card_num", "5500000000000004"}, {"x_exp_date", "2611"}}},
    };
    for (const Case &c : cases) {
        const QByteArray body = AuthorisationBody(Merchant(), "AUTH_ONLY", c.track, c.reference, "0012.34", "131", "23");
        F want = head("0012.34") + c.tail;
        want += F{{"x_method", "CC"}, {"x_user_ref", "131"}, {"x_invoice_num", QString::fromLatin1(c.reference)},
                  {"x_description", "Vehicle ID = 23"}};
        EXPECT_EQ(Fields(body), want) << body.constData();
        EXPECT_EQ(body.count('&'), 17);  // "&" and "=" inside values stay escaped
    }
}

// A capture names the earlier transaction by its id and authorisation code and carries no card
// data. The arguments pass the sequence before the code and the id.
TEST(GatewayBodies, CaptureCarriesNoAmount)
{
    const QByteArray body = CaptureBody(Merchant(), "PRIOR_AUTH_CAPTURE", "131", "AUTH01", "0000777");
    const QList<std::pair<QString, QString>> want = {
        {"x_login", "login&1"}, {"x_tran_key", "key=2"}, {"x_cpversion", "1.0"}, {"x_market_type", "2"},
        {"x_device_type", "7"}, {"x_test_request", "Y"}, {"x_response_format", "1"}, {"x_delim_char", "|"},
        {"x_ref_trans_id", "0000777"}, {"x_auth_code", "AUTH01"}, {"x_type", "PRIOR_AUTH_CAPTURE"},
        {"x_user_ref", "131"}};
    EXPECT_EQ(Fields(body), want);
}

// The text is answer field 2, the display text for the numeric reason in field 3 (or field 4 when
// that is not a number), the reference, date, 12-hour time, field 5, field 8 padded to five
// digits, and the sequence as one byte. That byte reads "a" for 97 and 0x83 for 131, and 300 gives
// nothing. The vehicle number takes header bytes 2 and 3, so 23 becomes 0017.
TEST(ResultReply, HeaderBytesAndTextFields)
{
    const QDateTime at(QDate(2024, 3, 15), QTime(15, 45));
    struct Case { QByteArray answer, vehicle, sequence, reference, console; QByteArray header; QByteArray text; };
    const QByteArray approved = "1.0|1|1|This transaction has been approved.|AUTH01|P||77|";
    const Case cases[] = {
        {approved, "23", "97", "INV-7", "A", QByteArray::fromHex("018A0017E000"),
         "1^ ** Approved ** ^INV-7^03/15/24^03:45 PM^AUTH01^00077^a"},
        {approved, "300", "300", "0", "0", QByteArray::fromHex("0180012CE000"),
         "1^ ** Approved ** ^0^03/15/24^03:45 PM^AUTH01^00077^"},
        // A reason that is not a number shows the gateway's own text.
        {"1.0|3|x|Gateway down|||||", "1", "131", "0", "1", QByteArray::fromHex("01810001E000"),
         "3^Gateway down^0^03/15/24^03:45 PM^^00000^\x83"},
        // Another delimiter: everything is field 1, so the fields are empty.
        {"1.0,1,1,ok,A,,,7,|", "65535", "65", "0", "F", QByteArray::fromHex("018FFFFFE000"),
         "^^0^03/15/24^03:45 PM^^00000^A"},
    };
    for (const Case &c : cases) {
        const QByteArray m = BuildResultReply(c.answer, c.vehicle, c.sequence, c.reference, c.console, at);
        EXPECT_EQ(m.left(6).toHex(), c.header.toHex()) << c.text.constData();
        EXPECT_EQ(m.mid(7), c.text);
        EXPECT_EQ(quint8(m[6]), m.size() - 7);
    }
    // Worked length: "1^", 16 display characters, "^0^", "03/15/24^", "03:45 PM^", 33 A's,
    // "^00001^" and "a" make 80 text bytes, 87 in all.
    const QByteArray eighty = BuildResultReply("1.0|1|1|x|" + QByteArray(33, 'A') + "|||1|", "23", "97",
                                               "0", "0", at);
    EXPECT_EQ(quint8(eighty[6]), 80);
    EXPECT_EQ(eighty.size(), 87);
    // A malformed answer never makes the length byte lie.
    const QByteArray huge = BuildResultReply("1.0|1|1|x|" + QByteArray(600, 'A') + "|||1|", "23", "97", "0", "0", at);
    // The text is cut at 255 bytes so its length fits the single length byte.
    EXPECT_EQ(quint8(huge[6]), 255);
    EXPECT_EQ(huge.size(), 7 + 255);
}

// The setting is two hex digits for each of the 110 entries. Parsing accepts lower case and spaces
// or commas between pairs, and it rejects 109 or 111 entries, a non-hex digit and empty text.
TEST(ScrambleTableSetting, ValuesAsHexadecimalDigits)
{
    const QString plain = ScrambleTableText(DefaultScrambleTable());
    EXPECT_EQ(plain.size(), 220);
    QString spaced, commas;
    for (int i = 0; i < 220; i += 2) {
        spaced += plain.mid(i, 2).toLower() + QLatin1Char(' ');
        commas += plain.mid(i, 2) + QStringLiteral(", ");
    }
    for (const QString &text : {plain, spaced, commas}) {
        const auto t = ParseScrambleTable(text);
        ASSERT_TRUE(t.has_value()) << text.toStdString();
        EXPECT_EQ(*t, DefaultScrambleTable());
    }
    for (const QString &bad : {plain.left(218), plain + QStringLiteral("00"), plain.left(218) + QStringLiteral("0G"),
                               QString()})
        EXPECT_FALSE(ParseScrambleTable(bad).has_value()) << bad.toStdString();
}

}  // namespace
