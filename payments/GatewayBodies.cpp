#include "payments/GatewayBodies.h"
#include "core/Settings.h"
#include "payments/CardFields.h"
#include <initializer_list>
#include <utility>

namespace {
using Field = std::pair<const char *, QByteArray>;

QByteArray Setting(const QString &value) { return value.toLatin1(); }

// Both bodies open with the merchant's credentials and the protocol settings, then their own
// fields follow.
QByteArray Join(const GatewaySettings &g, std::initializer_list<Field> own)
{
    const Field common[] = {
            {"x_login", Setting(g.xLogin)},
            {"x_tran_key", g.xTranKey},
            {"x_cpversion", Setting(g.xCpversion)},
            {"x_market_type", Setting(g.xMarketType)},
            {"x_device_type", Setting(g.xDeviceType)},
            {"x_test_request", Setting(g.xTestRequest)},
            {"x_response_format", Setting(g.xResponseFormat)},
            {"x_delim_char", Setting(g.xDelimChar)},
    };
    QByteArray body;
    auto add = [&body](const Field &f) {
        if (!body.isEmpty())
            body.append('&');
        body.append(f.first).append('=').append(FormEncode(f.second));
    };
    for (const Field &f : common)
        add(f);
    for (const Field &f : own)
        add(f);
    return body;
}
}  // namespace

QByteArray FormEncode(const QByteArray &value)
{
    // Byte for byte, as the terminal sent it. Form bodies write a space as "+"; everything
    // but letters, digits and "-._~" is escaped.
    return value.toPercentEncoding().replace("%20", "+");
}

QByteArray AuthorisationBody(const GatewaySettings &g, const QByteArray &type, const QByteArray &track,
                             const QByteArray &reference, const QByteArray &amount, const QByteArray &sequence,
                             const QByteArray &vehicle)
{
    const TrackCard card = CardOfTrack(track);
    // A swiped track goes without its start character and its end and check characters.
    const QByteArray track1 = card.keyed ? QByteArray() : track.mid(1, qMax<qsizetype>(0, track.size() - 3));
    return Join(g, {
            {"x_amount", amount},
            {"x_currency_code", Setting(g.xCurrencyCode)},
            {"x_type", type},
            {"x_track1", track1},
            {"x_card_num", card.keyed ? card.number : QByteArray()},
            {"x_exp_date", card.keyed ? card.expiry : QByteArray()},
            {"x_method", Setting(g.xMethod)},
            {"x_user_ref", sequence},
            {"x_invoice_num", reference},
            {"x_description", "Vehicle ID = " + vehicle},
    });
}

QByteArray CaptureBody(const GatewaySettings &g, const QByteArray &type, const QByteArray &sequence,
                       const QByteArray &authorisationCode, const QByteArray &transactionId)
{
    return Join(g, {
            {"x_ref_trans_id", transactionId},
            {"x_auth_code", authorisationCode},
            {"x_type", type},
            {"x_user_ref", sequence},
    });
}
