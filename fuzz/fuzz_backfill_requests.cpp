// One arrival on a back-fill connection: "?P..." asks for the newest pointer, "?D,from,..."
// for the records after a pointer; the pointer text then goes through the pointer rules.
#include "FuzzKit.h"
#include "history/BackfillRequest.h"
#include "history/HistoryPointer.h"

namespace {

// Cover both request kinds, empty and non-digit pointers, missing commas, wrong case, a leading
// space and the largest and smallest 14-digit pointers.
QList<QByteArray> Seeds()
{
    return {
        "?P",
        "?P anything\r\n",
        "?D,20241215000041,",
        "?D,20241215000041,trailing,more",
        "?Dxyz,123,",
        "?D,abc,",
        "?D",
        "?D,,",
        "?D,20241215000041",
        QByteArray("?D,\x00\xff,", 6),
        "?d,1,",
        " ?P",
        "?D,99999999999999,",
        "?D,00000000000000,",
    };
}

// True only for a non-empty text of ASCII digits.
bool AllDigits(const QByteArray &text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return !text.isEmpty();
}

}  // namespace

FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray arrived = fuzzkit::Bytes(data, size);
    const BackfillRequest r = ParseBackfillRequest(arrived);
    using K = BackfillRequest::Kind;
    // The kind depends only on the first two bytes, compared case-sensitively, so "?d" and " ?P"
    // are ignored.
    const K expected = arrived.startsWith("?P") ? K::PointerQuery : arrived.startsWith("?D") ? K::DataRequest : K::Ignored;
    FUZZ_CHECK(r.kind == expected, arrived);
    if (r.kind != K::DataRequest) {
        // Only a data request may carry a pointer.
        FUZZ_CHECK(r.fromPointer.isEmpty(), arrived);
        return 0;
    }
    FUZZ_CHECK(!r.fromPointer.isEmpty() && !r.fromPointer.contains(','), arrived);
    // The from-pointer is the text between the first two commas, kept to its first
    // kFromPointerLimit characters.
    FUZZ_CHECK(r.fromPointer.size() <= kFromPointerLimit, arrived);
    // For any pointer other than kWholeHistoryPointer, the text between the first two commas must
    // exist, be non-empty and, cut to kFromPointerLimit, equal the pointer.
    if (r.fromPointer != kWholeHistoryPointer) {
        const qsizetype first = arrived.indexOf(',');
        const qsizetype second = arrived.indexOf(',', first + 1);
        FUZZ_CHECK(first >= 0 && second > first + 1, arrived);
        FUZZ_CHECK(arrived.mid(first + 1, second - first - 1).left(kFromPointerLimit) == r.fromPointer, arrived);
    }

    const qint64 value = historypointer::Value(r.fromPointer);
    FUZZ_CHECK(value == -1 || (value >= 0 && value <= 99999999999999LL), arrived);
    // The value is non-negative exactly when the pointer is Width digits, so a short or non-digit
    // pointer must give -1.
    FUZZ_CHECK((value >= 0) == (r.fromPointer.size() == historypointer::Width && AllDigits(r.fromPointer)), arrived);
    const QByteArray next = historypointer::Next(r.fromPointer, "fallback");
    // An unusable pointer makes Next return its fallback. A valid one gives the following number,
    // e.g. 99999999999999 gives the digit text 100000000000000, longer than Width.
    FUZZ_CHECK(value < 0 ? next == "fallback" : (AllDigits(next) && next.size() >= historypointer::Width), arrived);
    if (value >= 0)
        FUZZ_CHECK(next.toLongLong() == value + 1 && historypointer::Text(value) == r.fromPointer, arrived);
    const QByteArray answer = PointerAnswer(r.fromPointer);
    // PointerAnswer must give "?P" followed by digits only, even for a pointer that is not a
    // number.
    FUZZ_CHECK(answer.startsWith("?P") && AllDigits(answer.mid(2)), arrived);
    return 0;
}
