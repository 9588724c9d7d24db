// One card text from a vehicle's terminal, and the same bytes read as a gateway answer:
// the fixed-position fields, the track's card number and expiry, the gateway body and the
// reply message for the radio.
#include "FuzzKit.h"
#include "core/Settings.h"
#include "payments/CardFields.h"
#include "payments/GatewayBodies.h"
#include "payments/ResultQueue.h"
#include "payments/ScrambleTable.h"

namespace {

// The swipe seed puts the fields where the parser looks for them: a track padded to 79 bytes, one
// space, then a reference padded to 16 bytes, so its checks of track and reference length are
// exercised at their limits.
QList<QByteArray> Seeds()
{
    const QByteArray swipe = QByteArray("%B4111111111111111^DOE/JOHN^2512101?7").leftJustified(79, ' ') + ' '
                             + QByteArray("INV-7").leftJustified(16, ' ') + "001234AB";
    return {
        swipe,
        QByteArray("%M5500000000000004^  2611").leftJustified(96, ' ') + "000500a",
        "AB^AUTH01^0000077",
        "1.0|1|1|This transaction has been approved.|AUTH01|P||0000077|",
        "1.0,1,1,ok,A,,,7,",
        "^^^^^^^^^^",
        "%B^^",
        "%M^",
        QByteArray(255, '\xff'),
        QByteArray(),
    };
}

// An empty text passes, so an empty sequence is accepted and its toInt() gives 0.
bool Digits(const QByteArray &t)
{
    for (char c : t)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace

FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = fuzzkit::Bytes(data, size);
    // Descrambling handles at most the first 110 bytes, and applying it twice must give those
    // bytes back unchanged.
    const ScrambleTable table = DefaultScrambleTable();
    const QByteArray plain = DescrambleCardData(text, table);
    FUZZ_CHECK(plain.size() == qMin<qsizetype>(text.size(), 110), text);
    FUZZ_CHECK(DescrambleCardData(plain, table) == text.left(110), text);

    const SwipeData swipe = ParseSwipe(plain);
    FUZZ_CHECK(swipe.track.size() <= 79 && !swipe.reference.isEmpty() && swipe.reference.size() <= 16, text);
    // An amount has two digits after a point, e.g. "5.00" (size 4, '.' at index 1) up to "9999.99"
    // (size 7).
    FUZZ_CHECK(swipe.amount.isEmpty() || (swipe.amount.size() >= 3 && swipe.amount.size() <= 7
                                          && swipe.amount[swipe.amount.size() - 3] == '.'), text);
    FUZZ_CHECK(Digits(swipe.sequence) && swipe.sequence.size() <= 3 && swipe.sequence.toInt() <= 510, text);

    const TrackCard card = CardOfTrack(swipe.track);
    FUZZ_CHECK(!card.number.contains('^') && card.expiry.size() <= 4, text);
    const QByteArray masked = MaskedCardNumber(card.number);
    // However short the card number, the masked form begins with twelve 'x' and is at most 16
    // bytes long.
    FUZZ_CHECK(masked.startsWith(QByteArray(12, 'x')) && masked.size() <= 16, text);
    // Whatever the card holds, the body keeps its eighteen fields.
    const QByteArray body = AuthorisationBody(GatewaySettings{}, "AUTH_ONLY", swipe.track, swipe.reference, swipe.amount,
                                              swipe.sequence, "23");
    // Eighteen name=value pairs joined by '&' give 17 separators and 18 '='.
    FUZZ_CHECK(body.count('&') == 17 && body.count('=') == 18, text);

    for (int n = 1; n <= 10; ++n)
        FUZZ_CHECK(!DelimitedField(text, n, '|').contains('|'), text);
    // A fixed time keeps each reply the same for the same input.
    const QDateTime at(QDate(2024, 3, 15), QTime(15, 45));
    const QByteArray reply = BuildResultReply(text + '|', "23", swipe.sequence, swipe.reference, "A", at);
    // Byte 6 holds the count of bytes after the first seven: a 20-byte reply carries 13 there.
    FUZZ_CHECK(reply.size() >= 7 && quint8(reply[6]) == reply.size() - 7, text);
    return 0;
}
