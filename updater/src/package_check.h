// Internal header: digest and signature checks of downloaded files, and the
// detached start of an installer from the very bytes that were checked.
// Stateless functions; safe from any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "files.h"

// The Ed25519 public keys a package and the address file must be signed
// with: [Comm] sign_key, one key or several separated by commas (while keys
// rotate). A setting that is present but unusable (malformed, empty, in the
// wrong section) is kept as such, and stops every install.
struct SigningKeys {
    bool configured = false;  // the setting is present
    QString problem;          // why it cannot be used; empty when it can
    std::vector<std::array<unsigned char, 32>> keys;

    static SigningKeys Parse(const std::string& text);
    static SigningKeys Unusable(const QString& why);
    bool usable() const { return configured && problem.isEmpty(); }
};

// Checks content against the detached signature (64 bytes) in sigPath: it
// passes when any of the keys verifies it.
bool SignatureValid(const QByteArray& content, const SigningKeys& keys, const QString& sigPath, QString* why);

// MD5 of a file as 32 lower-case hex digits; empty when it cannot be read.
QString Md5HexOfFile(const QString& path);
// True when expected is a well-formed MD5 (32 hex digits, either case, blanks
// around it ignored) equal to actual. An empty or malformed digest never passes.
bool DigestMatches(const QString& actual, const QString& expected);

// A package whose content passed its checks, open read-only; move-only.
class CheckedPackage {
public:
    // Opens path without following a link, refuses a file that has another
    // name too or is larger than maxBytes (the download limit), makes it
    // owner-only, reads it once in bounded pieces and checks the MD5 and,
    // when keys are configured, the detached signature in sigPath (keys
    // configured but unusable refuse every package); only a package that
    // passed is made executable. why gets the reason of a refusal. A package
    // refused for its size, its digest or its signature is deleted.
    static CheckedPackage Open(const QString& path, const QString& expectedMd5, const SigningKeys& keys,
                               const QString& sigPath, std::int64_t maxBytes, QString* why);

    bool ok() const { return m_file.is_open(); }
    const orv::files::File& file() const { return m_file; }

private:
    orv::files::File m_file;
};

// Starts the checked package's bytes as a new session, not a child we wait
// for. programPath is only its argv[0]. Returns false, with the system's
// reason in why, when it could not be started.
bool StartDetached(const CheckedPackage& package, const QString& programPath, const std::vector<std::string>& args,
                   QString* why);
