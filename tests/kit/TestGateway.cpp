/*
 * Runs a loopback HTTPS server for tests, with a certificate authority and server certificate made
 * by the openssl tool in a temporary folder. TestAuthority must finish successfully before a
 * TestGateway is built from it, because the gateway loads its certificate and key from those
 * files. On each connection, readyRead feeds serve(), which collects one whole HTTP request in a
 * per-socket buffer, logs it in requests, and passes it to respond(). respond() picks the
 * behaviour from the path. FormFields decodes the form bodies that the tests find in requests.
 */
#include "tests/kit/TestGateway.h"
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

namespace testkit {

namespace {
bool Openssl(const QString &dir, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    // True only when openssl exits normally with code 0 within 30 s; a missing tool or a timeout
    // gives false.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
}  // namespace

// The steps are chained with &&, so each one runs only after the one before it succeeded. If the
// extension file cannot be written, ok_ stays false.
TestAuthority::TestAuthority()
{
    const QString d = dir_.path();
    QFile ext(dir_.filePath(QStringLiteral("server.ext")));
    if (!ext.open(QIODevice::WriteOnly))
        return;
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
    ext.close();
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The authority is self-signed, valid for 2 days, with an unencrypted P-256 key and the CA
    // flag set. The server certificate is then signed by it with the SAN and usages from
    // server.ext.
    ok_ = Openssl(d, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                             + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                           QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                           QStringLiteral("-subj"), QStringLiteral("/CN=Roadwise Test Authority"),
                                           QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                           QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign")})
          && Openssl(d, QStringList{QStringLiteral("req")} + ec
                                + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                              QStringLiteral("server.csr"), QStringLiteral("-subj"),
                                              QStringLiteral("/CN=localhost")})
          && Openssl(d, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                         QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                         QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"),
                         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")});
    // Reloads the produced files, so ok() also means that they parse.
    ok_ = ok_ && !serverCertificate().isNull() && !serverKey().isNull();
}

QString TestAuthority::caFile() const { return dir_.filePath(QStringLiteral("ca.pem")); }

QSslCertificate TestAuthority::serverCertificate() const
{
    const auto certs = QSslCertificate::fromPath(dir_.filePath(QStringLiteral("server.pem")));
    // A null certificate when the file is missing or holds no PEM certificate; otherwise the first
    // one.
    return certs.isEmpty() ? QSslCertificate() : certs.first();
}

QSslKey TestAuthority::serverKey() const
{
    QFile f(dir_.filePath(QStringLiteral("server.key")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The key is read as an EC key in the default PEM encoding, matching the -newkey ec step.
    return QSslKey(f.readAll(), QSsl::Ec);
}

TestGateway::TestGateway(const TestAuthority &authority) : server_(std::make_unique<QSslServer>())
{
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificate(authority.serverCertificate());
    c.setPrivateKey(authority.serverKey());
    // Clients present no certificate, so peer verification is off on the server side.
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_->setSslConfiguration(c);
    server_->setHandshakeTimeout(5000);
    connect(server_.get(), &QSslServer::pendingConnectionAvailable, this, &TestGateway::accept);
    // Both socket errors and interrupted handshakes count, so one failed handshake can add more
    // than one to tlsFailures.
    connect(server_.get(), &QSslServer::errorOccurred, this, [this](QSslSocket *, QAbstractSocket::SocketError) { ++tlsFailures; });
    connect(server_.get(), &QSslServer::handshakeInterruptedOnError, this, [this](QSslSocket *, const QSslError &) { ++tlsFailures; });
    // Port 0 lets the system choose a port; port() reports it. If listening fails, listening() is
    // false.
    server_->listen(QHostAddress::LocalHost, 0);
}

TestGateway::~TestGateway() = default;

bool TestGateway::listening() const { return server_->isListening(); }
int TestGateway::port() const { return server_->serverPort(); }
QString TestGateway::url(const char *path) const
{
    return QStringLiteral("https://localhost:%1%2").arg(port()).arg(QLatin1String(path));
}

// Drains every pending connection. Each socket is parented to the gateway and gets its own buffer,
// which the lambda's shared pointer keeps alive as long as the connection. The socket is deleted
// later once the peer disconnects.
void TestGateway::accept()
{
    while (server_->hasPendingConnections()) {
        auto *s = qobject_cast<QSslSocket *>(server_->nextPendingConnection());
        if (!s)
            continue;
        s->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        connect(s, &QSslSocket::readyRead, this, [this, s, buffer] { serve(s, *buffer); });
        connect(s, &QSslSocket::disconnected, s, &QObject::deleteLater);
        // Bytes that arrived before readyRead was connected are served at once.
        if (s->bytesAvailable() > 0)
            serve(s, *buffer);
    }
}

// Accumulates bytes until the blank line that ends the headers, then waits for Content-Length more
// bytes. For "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", it returns and waits for 3 more
// bytes. The path is the second space-separated token of the request line. Header names are
// compared in lower case, and trimming removes the '\r' left by splitting on '\n'.
void TestGateway::serve(QSslSocket *s, QByteArray &buffer)
{
    buffer.append(s->readAll());
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    Request r;
    qsizetype length = 0;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    r.path = lines.value(0).split(' ').value(1);
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length")
            length = value.toLongLong();
        else if (name == "content-type")
            r.contentType = value;
    }
    if (buffer.size() < end + 4 + length)
        return;
    r.body = buffer.mid(end + 4, length);
    // Removes the consumed request, so bytes after it are kept for the next call.
    buffer.remove(0, end + 4 + length);
    requests.append(r);
    respond(s, r);
}

// reply() sends a complete response with Connection: close and then disconnects, so each
// connection carries one answer.
void TestGateway::respond(QSslSocket *s, const Request &r)
{
    auto reply = [s](const QByteArray &status, const QByteArray &body, const QByteArray &extra = {}) {
        s->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n" + extra + "\r\n" + body);
        s->disconnectFromHost();
    };
    // The query is ignored when matching: "/answer?id=3" is handled as "/answer".
    const QByteArray path = r.path.left(r.path.indexOf('?') < 0 ? r.path.size() : r.path.indexOf('?'));
    if (path == "/answer") {
        reply("200 OK", answer);
    } else if (path == "/slow") {
        // QPointer turns null if the socket is deleted after the client leaves, so the delayed
        // reply skips it. The body is copied now, so later changes to answer do not affect this
        // reply.
        QPointer<QSslSocket> alive(s);
        const QByteArray body = answer;
        QTimer::singleShot(slowMs, this, [alive, reply, body] {
            if (alive)
                reply("200 OK", body);
        });
    } else if (path == "/silent") {
        // Holds the connection and says nothing.
    } else if (path == "/garbage") {
        // The length is given explicitly because the literal contains NUL bytes.
        s->write(QByteArray("\x01\xFFnot http at all\r\n\r\n\x00\x02", 24));
        s->disconnectFromHost();
    } else if (path == "/empty") {
        reply("200 OK", QByteArray());
    } else if (path == "/huge") {
        reply("200 OK", QByteArray(10 * 1024 * 1024, '1'));
    } else if (path == "/drip") {
        // Announces 2000 bytes but sends one byte every 200 ms, so the body would take 400 s. The
        // timer is a child of the socket and dies with it.
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2000\r\n\r\n");
        QPointer<QSslSocket> alive(s);
        auto *t = new QTimer(s);
        connect(t, &QTimer::timeout, s, [alive] {
            if (alive)
                alive->write("1");
        });
        t->start(200);
    } else if (path == "/redirect") {
        reply("302 Found", answer, "Location: /answer\r\n");
    } else {
        // Any path not listed above, including "/error", gets a 500.
        reply("500 Internal Server Error", answer);
    }
}

// For "a=1+2&b=%2B", this gives (a, "1 2") and (b, "+"). '+' becomes a space before
// percent-decoding, so an encoded plus stays a plus. An empty body gives no fields.
QList<std::pair<QByteArray, QByteArray>> FormFields(const QByteArray &body)
{
    QList<std::pair<QByteArray, QByteArray>> out;
    if (body.isEmpty())
        return out;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        QByteArray value = pair.mid(eq + 1);
        value.replace('+', ' ');
        out.append({pair.left(eq), QByteArray::fromPercentEncoding(value)});
    }
    return out;
}

}  // namespace testkit
