/*
 * Seals and opens settings secrets with libsodium's secretbox, under a key loaded from or first
 * created in the key file, and hashes passwords with crypto_pwhash. seal and unseal each start the
 * library and load the key before use. The key is cached in the object after its first load, so
 * later calls do not read the file. The password functions share only the library start with the
 * class.
 */
#include "core/Secrets.h"
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <sodium.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

// The prefix that tells a sealed value from a plain one; unseal strips exactly its length before
// base64 decoding.
static const QLatin1String kSealedMark("enc:");

Secrets::Secrets(QString keyFilePath) : keyPath_(std::move(keyFilePath)) { init(); }

bool Secrets::init()
{
    // The function-local static runs sodium_init once per process, and every later call returns
    // that first result; sodium_init gives 1 when already started, which also counts as success
    // here.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

bool Secrets::isSealed(const QString &stored)
{
    return stored.startsWith(kSealedMark);
}

bool Secrets::loadOrCreateKey()
{
    // A key already loaded in this object is reused without touching the file.
    if (key_.size() == crypto_secretbox_KEYBYTES)
        return true;
    QFile file(keyPath_);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray k = file.readAll();
        // A key file of any other length is refused as a whole rather than padded or cut.
        if (k.size() != crypto_secretbox_KEYBYTES)
            return false;
        key_ = k;
        return true;
    }
    QDir().mkpath(QFileInfo(keyPath_).absolutePath());
    QByteArray k(crypto_secretbox_KEYBYTES, '\0');
    crypto_secretbox_keygen(reinterpret_cast<unsigned char *>(k.data()));
    // O_EXCL: two servers starting together never write two different keys.
    const QByteArray native = QFile::encodeName(keyPath_);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    // The file.exists() test bounds the retry: if the open failed for another reason and no file
    // appeared, the call returns false instead of recursing.
    if (fd < 0) {
        // Someone else created it meanwhile: use theirs.
        return file.exists() && loadOrCreateKey();
    }
    const bool written = ::write(fd, k.constData(), size_t(k.size())) == k.size();
    ::fsync(fd);
    ::close(fd);
    if (!written)
        return false;
    key_ = k;
    return true;
}

std::optional<QString> Secrets::seal(const QByteArray &plain)
{
    if (!init() || !loadOrCreateKey())
        return std::nullopt;
    // The output buffer holds the nonce followed by the MAC and ciphertext; a 10-byte plain text
    // gives 24 + 16 + 10 = 50 bytes before base64.
    QByteArray out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto *nonce = reinterpret_cast<unsigned char *>(out.data());
    // A fresh random nonce per call means sealing the same plain text twice gives two different
    // stored texts.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(plain.constData()),
                          size_t(plain.size()), nonce,
                          reinterpret_cast<const unsigned char *>(key_.constData()));
    return kSealedMark + QString::fromLatin1(out.toBase64());
}

std::optional<QByteArray> Secrets::unseal(const QString &stored)
{
    // An unmarked value is handed back as its Latin-1 bytes without loading the key.
    if (!isSealed(stored))
        return stored.toLatin1();
    const QByteArray raw = QByteArray::fromBase64(stored.mid(kSealedMark.size()).toLatin1());
    const int overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // A decoded text shorter than nonce plus MAC cannot be a box; the length check runs before the
    // library start and key load.
    if (raw.size() < overhead || !init() || !loadOrCreateKey())
        return std::nullopt;
    QByteArray plain(raw.size() - overhead, '\0');
    const auto *nonce = reinterpret_cast<const unsigned char *>(raw.constData());
    // The box starts after the nonce; a nonzero result means the MAC did not verify under this
    // key.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   size_t(raw.size() - crypto_secretbox_NONCEBYTES), nonce,
                                   reinterpret_cast<const unsigned char *>(key_.constData()))
        != 0)
        return std::nullopt;
    return plain;
}

// Returns an empty string when the library cannot start or hashing fails. The result is a
// self-describing text holding the parameters and salt, which crypto_pwhash_str_verify reads back.
QString HashPassword(const QByteArray &password)
{
    if (!Secrets::init())
        return {};
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.constData(), size_t(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return {};
    return QString::fromLatin1(out);
}

bool VerifyPassword(const QString &storedHash, const QByteArray &password)
{
    // An empty stored hash never matches, whatever is entered.
    if (storedHash.isEmpty() || !Secrets::init())
        return false;
    const QByteArray h = storedHash.toLatin1();
    return crypto_pwhash_str_verify(h.constData(), password.constData(), size_t(password.size())) == 0;
}
