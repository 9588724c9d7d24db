/*
 * Sends one form body per call over HTTPS and hands back either the answer or a reason for the
 * error log. A caller takes a slot with takeSlot and passes it to post, which owns it from then on
 * and frees it through a guard object on every way out. Each slot gets its own network manager,
 * made on first use. All posts share one SSL configuration, rebuilt only when the CA file setting
 * changes. Only a 2xx status with a non-empty body of at most AnswerMax bytes counts as success.
 */
#include "payments/GatewayClient.h"
#include "core/Settings.h"
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QTimer>
#include <memory>

namespace {
// Frees the slot however the post ends, unless the client itself is gone.
struct SlotRelease {
    // Held weakly, so a guard that outlives the client does not touch freed memory.
    QPointer<GatewayClient> client;
    int slot;
    ~SlotRelease()
    {
        if (client)
            client->freeSlot(slot);
    }
};
}  // namespace

GatewayClient::GatewayClient(const GatewaySettings &settings, QObject *parent) : QObject(parent), settings_(settings) {}

GatewayClient::~GatewayClient() = default;

int GatewayClient::takeSlot()
{
    // Index 0 is never used, so 0 can mean that no slot was free; with slots 1 and 2 busy this
    // returns 3.
    for (int n = 1; n <= Slots; ++n) {
        if (!GatewaySlots[size_t(n)]) {
            GatewaySlots[size_t(n)] = true;
            return n;
        }
    }
    return 0;
}

void GatewayClient::freeSlot(int n)
{
    if (n >= 1 && n <= Slots)
        GatewaySlots[size_t(n)] = false;
}

int GatewayClient::busySlots() const
{
    int busy = 0;
    for (int n = 1; n <= Slots; ++n)
        busy += GatewaySlots[size_t(n)] ? 1 : 0;
    return busy;
}

QNetworkAccessManager *GatewayClient::manager(int slot)
{
    // A reference into the array, so the manager made here is kept for the slot's later posts; its
    // parent is the client, which deletes it.
    QNetworkAccessManager *&m = managers_[size_t(slot)];
    if (!m)
        m = new QNetworkAccessManager(this);
    return m;
}

QSslConfiguration GatewayClient::sslConfiguration()
{
    // settings_ is a reference, so a changed CA file is noticed on the next post and the
    // configuration is rebuilt from the defaults.
    if (!caLoaded_ || loadedCaFile_ != settings_.caFile) {
        ssl_ = QSslConfiguration::defaultConfiguration();
        if (!settings_.caFile.isEmpty())
            ssl_.addCaCertificates(QSslCertificate::fromPath(settings_.caFile, QSsl::Pem));
        ssl_.setPeerVerifyMode(QSslSocket::VerifyPeer);
        loadedCaFile_ = settings_.caFile;
        caLoaded_ = true;
    }
    return ssl_;
}

QCoro::Task<GatewayClient::Result> GatewayClient::post(int slot, QByteArray body)
{
    // Declared first so the slot is freed on every return below, the URL check included.
    SlotRelease release{this, slot};
    const QUrl url(settings_.payGateUrl.trimmed());
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        co_return Result{false, {}, QStringLiteral("the gateway URL is not an https:// address")};

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // With manual redirects a 3xx answer ends the post on the status check below instead of
    // sending the body on.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setSslConfiguration(sslConfiguration());

    QNetworkReply *reply = manager(slot)->post(request, body);
    const QPointer<QNetworkReply> watched(reply);
    // Shared by both abort handlers and the code after the await, so a reason set by a handler is
    // still there when the error is read.
    auto why = std::make_shared<QString>();
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply, why] {
        *why = QStringLiteral("no answer within %1 ms").arg(TimeoutMs);
        reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, why](qint64 received, qint64 total) {
        if (received > AnswerMax || total > AnswerMax) {
            *why = QStringLiteral("answer longer than %1 bytes").arg(AnswerMax);
            reply->abort();
        }
    });
    deadline->start(TimeoutMs);

    co_await reply;
    if (!watched)
        co_return Result{false, {}, QStringLiteral("request ended with the server")};
    // From here the reply is deleted later on every return, and the deadline timer, its child,
    // with it.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, [](QNetworkReply *r) { r->deleteLater(); });
    deadline->stop();

    if (reply->error() != QNetworkReply::NoError)
        co_return Result{false, {}, why->isEmpty() ? reply->errorString() : *why};
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        co_return Result{false, {}, QStringLiteral("the gateway answered with HTTP status %1").arg(status)};
    // Reading one byte past the limit tells an answer of exactly 8192 bytes from a longer one:
    // 8193 bytes read means refused.
    QByteArray answer = reply->read(AnswerMax + 1);
    if (answer.size() > AnswerMax)
        co_return Result{false, {}, QStringLiteral("answer longer than %1 bytes").arg(AnswerMax)};
    if (answer.isEmpty())
        co_return Result{false, {}, QStringLiteral("empty answer")};
    co_return Result{true, std::move(answer), {}};
}
