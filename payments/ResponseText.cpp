/*
 * Maps a gateway reason code to the fixed text a terminal shows by scanning the range table for
 * the first range holding the code; a code no range holds, such as 0, a negative code, 122 or
 * anything above 1000, gets the fatal error text.
 */
#include "payments/ResponseText.h"

namespace {
// Both bounds are inclusive: {2, 4} holds 2, 3 and 4.
struct Range {
    qint64 first, last;
    const char *text;
};

// Every text is exactly 16 characters; the spaces are part of what the terminal shows.
constexpr Range kRanges[] = {
    {1, 1, " ** Approved ** "},
    {2, 4, " ** Declined ** "},
    {5, 5, " Invalid Amount!"},
    {6, 6, "Invalid Card Num"},
    {37, 37, "Invalid Card Num"},
    {7, 7, "Exp. Date Inval!"},
    {8, 8, "   Expired Card!"},
    {9, 10, "Unknown Error 10"},
    {11, 11, "Duplicate Trans."},
    {12, 12, "Missing AuthCode"},
    {13, 13, "Inval Merch. ID!"},
    {14, 14, "Unknown Error 14"},
    {15, 15, "Trans. Id Inval!"},
    {16, 16, "Trans. Not Found"},
    {17, 17, "CC Not Supported"},
    {18, 18, "Unknown Error 18"},
    {19, 26, "Please Try Again"},
    {120, 121, "Please Try Again"},
    {27, 27, "Unknown Error 27"},
    {28, 28, "Call Provider 28"},
    {29, 29, "Unknown Error 29"},
    {30, 36, "   Unknown Error"},
    {38, 86, "   Unknown Error"},
    {90, 102, "   Unknown Error"},
    {104, 119, "   Unknown Error"},
    {123, 127, "   Unknown Error"},
    {166, 1000, "   Unknown Error"},
    {87, 87, "MarketType Error"},
    {88, 88, " Invalid Track 1"},
    {89, 89, " Invalid Track 2"},
    {103, 103, "   Can't Process"},
    {128, 140, "Cannot Process  "},
    {141, 165, "  ** Declined **"},
};
}  // namespace

QByteArray ResponseDisplayText(qint64 code)
{
    // A linear scan: 25 falls in {19, 26} and gives "Please Try Again".
    for (const Range &r : kRanges)
        if (code >= r.first && code <= r.last)
            return QByteArray(r.text);
    return QByteArray(" * Fatal Error *");
}
