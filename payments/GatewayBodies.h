#pragma once
#include <QByteArray>

struct GatewaySettings;

// The form bodies the payment gateway takes: name=value fields joined by "&", every
// value percent-encoded, so a value holding "&" or "=" stays one field. The bodies hold
// the transaction key and card data: they go to the gateway and nowhere else.

QByteArray FormEncode(const QByteArray &value);

QByteArray AuthorisationBody(const GatewaySettings &g, const QByteArray &type, const QByteArray &track,
                             const QByteArray &reference, const QByteArray &amount, const QByteArray &sequence,
                             const QByteArray &vehicle);
QByteArray CaptureBody(const GatewaySettings &g, const QByteArray &type, const QByteArray &sequence,
                       const QByteArray &authorisationCode, const QByteArray &transactionId);
