/*
 * Turns BillingFields into a billing output line in one of fourteen fixed layouts, and holds the
 * list and example texts the options dialog shows for them. Both are indexed by the stored
 * Billing_Type, so a table entry and the switch case with the same number describe the same
 * layout.
 */
#include "billing/BillingLayouts.h"
#include "core/Conversions.h"

// Position i is the text for case i of BillingLine, so moving an entry without moving its case
// makes the dialog show one layout while lines come out in another.
const std::array<BillingLayoutText, BillingLayoutCount> kBillingLayoutTexts = {{
    {"Generic SpeedCall Type-S, 3 Digit Vehicle ID", "C-VVV-S-TT<cr><lf>"},
    {"Generic SpeedCall Type-S, 5 Digit Vehicle ID", "C-VVVVV-S-TT<cr><lf>"},
    {"RAF XCOPE, 5 Digit ID, No Time Stamp", "C-VVVVV-S<lf><cr>"},
    {"RAF XCOPE, 5 Digit ID, /w Time Stamp", "C-VVVVV-S-TT<lf><cr>"},
    {"Systech, RIC-D, MODEL-D /w Time Stamp", "C-M-VVV-S-TT<cr>"},
    {"Command-Alkon, SPEEDCALL, MODEL-C", "C-VVV-S<cr><lf>"},
    {"Command-Alkon, SPEEDCALL_S, RIC-C", "C-VVV-SS-TT<cr><lf>"},
    {"Command-Alkon, SPEEDCALL_D, MODEL-D, 3 DIGIT VID", "C-M-VVV-SS-TTT<cr>"},
    {"Command-Alkon, SPEEDCALL_D, MODEL-D, 4 DIGIT VID", "C-M-VVVV-SS-TTT<cr>"},
    {"Command-Alkon, Transcript Billing Protocol", "US VVVV SS<cr>"},
    {"Systech, Kestrel Protocol", "CMVVVSSTT"},
    {"Systech, Kestrel Protocol, Short Vehicle ID", "CMVSSTT"},
    {"Systech, Kestrel Protocol, Delim w/ Short Vehicle ID", "C-M-Vxx-S-TT<lf><cr>"},
    {"Command-Alkon, SPEEDCALL_C, RIC-C, 3 DIGIT TIME", "C-VVV-SS-TTT<cr><lf>"},
}};

// The lines below follow what the billing systems read, not the dialog's examples: layout
// 10 always writes "C" as the type, 10 and 11 end LF CR, 12 writes a two-digit status and
// 9 has no console. Padding never cuts a wider field.
QByteArray BillingLine(int billingType, const BillingFields &f)
{
    const QByteArray &C = f.console;
    const QByteArray &M = f.type;
    const QByteArray &V = f.vehicle;
    // Padding runs only inside the case that uses a field; for example, layout 0 with console "1",
    // vehicle "42", status "D" and time "7" gives "1-042-D-07" then CR LF.
    const auto V3 = [&] { return ZeroPadded(f.vehicle, 3); };
    const auto V4 = [&] { return ZeroPadded(f.vehicle, 4); };
    const auto V5 = [&] { return ZeroPadded(f.vehicle, 5); };
    const auto S1 = [&] { return ZeroPadded(f.status, 1); };
    const auto S2 = [&] { return ZeroPadded(f.status, 2); };
    const auto T2 = [&] { return ZeroPadded(f.timeStamp, 2); };
    const auto T3 = [&] { return ZeroPadded(f.timeStamp, 3); };
    const QByteArray crlf("\r\n"), lfcr("\n\r"), cr("\r");

    switch (billingType) {
    case 0: return C + '-' + V3() + '-' + S1() + '-' + T2() + crlf;
    case 1: return C + '-' + V5() + '-' + S1() + '-' + T2() + crlf;
    case 2: return C + '-' + V5() + '-' + S1() + lfcr;
    case 3: return C + '-' + V5() + '-' + S1() + '-' + T2() + lfcr;
    case 4: return C + '-' + M + '-' + V3() + '-' + S1() + '-' + T2() + cr;
    case 5: return C + '-' + V3() + '-' + S1() + crlf;
    case 6: return C + '-' + V3() + '-' + S2() + '-' + T2() + crlf;
    case 7: return C + '-' + M + '-' + V3() + '-' + S2() + '-' + T3() + cr;
    case 8: return C + '-' + M + '-' + V4() + '-' + S2() + '-' + T3() + cr;
    case 9: return "US " + V4() + ' ' + S2() + cr;
    case 10: return C + 'C' + V3() + S2() + T2() + lfcr;
    // The vehicle is unpadded and there are no separators, so the line's length varies with the
    // vehicle number.
    case 11: return C + M + V + S2() + T2() + lfcr;
    case 12: return C + '-' + M + '-' + V + '-' + S2() + '-' + T2() + lfcr;
    case 13: return C + '-' + V3() + '-' + S2() + '-' + T3() + crlf;
    // WriteLine treats this empty line as nothing to send.
    default: return {};
    }
}
