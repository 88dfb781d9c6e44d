#include "package_check.h"

#include "updater_log.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sodium.h>

#include <mutex>

#include "files.h"
#include "process.h"

namespace {

bool IsMd5Hex(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return hex.match(text).hasMatch();
}

bool ReadAll(const orv::files::File& file, QByteArray* out)
{
    out->clear();
    out->reserve(static_cast<int>(orv::files::status(file).size));
    return orv::files::read_from_start(file, [out](const char* bytes, std::size_t n) {
        out->append(bytes, static_cast<int>(n));
    });
}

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
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    if (!keys.usable() || !ready) {
        *why = keys.problem.isEmpty() ? QStringLiteral("no usable signing key") : keys.problem;
        return false;
    }
    QFile sigFile(sigPath);
    if (!QFileInfo(sigPath).isFile() || !sigFile.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("the signature %1 is missing").arg(QFileInfo(sigPath).fileName());
        return false;
    }
    const QByteArray sig = sigFile.read(crypto_sign_BYTES + 1);
    if (sig.size() != crypto_sign_BYTES) {
        *why = QStringLiteral("the signature is not %1 bytes").arg(crypto_sign_BYTES);
        return false;
    }
    for (const auto& key : keys.keys) {
        if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.constData()),
                                        reinterpret_cast<const unsigned char*>(content.constData()),
                                        static_cast<unsigned long long>(content.size()), key.data()) == 0)
            return true;
    }
    *why = QStringLiteral("the signature does not verify with any configured key");
    return false;
}

QString Md5HexOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

bool DigestMatches(const QString& actual, const QString& expected)
{
    const QString want = expected.trimmed().toLower();
    return IsMd5Hex(want) && actual.trimmed().toLower() == want;
}

CheckedPackage CheckedPackage::Open(const QString& path, const QString& expectedMd5, const SigningKeys& keys,
                                    const QString& sigPath, QString* why)
{
    CheckedPackage result;
    const QByteArray native = QFile::encodeName(path);
    result.m_file = orv::files::open_read_nofollow(native.toStdString());
    if (!result.m_file.is_open()) {
        *why = QStringLiteral("the package cannot be opened: %1")
                   .arg(QString::fromLocal8Bit(orv::files::last_error_text().c_str()));
        return result;
    }
    const orv::files::File& file = result.m_file;
    // Once it is ours alone, nobody else can change the bytes between the
    // check and the start, and the start goes through this descriptor.
    // A second name could be a planted hard link to a file elsewhere: its
    // mode is not ours to change.
    const orv::files::Status st = orv::files::status(file);
    if (!st.regular() || !st.mine || st.links != 1 || !orv::files::set_mode(file, 0700)) {
        *why = QStringLiteral("the package is not a plain file of this user with one name");
        return CheckedPackage();
    }
    QByteArray content;
    if (!ReadAll(file, &content)) {
        *why = QStringLiteral("the package cannot be read");
        return CheckedPackage();
    }
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    if (!DigestMatches(md5, expectedMd5)) {
        *why = IsMd5Hex(expectedMd5.trimmed()) ? QStringLiteral("the package does not match its MD5 digest")
                                               : QStringLiteral("the published MD5 digest is empty or malformed");
        RemoveRefused(native, file, why);
        return CheckedPackage();
    }
    if (!keys.configured) {
        UpdaterLog(QStringLiteral("the package is not signed; no signing key is configured"));
        return result;
    }
    if (!SignatureValid(content, keys, sigPath, why)) {
        RemoveRefused(native, file, why);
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
