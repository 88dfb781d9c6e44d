#include "package_check.h"

#include "updater_log.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

bool IsMd5Hex(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return hex.match(text).hasMatch();
}

bool ReadAll(int fd, QByteArray* out)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    out->clear();
    out->reserve(static_cast<int>(st.st_size));
    char buffer[1 << 16];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out->append(buffer, static_cast<int>(n));
        offset += n;
    }
}

// A package refused for its bytes is of no use, and must not stay behind as
// an owner-executable file: it goes, unless its name stands for another file
// by now.
void RemoveRefused(const QByteArray& native, int fd, QString* why)
{
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) == 0 && ::lstat(native.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino && ::unlink(native.constData()) == 0)
        *why += QStringLiteral("; the package is deleted");
}

}  // namespace

pid_t (*g_pfnDetachFork)() = ::fork;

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

CheckedPackage::CheckedPackage(CheckedPackage&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

CheckedPackage& CheckedPackage::operator=(CheckedPackage&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

CheckedPackage::~CheckedPackage()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

CheckedPackage CheckedPackage::Open(const QString& path, const QString& expectedMd5, const SigningKeys& keys,
                                    const QString& sigPath, QString* why)
{
    CheckedPackage result;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("the package cannot be opened: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return result;
    }
    result.m_fd = fd;
    struct stat st {};
    // Once it is ours alone, nobody else can change the bytes between the
    // check and the start, and the start goes through this descriptor.
    // A second name could be a planted hard link to a file elsewhere: its
    // mode is not ours to change.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
        ::fchmod(fd, 0700) != 0) {
        *why = QStringLiteral("the package is not a plain file of this user with one name");
        return CheckedPackage();
    }
    QByteArray content;
    if (!ReadAll(fd, &content)) {
        *why = QStringLiteral("the package cannot be read");
        return CheckedPackage();
    }
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    if (!DigestMatches(md5, expectedMd5)) {
        *why = IsMd5Hex(expectedMd5.trimmed()) ? QStringLiteral("the package does not match its MD5 digest")
                                               : QStringLiteral("the published MD5 digest is empty or malformed");
        RemoveRefused(native, fd, why);
        return CheckedPackage();
    }
    if (!keys.configured) {
        UpdaterLog(QStringLiteral("the package is not signed; no signing key is configured"));
        return result;
    }
    if (!SignatureValid(content, keys, sigPath, why)) {
        RemoveRefused(native, fd, why);
        return CheckedPackage();
    }
    return result;
}

bool StartDetached(int fd, const QString& programPath, const std::vector<std::string>& args, QString* why)
{
    // Everything the child needs is prepared before fork.
    std::vector<std::string> strings;
    strings.push_back(QFile::encodeName(programPath).toStdString());
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = g_pfnDetachFork();
        if (grandchild < 0) {
            const int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        if (grandchild > 0)
            ::_exit(0);
        // A script's interpreter reads it through /dev/fd, so the descriptor
        // must survive the exec.
        ::fcntl(fd, F_SETFD, 0);
        ::fexecve(fd, argv.data(), environ);
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        *why = QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    // An empty pipe is success only when the middle child got as far as
    // handing the program on.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = QStringLiteral("the installer's launcher failed");
        return false;
    }
    return true;
}
