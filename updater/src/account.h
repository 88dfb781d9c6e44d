// Internal header: the download account, a deployment setting kept apart
// from the program and from the updater's own files. GUI thread only.
#pragma once

#include <QString>

#include <string>

struct DownloadAccount {
    std::string user;
    std::string password;
};

// The account file: $XDG_CONFIG_HOME/orvanta/patchwell-account.ini (or
// ~/.config/...), group [Account], keys "user" and "password".
QString DownloadAccountPath();

// Reads the account. A file that someone other than its owner may read or
// write, or that another user owns, is refused: the account is then empty.
DownloadAccount ReadDownloadAccount(const QString& path);
