// Internal header: the address update (-UPDATEADDRESS). It needs no window
// and no display, so it runs under a plain core application.
// Thread contract: one thread, the one that owns the CUpdate's transfers.
#pragma once

#include <QString>

#include <string>

class CUpdate;

class CAddressUpdate {
public:
    explicit CAddressUpdate(CUpdate& update);

    // Fetches the address-version file and, when it names another version,
    // the address file, checks its digest (and its signature where keys are
    // configured) and puts it in place in one rename. True when a new file
    // was installed.
    bool Run();

    std::string m_strNewAddrVersion;
    QString m_strAddrFileHash;
    bool m_bIsLastAddrVersion = false;

private:
    bool CompareVersion();
    bool Install();
    QString SaveDir() const;
    QString DestDir() const;

    CUpdate& m_update;
};
