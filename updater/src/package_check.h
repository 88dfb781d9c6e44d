// Internal header: digest and signature checks of downloaded files, and the
// detached start of an installer from the very bytes that were checked.
// Stateless functions; safe from any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

// MD5 of a file as 32 lower-case hex digits; empty when it cannot be read.
QString Md5HexOfFile(const QString& path);
// True when expected is a well-formed MD5 (32 hex digits, either case, blanks
// around it ignored) equal to actual. An empty or malformed digest never passes.
bool DigestMatches(const QString& actual, const QString& expected);

// An open, read-only descriptor of a package whose content passed its checks.
// Owns the descriptor; move-only.
class CheckedPackage {
public:
    CheckedPackage() = default;
    CheckedPackage(CheckedPackage&& other) noexcept;
    CheckedPackage& operator=(CheckedPackage&& other) noexcept;
    CheckedPackage(const CheckedPackage&) = delete;
    CheckedPackage& operator=(const CheckedPackage&) = delete;
    ~CheckedPackage();

    // Opens path without following a link, makes it owner-only and
    // executable, reads it whole and checks the MD5 and, when signKeyHex is
    // not empty, the detached Ed25519 signature in sigPath. why gets the
    // reason of a refusal.
    static CheckedPackage Open(const QString& path, const QString& expectedMd5, const std::string& signKeyHex,
                               const QString& sigPath, QString* why);

    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// Starts the program held by fd as a new session, not a child we wait for.
// programPath is only its argv[0]. Returns false, with errno's text in why,
// when it could not be started.
bool StartDetached(int fd, const QString& programPath, const std::vector<std::string>& args, QString* why);
