#include "package_check.h"

#include "updater_log.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "files.h"
#include "process.h"

namespace {

bool IsMd5Hex(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return hex.match(text).hasMatch();
}

bool SodiumReady()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

// R = [S]B - [k]A, k = SHA-512(R || A || M) reduced, taken from the hash
// state that has seen R, A and M. As strict as crypto_sign_verify_detached
// or stricter: S below the group order, R and A canonical points of the
// prime-order subgroup (which every signer's R and key are).
bool Ed25519Verifies(const unsigned char* sig, const unsigned char* key, crypto_hash_sha512_state* hashed)
{
    const unsigned char* R = sig;
    const unsigned char* S = sig + 32;
    unsigned char h[64], k[32];
    crypto_hash_sha512_final(hashed, h);
    crypto_core_ed25519_scalar_reduce(k, h);
    unsigned char wide[64] = {}, reduced[32];
    std::memcpy(wide, S, 32);
    crypto_core_ed25519_scalar_reduce(reduced, wide);
    if (sodium_memcmp(reduced, S, 32) != 0)
        return false;
    if (!crypto_core_ed25519_is_valid_point(R) || !crypto_core_ed25519_is_valid_point(key))
        return false;
    unsigned char sb[32], ka[32], expected[32];
    return crypto_scalarmult_ed25519_base_noclamp(sb, S) == 0 && crypto_scalarmult_ed25519_noclamp(ka, k, key) == 0 &&
           crypto_core_ed25519_sub(expected, sb, ka) == 0 && crypto_verify_32(expected, R) == 0;
}

// A detached signature checked against bytes given in pieces, so that a file
// of any size is checked in bounded memory; one hash per key, since the key
// is hashed before the bytes.
class SignatureCheck {
public:
    SignatureCheck(const SigningKeys& keys, const QString& sigPath)
        : m_keys(keys)
    {
        if (!keys.usable() || !SodiumReady()) {
            m_problem = keys.problem.isEmpty() ? QStringLiteral("no usable signing key") : keys.problem;
            return;
        }
        QFile sigFile(sigPath);
        if (!QFileInfo(sigPath).isFile() || !sigFile.open(QIODevice::ReadOnly)) {
            m_problem = QStringLiteral("the signature %1 is missing").arg(QFileInfo(sigPath).fileName());
            return;
        }
        const QByteArray sig = sigFile.read(crypto_sign_BYTES + 1);
        if (sig.size() != crypto_sign_BYTES) {
            m_problem = QStringLiteral("the signature is not %1 bytes").arg(crypto_sign_BYTES);
            return;
        }
        std::memcpy(m_sig.data(), sig.constData(), m_sig.size());
        for (const auto& key : keys.keys) {
            crypto_hash_sha512_state state;
            crypto_hash_sha512_init(&state);
            crypto_hash_sha512_update(&state, m_sig.data(), 32);
            crypto_hash_sha512_update(&state, key.data(), key.size());
            m_hashes.push_back(state);
        }
    }

    void Update(const char* bytes, std::size_t n)
    {
        for (auto& state : m_hashes)
            crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(bytes), n);
    }

    // Once, after the last Update.
    bool Verifies(QString* why)
    {
        if (!m_problem.isEmpty()) {
            *why = m_problem;
            return false;
        }
        for (std::size_t i = 0; i < m_hashes.size(); ++i)
            if (Ed25519Verifies(m_sig.data(), m_keys.keys[i].data(), &m_hashes[i]))
                return true;
        *why = QStringLiteral("the signature does not verify with any configured key");
        return false;
    }

private:
    const SigningKeys& m_keys;
    QString m_problem;
    std::array<unsigned char, crypto_sign_BYTES> m_sig{};
    std::vector<crypto_hash_sha512_state> m_hashes;
};

// A package refused for its bytes is of no use, and must not stay behind as
// an owner-executable file: it goes, unless its name stands for another file
// by now.
void RemoveRefused(const QByteArray& native, const orv::files::File& file, QString* why)
{
    if (orv::files::remove_if_same(native.toStdString(), file))
        *why += QStringLiteral("; the package is deleted");
}

}  // namespace

SigningKeys SigningKeys::Unusable(const QString& why)
{
    SigningKeys keys;
    keys.configured = true;
    keys.problem = why;
    return keys;
}

SigningKeys SigningKeys::Parse(const std::string& text)
{
    SigningKeys result;
    result.configured = true;
    const QList<QByteArray> parts = QByteArray::fromStdString(text).split(',');
    for (const QByteArray& part : parts) {
        const QByteArray hex = part.trimmed();
        std::array<unsigned char, 32> key{};
        size_t length = 0;
        static_assert(sizeof key == crypto_sign_PUBLICKEYBYTES);
        if (hex.size() != 64 ||
            sodium_hex2bin(key.data(), key.size(), hex.constData(), hex.size(), nullptr, &length, nullptr) != 0 ||
            length != key.size()) {
            result.problem = QStringLiteral("sign_key holds something that is not a 64-digit hex Ed25519 key");
            result.keys.clear();
            return result;
        }
        result.keys.push_back(key);
    }
    return result;
}

bool SignatureValid(const QByteArray& content, const SigningKeys& keys, const QString& sigPath, QString* why)
{
    SignatureCheck check(keys, sigPath);
    check.Update(content.constData(), static_cast<std::size_t>(content.size()));
    return check.Verifies(why);
}

QString Md5HexOfFile(const QString& path)
{
    // Never waits: a FIFO or device at the name is no file to digest.
    const orv::files::File file = orv::files::open_read_nonblocking(QFile::encodeName(path).toStdString());
    if (!file.is_open() || !orv::files::status(file).regular())
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    const orv::files::ReadEnd end = orv::files::read_from_start(file, UINT64_MAX, [&](const char* bytes, std::size_t n) {
        hash.addData(bytes, static_cast<int>(n));  // a piece of at most 64 KiB
    });
    return end == orv::files::ReadEnd::Whole ? QString::fromLatin1(hash.result().toHex()) : QString();
}

bool DigestMatches(const QString& actual, const QString& expected)
{
    const QString want = expected.trimmed().toLower();
    return IsMd5Hex(want) && actual.trimmed().toLower() == want;
}

CheckedPackage CheckedPackage::Open(const QString& path, const QString& expectedMd5, const SigningKeys& keys,
                                    const QString& sigPath, std::int64_t maxBytes, QString* why)
{
    CheckedPackage result;
    const QByteArray native = QFile::encodeName(path);
    // Nonblocking: a FIFO at the name must not hold the updater at its open.
    result.m_file = orv::files::open_read_nofollow(native.toStdString(), true);
    if (!result.m_file.is_open()) {
        *why = QStringLiteral("the package cannot be opened: %1")
                   .arg(QString::fromLocal8Bit(orv::files::last_error_text().c_str()));
        return result;
    }
    const orv::files::File& file = result.m_file;
    // Once it is ours alone, nobody else can change the bytes between the
    // check and the start, and the start goes through this descriptor; it is
    // made executable only when it has passed. A second name could be a
    // planted hard link to a file elsewhere: its mode is not ours to change.
    const orv::files::Status st = orv::files::status(file);
    if (!st.regular()) {
        *why = QStringLiteral("the package is not a regular file");
        return CheckedPackage();
    }
    if (!st.mine || st.links != 1) {
        *why = QStringLiteral("the package is not a plain file of this user with one name");
        return CheckedPackage();
    }
    if (maxBytes < 0 || st.size > static_cast<std::uint64_t>(maxBytes)) {
        *why = QStringLiteral("the package is larger than the download limit of %1 bytes").arg(maxBytes);
        RemoveRefused(native, file, why);
        return CheckedPackage();
    }
    if (!orv::files::set_mode(file, 0600)) {
        *why = QStringLiteral("the package cannot be made owner-only");
        return CheckedPackage();
    }
    QCryptographicHash digest(QCryptographicHash::Md5);
    SignatureCheck signature(keys, sigPath);
    // Never past the limit: a package still being written to must not keep
    // the check reading.
    const orv::files::ReadEnd end =
        orv::files::read_from_start(file, static_cast<std::uint64_t>(maxBytes), [&](const char* bytes, std::size_t n) {
            digest.addData(bytes, static_cast<int>(n));  // a piece of at most 64 KiB
            signature.Update(bytes, n);
        });
    if (end == orv::files::ReadEnd::Failed) {
        *why = QStringLiteral("the package cannot be read");
        return CheckedPackage();
    }
    if (end == orv::files::ReadEnd::PastLimit) {
        *why = QStringLiteral("the package grew past the download limit while it was checked");
        RemoveRefused(native, file, why);
        return CheckedPackage();
    }
    const QString md5 = QString::fromLatin1(digest.result().toHex());
    if (!DigestMatches(md5, expectedMd5)) {
        *why = IsMd5Hex(expectedMd5.trimmed()) ? QStringLiteral("the package does not match its MD5 digest")
                                               : QStringLiteral("the published MD5 digest is empty or malformed");
        RemoveRefused(native, file, why);
        return CheckedPackage();
    }
    if (!keys.configured) {
        UpdaterLog(QStringLiteral("the package is not signed; no signing key is configured"));
    } else if (!signature.Verifies(why)) {
        RemoveRefused(native, file, why);
        return CheckedPackage();
    }
    if (!orv::files::set_mode(file, 0700)) {
        *why = QStringLiteral("the package cannot be made executable");
        return CheckedPackage();
    }
    return result;
}

bool StartDetached(const CheckedPackage& package, const QString& programPath, const std::vector<std::string>& args,
                   QString* why)
{
    std::string reason;
    if (orv::process::start_detached(package.file(), QFile::encodeName(programPath).toStdString(), args, reason))
        return true;
    *why = QString::fromLocal8Bit(reason.c_str());
    return false;
}
