// The update engine: updateconfig.ini, the download account, the transfers
// against real servers, and the package checks.
#include "account.h"
#include "files.h"
#include "fixture.h"
#include "package_check.h"
#include "process.h"
#include "peers.h"
#include "update.h"

#include "profile_ini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <sodium.h>

// A FIFO and a package that grows while it is checked, made on purpose.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <iostream>
#include <thread>

using fixture::InstallDir;

namespace {

// The package cap of a default-constructed TransferLimits, 1 << 30 bytes (1 GiB). Taking it from
// the struct instead of repeating the number keeps the package checks below in step with a changed
// default.
const std::int64_t kLimit = TransferLimits{}.packageMaxBytes;

// ---- updateconfig.ini ---------------------------------------------------------------

struct ConfigCase {
    const char* name;
    const char* file;  // nullptr: no file at all
    std::string saveName, hostAddr, sourceAddr, addrSource, saveDir;
    int timeOut;
    // Expected m_limits.connectSeconds. It differs from timeOut when time_out is zero or no
    // number: the setting then reads as 0, while the connect limit stays at 5 seconds, so a
    // connection attempt still has a bound.
    long connectLimit;
    const char* beginLoadAfter;  // nullptr: the file keeps no begin_load
};

// The constructor both reads the settings and resets begin_load, so each row only constructs an
// engine in a fresh directory and then looks at its members and at the file it left behind.
TEST(UpdateConfig, ReadsEachCaseAndWritesBeginLoadOnlyWhereAGroupExists)
{
    // After the file text come the expected values in the order of the struct's fields. The engine
    // reads the key spelt srource_addr in both groups, so that spelling must stay here: the row
    // with source_addr expects two empty strings.
    const ConfigCase cases[] = {
        {"full", "[Comm]\nhost_addr=http://h\nsrource_addr=/s/\ntarget_file_name=p.run\nsave_name=setup.run\n"
                 "time_out=9\nbegin_load=1\n[Address]\nsrource_addr=/a/\nsave_dir=/addr/\n",
         "setup.run", "http://h", "/s/", "/a/", "/addr/", 9, 9, "0"},
        {"sections and keys in any case, first of two keys", "[COMM]\nHOST_ADDR=http://h\nhost_addr=http://other\n"
                 "Save_Name = setup.run \n[address]\nSave_Dir=/d/\n",
         "setup.run", "http://h", "", "", "/d/", 5, 5, "0"},
        // No "true" defaults: nothing unconfigured is ever looked up.
        {"address group only", "[Address]\nhost_addr=x\n", "", "", "", "", "", 5, 5, "0"},
        {"correctly spelt key is not the key read", "[Comm]\nsource_addr=/s/\n[Address]\nsource_addr=/a/\n", "",
         "", "", "", "", 5, 5, "0"},
        {"time_out a word", "[Comm]\ntime_out=soon\n", "", "", "", "", "", 0, 5, "0"},
        {"time_out zero still bounds", "[Comm]\ntime_out=0\n", "", "", "", "", "", 0, 5, "0"},
        {"names that are paths or the updater's own files are not used",
         "[Comm]\nsave_name=../setup.run\nversion_info=version.ini\n[Address]\nsave_dir=addr/\ndest_dir=/../\n", "",
         "", "", "", "", 5, 5, "0"},
        {"keys outside any group", "host_addr=x\nbegin_load=1\n", "", "", "", "", "", 5, 5, nullptr},
        {"empty file", "", "", "", "", "", "", 5, 5, nullptr},
        {"no file", nullptr, "", "", "", "", "", 5, 5, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallDir dir;
        // An empty string and nullptr mean different things here: "" writes a file of no bytes,
        // nullptr writes none. The second shows below that the constructor never brings a file
        // into being.
        if (c.file)
            dir.write("updateconfig.ini", c.file);
        CUpdate update("u", "p", nullptr, dir.path());
        EXPECT_EQ(update.m_strSaveName, c.saveName);
        EXPECT_EQ(update.m_strHostAddr, c.hostAddr);
        EXPECT_EQ(update.m_strSourceAddr, c.sourceAddr);
        EXPECT_EQ(update.m_strAddrSource, c.addrSource);
        EXPECT_EQ(update.m_strSaveDir, c.saveDir);
        EXPECT_EQ(update.m_nTimeOut, c.timeOut);
        EXPECT_EQ(update.m_limits.connectSeconds, c.connectLimit);
        EXPECT_EQ(dir.exists("updateconfig.ini"), c.file != nullptr);
        if (c.beginLoadAfter) {
            // The reset needs a group, not an existing key. The row with [Address] alone has
            // neither [Comm] nor begin_load and still ends with Comm/begin_load at 0, so both are
            // added to the file.
            EXPECT_EQ(fixture::IniValue(dir.file("updateconfig.ini"), "Comm/begin_load"), c.beginLoadAfter);
        } else if (c.file) {
            EXPECT_EQ(dir.read("updateconfig.ini"), QByteArray(c.file)) << "a file without groups is never written";
        }
        // Without a save name the path stays empty. Joining the directory and an empty name would
        // give the directory itself as the download target.
        EXPECT_EQ(update.m_strSavePath, c.saveName.empty() ? "" : dir.path().toStdString() + "/" + c.saveName);
        // No row yields a destination directory or a version file path: the one row that sets them
        // uses /../ and version.ini, and both are turned down and read as unset.
        EXPECT_EQ(update.m_strDestDir, "");
        EXPECT_EQ(update.m_strVersionInfoPath, "");
    }
}

TEST(UpdateConfig, NamesAreReadAsGbkAndNoTwoDownloadsShareOne)
{
    InstallDir dir;
    // The two download names differ only in case, Vinfo.ini and VINFO.INI. They count as the same
    // name, and the one read for version_info is kept while change_log becomes empty.
    dir.write("updateconfig.ini", EncodeGbk(QStringLiteral("[Comm]\nsave_name=期权安装.run\nversion_info=Vinfo.ini\n"
                                                           "change_log=VINFO.INI\n")));
    CUpdate update("", "", nullptr, dir.path());
    // The expected path is built from Unicode text while the file holds GBK bytes, so equality
    // shows that the name was decoded on the way from the file to GetSavePath.
    EXPECT_EQ(update.GetSavePath(), dir.file(QStringLiteral("期权安装.run")));
    EXPECT_EQ(update.m_strVersionInfo, "Vinfo.ini");
    EXPECT_EQ(update.m_strChangeLog, "") << "the change log would overwrite the version information";
    EXPECT_FALSE(update.DownloadChangeLog()) << "an unconfigured download fails without a lookup";
}

TEST(UpdateConfig, SignKeyThatIsPresentButUnusableStaysConfigured)
{
    // 64 hex digits stand for 32 bytes, the length of an Ed25519 public key. One key uses a
    // lower-case digit and the other an upper-case one, so both spellings have to be accepted.
    const std::string key1(64, 'a'), key2(64, 'B');
    const struct {
        const char* name;
        std::string file;
        // configured says that a sign_key was found somewhere in the file, usable that it can be
        // checked against. The pair true and false matters most: a mistyped key must lead to
        // refused packages, not to packages accepted as if no key had been set.
        bool configured, usable;
        // A list is taken whole or not at all: a good key followed by abcd expects 0 keys, not 1.
        size_t keys;
    } cases[] = {
        {"none", "[Comm]\nhost_addr=h\n", false, false, 0},
        {"one key", "[Comm]\nsign_key=" + key1 + "\n", true, true, 1},
        {"two keys while rotating", "[Comm]\nsign_key= " + key1 + " , " + key2 + "\n", true, true, 2},
        {"a list with a bad entry", "[Comm]\nsign_key=" + key1 + ",abcd\n", true, false, 0},
        {"empty", "[Comm]\nsign_key=\n", true, false, 0},
        {"in the wrong section", "[Comm]\nhost_addr=h\n[Address]\nsign_key=" + key1 + "\n", true, false, 0},
        {"before any section", "sign_key=" + key1 + "\n[Comm]\nhost_addr=h\n", true, false, 0},
        {"twice", "[Comm]\nsign_key=" + key1 + "\nsign_key=" + key2 + "\n", true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallDir dir;
        dir.write("updateconfig.ini", QByteArray::fromStdString(c.file));
        CUpdate update("", "", nullptr, dir.path());
        EXPECT_EQ(update.m_signKeys.configured, c.configured);
        EXPECT_EQ(update.m_signKeys.usable(), c.usable);
        EXPECT_EQ(update.m_signKeys.keys.size(), c.keys);
    }
}

TEST(UpdateConfig, BeginLoadWriteChangesThatOneLineAndNothingElse)
{
    InstallDir dir;
    // The text mixes what a rewriting INI library would lose: CRLF endings, spaces round the
    // equals sign, a comment, a line without a key, a second begin_load and GBK bytes. Comparing
    // whole files afterwards catches a change to any of them.
    const QByteArray before = EncodeGbk(QStringLiteral(
        "; written by the installer\r\n[Comm]\r\nhost_addr = ftp://h\r\nBEGIN_LOAD = 1\r\nbegin_load=7\r\n"
        "save_name=安装.run\r\nthis line means nothing\r\n\r\n[Address]\r\nsave_dir=/addr/\r\n"));
    dir.write("updateconfig.ini", before);
    // Construction alone performs the first write, from 1 to 0. The object is not used further.
    CUpdate update("", "", nullptr, dir.path());
    QByteArray expected = before;
    // The replacement is case-sensitive, so it touches the upper-case line and leaves
    // begin_load=7. That is the expected result too: of two keys that match without regard to
    // case, the first is written.
    expected.replace("BEGIN_LOAD = 1", "BEGIN_LOAD = 0");
    EXPECT_EQ(dir.read("updateconfig.ini"), expected);
    EXPECT_TRUE(WriteBeginLoad(dir.path(), 1));
    expected.replace("BEGIN_LOAD = 0", "BEGIN_LOAD = 1");
    EXPECT_EQ(dir.read("updateconfig.ini"), expected);

    // A directory without updateconfig.ini: the write reports false, and the file must still be
    // missing afterwards.
    InstallDir empty;
    EXPECT_FALSE(WriteBeginLoad(empty.path(), 1));
    EXPECT_FALSE(empty.exists("updateconfig.ini"));
}

// ---- profile INI ----------------------------------------------------------------------

TEST(ProfileIni, ValuesAreTheBytesAfterTheEqualsSign)
{
    const QByteArray gbk = EncodeGbk(QStringLiteral("密码"));
    // Spaces around a value are dropped, but a pair of quotes enclosing it protects them: " padded
    // " keeps its inner spaces and loses the quotes. A lone opening quote, as in "open, is part of
    // the value.
    const ProfileIni ini = ProfileIni::FromBytes(
        "top=before any section\r\n[Account]\r\nuser = buyer \r\npassword=a,b;c\"d\\e" + gbk +
        "\r\n;password=commented\r\npassword=second\r\nquoted=\" padded \"\r\nhalf=\"open\r\n"
        "[ Other ]\r\nempty=\r\n[account]\r\nlate=1");
    const struct {
        QByteArray section, key;
        // nullopt means that the key does not exist and an empty array that it exists without a
        // value. The row other/empty depends on that difference.
        std::optional<QByteArray> value;
    } cases[] = {
        {"Account", "user", QByteArray("buyer")},
        {"ACCOUNT", "Password", "a,b;c\"d\\e" + gbk},  // first of two, every byte kept
        {"Account", "quoted", QByteArray(" padded ")},
        {"Account", "half", QByteArray("\"open")},
        {"other", "empty", QByteArray("")},
        {"Account", "late", QByteArray("1")},  // a section written twice is one section
        {"Other", "user", std::nullopt},
        {"", "top", QByteArray("before any section")},
        {"Account", ";password", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.section + "/" + c.key).toStdString());
        EXPECT_EQ(ini.value(c.section, c.key), c.value);
    }
    EXPECT_TRUE(ini.hasSection("OTHER"));
    // Keys before the first header belong to a section whose name is empty, and the lookup by key
    // ignores case as the others do.
    EXPECT_EQ(ini.sectionsWithKey("TOP"), QList<QByteArray>{""});
}

TEST(ProfileIni, AWriteChangesOrAddsOneLine)
{
    const struct {
        const char* name;
        QByteArray before;
        QByteArray section, key, value;
        // The whole file after the write. A new key goes below the last line of its section and
        // above the blank line that separates the next one. A last line without an ending gets one
        // first, in the CRLF style the file already uses.
        QByteArray after;
    } cases[] = {
        {"changes the first of two keys", "[A]\nk=1\n;c\nK=2\n", "a", "k", "9", "[A]\nk=9\n;c\nK=2\n"},
        {"adds at the end of its section", "[A]\nx=1\n\n[B]\ny=2\n", "A", "k", "9", "[A]\nx=1\nk=9\n\n[B]\ny=2\n"},
        {"adds the section at the end", "[A]\r\nx=1", "Comm", "begin_load", "0",
         "[A]\r\nx=1\r\n[Comm]\r\nbegin_load=0\r\n"},
        {"a key before any section is not the section's", "k=1\n[A]\n", "A", "k", "2", "k=1\n[A]\nk=2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileIni ini = ProfileIni::FromBytes(c.before);
        ini.setValue(c.section, c.key, c.value);
        EXPECT_EQ(ini.bytes(), c.after);
    }
}

TEST(ProfileIni, FileWritesRefuseLinksReadOnlyAndFilesWithoutSections)
{
    // The victim lies in a second directory, so a write that follows a link out of the first one
    // shows up as a change to its bytes.
    InstallDir dir, outside;
    const QByteArray victim = "[Comm]\nbegin_load=1\n";
    outside.write("victim.ini", victim);
    const QString victimPath = outside.file("victim.ini");
    const struct {
        const char* name;
        // Puts the row's kind of object at the path that is then written to. The victim's contents
        // are also the starting contents of the plain file, so a successful write would be visible
        // in either place.
        std::function<void(const QString&)> plant;
        bool written;
    } cases[] = {
        {"plain file", [&](const QString& p) { fixture::WriteFile(p, victim); }, true},
        {"symbolic link", [&](const QString& p) { QFile::link(victimPath, p); }, false},
        {"hard link", [&](const QString& p) {
             ASSERT_TRUE(fixture::HardLink(victimPath, p));
         }, false},
        {"read-only", [&](const QString& p) {
             // The directory itself stays writable, so replacing the file by a rename would still
             // work. The refusal therefore has to come from the mode of the file, not from a
             // failed rename.
             fixture::WriteFile(p, victim);
             fixture::SetMode(p, 0444);
         }, false},
        {"no section", [&](const QString& p) { fixture::WriteFile(p, "begin_load=1\n"); }, false},
        {"missing", [&](const QString&) {}, false},
        {"a directory", [&](const QString& p) { QDir().mkpath(p); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one directory and take their file name from the row name. The search for
        // leftovers after the loop thus covers the successful write and the refusals together.
        const QString path = dir.file(QString::fromLatin1(c.name) + ".ini");
        c.plant(path);
        QString why;
        EXPECT_EQ(WriteProfileString(path, "Comm", "begin_load", "0", &why), c.written) << why.toStdString();
        // The reason is set exactly when the write is refused; a caller may rely on an empty
        // string after success.
        EXPECT_EQ(c.written, why.isEmpty());
        EXPECT_EQ(fixture::ReadFile(victimPath), victim) << "nothing outside is written";
        if (c.written) {
            EXPECT_EQ(fixture::ReadFile(path), "[Comm]\nbegin_load=0\n");
        }
    }
    EXPECT_FALSE(QFileInfo::exists(dir.file("missing.ini")));
    // Hidden must be asked for, because names with a leading dot are otherwise left out of the
    // listing, and that dot is what marks a leftover temporary file here.
    for (const QString& name : QDir(dir.path()).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot))
        EXPECT_FALSE(name.startsWith('.')) << "a temporary file was left: " << name.toStdString();
}

// ---- the download account ----------------------------------------------------------

TEST(DownloadAccount, OnlyAFileThatTheUserAloneCanReadIsUsed)
{
    // Reading or writing by group or others disqualifies the file, whatever it contains.
    // Owner-only modes pass, with or without the owner's write permission.
    struct Case {
        const char* name;
        unsigned mode;
        bool used;
    } cases[] = {{"0600", 0600, true}, {"0400", 0400, true}, {"group-readable", 0640, false},
                 {"world-readable", 0644, false}, {"group-writable", 0620, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallDir dir;
        // The password holds characters that INI readers often treat as comment, quote or escape,
        // and bytes outside ASCII. It must come back byte for byte, or the login would fail at the
        // server with no hint why.
        const QByteArray password = "s3cret:with colon, ; \" \\ " + EncodeGbk(QStringLiteral("密码"));
        dir.write("account.ini", "[Account]\r\nuser=buyer\r\npassword=" + password + "\r\n");
        // The mode is set after the write, so it does not depend on the umask, and a file of mode
        // 0400 can be filled at all.
        ASSERT_TRUE(fixture::SetMode(dir.file("account.ini"), c.mode));
        const DownloadAccount account = ReadDownloadAccount(dir.file("account.ini"));
        // A refused file is no error to the caller: it yields an empty user and password, the same
        // as the absent file below.
        EXPECT_EQ(account.user, c.used ? "buyer" : "");
        EXPECT_EQ(account.password, c.used ? password.toStdString() : "");
    }
    InstallDir dir;
    EXPECT_EQ(ReadDownloadAccount(dir.file("absent.ini")).user, "");
}

// ---- transfers against real servers -------------------------------------------------

class Transfers : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_files.write("Vinfo.ini", "[Version]\nversion=5.0.10\n");
        // 300 KiB, well below the package cap of 2 MiB that Engine sets, so a download of this
        // file is never ended by its size.
        m_files.write("package.run", QByteArray(300 * 1024, 'p'));
    }

    // A CUpdate whose URLs start at base + source, with tight limits.
    std::unique_ptr<CUpdate> Engine(const QString& base, const QString& source, const peers::Login& login)
    {
        // Each call rewrites the settings file, which must be in place before the constructor
        // below reads it. An engine built earlier keeps the settings it read.
        m_app.write("updateconfig.ini", ("[Comm]\nhost_addr=" + base + "\nsrource_addr=" + source +
                                         "\ntarget_file_name=package.run\nversion_info=Vinfo.ini\nsave_name=setup.run\n")
                                            .toUtf8());
        auto update = std::make_unique<CUpdate>(login.user.toStdString(), login.password.toStdString(), nullptr,
                                                m_app.path());
        // The limits are narrowed after construction, because the constructor derives them from
        // time_out, and before any transfer, because a running one may read them from another
        // thread.
        update->m_limits.connectSeconds = 2;
        update->m_limits.smallTotalSeconds = 3;
        update->m_limits.lowSpeedSeconds = 2;
        update->m_limits.packageTotalSeconds = 4;
        // The caps are 1 MiB for a small file and 2 MiB for the package. They stay in force in
        // successful cases too, where only the times are widened.
        update->m_limits.smallMaxBytes = 1 << 20;
        update->m_limits.packageMaxBytes = 2 << 20;
        return update;
    }

    // For a transfer that must succeed: the time limits bound a hang only
    // (a starved machine's servers answer late); the size caps stay.
    static void HangLimitsOnly(CUpdate& update)
    {
        update.m_limits.connectSeconds = 60;
        update.m_limits.smallTotalSeconds = 60;
        update.m_limits.lowSpeedSeconds = 60;
        update.m_limits.packageTotalSeconds = 60;
    }

    struct SmallCase {
        const char* source;
        bool ok;
        // For a failing case this is the older text, since a failed download must leave the
        // previous file as it was.
        const char* result;  // what Vinfo.ini holds afterwards
    };

    // Each case against one server, starting from an older Vinfo.ini.
    void RunSmallCases(const QString& base, const peers::Login& login, const std::vector<SmallCase>& cases)
    {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.source);
            // A new engine for each case, because the source directory is a setting that is fixed
            // once the constructor has returned.
            auto update = Engine(base, c.source, login);
            if (c.ok)
                HangLimitsOnly(*update);
            // The older contents are written again before each case. Otherwise the file from an
            // earlier success would make a later download that did nothing look right.
            m_app.write("Vinfo.ini", "[Version]\nversion=old\n");
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(update->DownloadVersionInfo(), c.ok);
            // A failure, a stall or a trickle ends by the limits of a few
            // seconds; this bounds a hang.
            if (!c.ok) {
                EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "transfers are bounded";
            }
            EXPECT_EQ(m_app.read("Vinfo.ini"), QByteArray(c.result));
            // The temporary file beside the target is gone in both outcomes: renamed into place
            // after a success, removed after a failure.
            EXPECT_FALSE(m_app.exists("Vinfo.ini.part"));
        }
    }

    // m_files is the directory the servers publish, m_app the one the updater is installed in.
    // Keeping them apart means that a file found in m_app was put there by the engine or by the
    // test itself.
    InstallDir m_files;
    InstallDir m_app;
    // Drawn anew for each test. The same login goes to the server when it starts and to the
    // engine.
    peers::Login m_login = peers::Login::Random();
};

TEST_F(Transfers, SmallFilesFromNginxAndVsftpdWithTheirLogin)
{
    QString why;
    std::unique_ptr<peers::Peer> servers[] = {peers::HttpPeer::Start(m_files.path(), m_login, &why),
                                              peers::FtpPeer::Start(m_files.path(), m_login, &why)};
    peers::Login wrong = m_login;
    // One added character makes the password wrong while the user name stays valid. The server
    // still has the file, so the failure expected below comes from the login alone.
    wrong.password += "x";
    for (const auto& server : servers) {
        // A server that could not be started is reported and passed over, so the other one is
        // still tested.
        if (!server) {
            fixture::ReportMissingPeer(why);
            continue;
        }
        SCOPED_TRACE(server->base().toStdString());
        RunSmallCases(server->base(), m_login,
                      {{"/", true, "[Version]\nversion=5.0.10\n"}, {"/missing/", false, "[Version]\nversion=old\n"}});
        RunSmallCases(server->base(), wrong, {{"/", false, "[Version]\nversion=old\n"}});
    }
}

TEST_F(Transfers, OnlyDownloadProtocolsAndOnlyVerifiedTlsPeers)
{
    QString why;
    auto https = peers::HttpPeer::Start(m_files.path(), m_login, &why, true);
    SKIP_WITHOUT(https, why);
    // An untrusted certificate fails; so do schemes a download server never uses.
    RunSmallCases(https->base(), m_login, {{"/", false, "[Version]\nversion=old\n"}});
    // The URL names a file that exists and is readable, so the download can fail only because the
    // scheme is not allowed.
    RunSmallCases("file://" + m_files.path(), m_login, {{"/", false, "[Version]\nversion=old\n"}});
    // The port belongs to the server started above and accepts connections. The failure can
    // therefore not be put down to a refused connection.
    RunSmallCases(QStringLiteral("dict://127.0.0.1:%1").arg(https->port()), m_login,
                  {{"/", false, "[Version]\nversion=old\n"}});
}

TEST_F(Transfers, EmptyAccountStillSendsALoginOfTheColonAlone)
{
    // A login is sent as user and password joined by a colon, so two empty parts leave the colon
    // alone. The peer is started with the same empty login.
    const peers::Login empty{QString(), QString()};
    QString why;
    auto peer = peers::ScriptedPeer::Start(m_files.path(), empty, &why);
    SKIP_WITHOUT(peer, why);
    RunSmallCases(peer->base(), empty, {{"/files/", true, "[Version]\nversion=5.0.10\n"}});
}

TEST_F(Transfers, SmallFilesFromAMisbehavingServer)
{
    QString why;
    auto peer = peers::ScriptedPeer::Start(m_files.path(), m_login, &why);
    SKIP_WITHOUT(peer, why);
    // The first path element selects the peer's behaviour. A missing length is no error, while a
    // stalled or trickling answer ends by the limits of 2 and 3 seconds from Engine, and an
    // oversized one by the cap of 1 MiB.
    RunSmallCases(peer->base(), m_login,
                  {
                      {"/files/", true, "[Version]\nversion=5.0.10\n"},
                      {"/status404/", false, "[Version]\nversion=old\n"},  // not the error page
                      {"/stall/", false, "[Version]\nversion=old\n"},
                      {"/slow/", false, "[Version]\nversion=old\n"},
                      {"/huge/", false, "[Version]\nversion=old\n"},     // size cap
                      {"/empty/", true, ""},  // an empty answer, never the older file acted on
                      {"/nolength/", true, "[Version]\nversion=5.0.10\n"},
                  });
}

struct PackageRun {
    bool success = false, fail = false;
    // Keeps -1 when signal_filesize is never emitted, which tells a missing size from a reported
    // size of zero.
    double size = -1;
};

// Runs one complete package download and returns the signals it gave. The lambdas keep referring
// to run for as long as the engine lives, so pass a fresh engine to each call, as the callers here
// do.
PackageRun FetchPackage(CUpdate& update)
{
    PackageRun run;
    QObject::connect(&update, &CUpdate::signal_filesize, [&](double size) { run.size = size; });
    QObject::connect(&update, &CUpdate::signal_downloadSuccess, [&] { run.success = true; });
    QObject::connect(&update, &CUpdate::signal_downloadFail, [&] { run.fail = true; });
    CDownLoadThread worker;
    // The worker takes no engine as an argument and finds it through this global, so it must be
    // set before OnDownloaded. It is cleared afterwards because the caller soon destroys the
    // engine.
    g_pUpdate = &update;
    // Called directly instead of through a started thread, so the download runs on this thread.
    // The lambdas run during the call, and run is complete when it returns.
    worker.OnDownloaded();
    g_pUpdate = nullptr;
    return run;
}

TEST_F(Transfers, PackageSizeQueryAndDownloadOnEachServer)
{
    const QByteArray package = m_files.read("package.run");
    const double length = package.size();
    struct Case {
        const char* server;
        const char* source;
        bool success;
        double size;  // -1: no size reported
    };
    // A reported size does not promise a download: /stall/ reports 1000 bytes and /slow/ the full
    // length, and both fail. The reverse holds for /nolength/, which reports nothing and succeeds.
    const Case cases[] = {
        {"nginx", "/", true, length},
        {"ftp", "/", true, length},
        {"scripted", "/files/", true, length},
        {"scripted", "/nolength/", true, -1},  // downloads all the same
        {"scripted", "/status404/", false, -1},
        {"scripted", "/stall/", false, 1000},
        {"scripted", "/huge/", false, -1},
        {"scripted", "/slow/", false, length},  // far below the minimum rate
    };
    QString why;
    auto http = peers::HttpPeer::Start(m_files.path(), m_login, &why);
    auto ftp = peers::FtpPeer::Start(m_files.path(), m_login, &why);
    auto scripted = peers::ScriptedPeer::Start(m_files.path(), m_login, &why);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + c.source);
        // The server name is compared as a std::string, because == on two const char pointers
        // would compare addresses. A server that did not start gives a null pointer, which the
        // check below passes over.
        const peers::Peer* peer = c.server == std::string("nginx") ? static_cast<peers::Peer*>(http.get())
                                  : c.server == std::string("ftp") ? static_cast<peers::Peer*>(ftp.get())
                                                                   : scripted.get();
        if (!peer) {
            fixture::ReportMissingPeer(why);
            continue;
        }
        auto update = Engine(peer->base(), c.source, m_login);
        // Raises the whole-transfer limit from 4 to 60 seconds, so that the low-speed limit of 2
        // seconds is what has to end /slow/. A transfer that ran on to the total limit would miss
        // the 60-second bound checked below.
        update->m_limits.packageTotalSeconds = 60;
        if (c.success)
            HangLimitsOnly(*update);
        // Removes the package of an earlier successful case, which would otherwise hide a missing
        // download or look like a partial one.
        QFile::remove(m_app.file("setup.run"));
        const auto start = std::chrono::steady_clock::now();
        const PackageRun run = FetchPackage(*update);
        // A failure ends by the limits of a few seconds; this bounds a hang.
        if (!c.success) {
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        }
        EXPECT_FALSE(m_app.exists("setup.run.part"));
        EXPECT_EQ(run.success, c.success);
        EXPECT_EQ(run.fail, !c.success);
        EXPECT_EQ(run.size, c.size);
        if (c.success) {
            EXPECT_EQ(m_app.read("setup.run"), package);
            EXPECT_EQ(QFileInfo(m_app.file("setup.run")).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0)
                << "the package is the user's alone";
        } else {
            EXPECT_FALSE(m_app.exists("setup.run")) << "a partial package is never where the installer runs";
        }
    }
}

TEST_F(Transfers, LinksPlantedAtDownloadPathsAreReplacedNotWrittenThrough)
{
    QString why;
    auto peer = peers::ScriptedPeer::Start(m_files.path(), m_login, &why);
    SKIP_WITHOUT(peer, why);
    InstallDir outside;
    const QByteArray victim = "someone else's file\n";
    const QString victimPath = outside.file("victim");
    // The final package name and both temporary names. A single name is planted in each round, but
    // the version file and the package are both fetched, so the round reaches the planted name
    // either way.
    const char* const planted[] = {"setup.run", "setup.run.part", "Vinfo.ini.part"};
    for (const char* name : planted) {
        SCOPED_TRACE(name);
        fixture::WriteFile(victimPath, victim);
        // A mode readable by everyone makes a second kind of damage visible: the package is
        // created for its owner alone, and tightening the mode through the link would take the
        // victim's read permission away.
        fixture::SetMode(victimPath, 0644);
        auto update = Engine(peer->base(), "/files/", m_login);
        HangLimitsOnly(*update);
        QFile::remove(m_app.file(name));
        // A hard link is used because opening without following links does not stop at one. Only a
        // new file under that name keeps the victim's bytes and mode out of reach.
        ASSERT_TRUE(fixture::HardLink(victimPath, m_app.file(name)));
        EXPECT_TRUE(update->DownloadVersionInfo());
        EXPECT_TRUE(FetchPackage(*update).success);
        EXPECT_EQ(m_app.read("setup.run"), m_files.read("package.run"));
        EXPECT_EQ(fixture::ReadFile(victimPath), victim);
        EXPECT_EQ(QFileInfo(victimPath).permissions() & QFile::ReadOther, QFile::ReadOther) << "mode untouched";
        QFile::remove(m_app.file(name));
    }
}

TEST_F(Transfers, SmallTransferOnTheGuiThreadLetsEventsRun)
{
    QString why;
    auto peer = peers::ScriptedPeer::Start(m_files.path(), m_login, &why);
    SKIP_WITHOUT(peer, why);
    auto update = Engine(peer->base(), "/stall/", m_login);
    // The stalled transfer lasts about 2 seconds, room for some 40 ticks at 50 ms. Asking for 3
    // leaves a wide margin for a slow machine, while a call that blocked this thread would give
    // none.
    update->m_limits.smallTotalSeconds = 2;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(50);
    EXPECT_FALSE(update->DownloadVersionInfo());
    EXPECT_GE(ticks, 3) << "a frozen window handles no event until the transfer ends";
}

// ---- package checks ------------------------------------------------------------------

TEST(PackageCheck, DigestComparisonRefusesEmptyAndMalformedDigests)
{
    const QString md5 = fixture::Md5Hex("abc");
    // Case and surrounding blanks are ignored, but the length must be right: the first 31 digits
    // alone do not match. The last row swaps the final digit for 0, or for 1 when it is 0 already,
    // so it differs for whatever digest comes in.
    const struct {
        QString expected;
        bool match;
    } cases[] = {{md5, true},
                 {md5.toUpper(), true},
                 {"  " + md5 + "\t", true},
                 {QString(), false},
                 {"   ", false},
                 {md5.left(31), false},
                 {md5.left(31) + "g", false},
                 {md5.left(31) + (md5.endsWith('0') ? "1" : "0"), false}};
    for (const auto& c : cases)
        EXPECT_EQ(DigestMatches(md5, c.expected), c.match) << c.expected.toStdString();
    EXPECT_FALSE(DigestMatches(QString(), QString())) << "an unreadable file against no digest";
}

TEST(PackageCheck, SignatureIsRequiredOnlyWhereAKeyIsConfigured)
{
    // sodium_init returns 0 the first time, 1 when the library is already initialised and -1 on
    // failure. Testing for zero alone would fail as soon as an earlier test had called it.
    ASSERT_GE(sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    char hex[crypto_sign_PUBLICKEYBYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
    const QByteArray package = "#!/bin/sh\nexit 0\n";
    QByteArray sig(crypto_sign_BYTES, 0);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(package.constData()), package.size(), sk);
    QByteArray badSig = sig;
    badSig[0] = static_cast<char>(badSig[0] ^ 1);

    // The digest is right in every row, so the key and the signature decide alone. One bad entry
    // spoils a key list even when its other key made the signature.
    const struct {
        const char* name;
        std::string key;
        QByteArray sig;  // empty: no signature file
        bool ok;
    } cases[] = {
        {"no key, no signature", "", "", true},
        {"key and good signature", hex, sig, true},
        {"good signature, its key second in the list", std::string(64, 'a') + "," + hex, sig, true},
        {"good signature, a list holding a bad entry", std::string(hex) + ",x", sig, false},
        {"key and flipped signature", hex, badSig, false},
        {"key and short signature", hex, sig.left(63), false},
        {"key without signature", hex, "", false},
        {"malformed key", "abcd", sig, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallDir dir;
        dir.write("setup.run", package);
        if (!c.sig.isEmpty())
            dir.write("setup.run.sig", c.sig);
        QString why;
        // An empty key stands for a setting that is absent, hence the default SigningKeys with
        // nothing configured. Parsing is kept for text that was really given, good or malformed.
        const SigningKeys keys = c.key.empty() ? SigningKeys() : SigningKeys::Parse(c.key);
        const CheckedPackage checked = CheckedPackage::Open(dir.file("setup.run"), fixture::Md5Hex(package), keys,
                                                            dir.file("setup.run.sig"), kLimit, &why);
        EXPECT_EQ(checked.ok(), c.ok) << why.toStdString();
    }
}

// A package refused for its bytes goes, and is never made executable on
// the way: nothing owner-executable that failed its checks is left, not
// even to whoever still holds it open. One that passes stays, executable.
TEST(PackageCheck, APackageRefusedForItsDigestOrSignatureIsDeleted)
{
    ASSERT_GE(sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    char hex[crypto_sign_PUBLICKEYBYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
    const QByteArray package = "#!/bin/sh\nexit 0\n";
    QByteArray sig(crypto_sign_BYTES, 0);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(package.constData()), package.size(), sk);
    QByteArray badSig = sig;
    badSig[5] = static_cast<char>(badSig[5] ^ 0x10);

    // The script is 17 bytes long. With a limit of 17 it is kept and with 16 it is refused, so the
    // limit itself is still allowed.
    const std::int64_t exact = package.size();
    const struct {
        const char* name;
        QString md5;
        std::string key;
        QByteArray sig;  // empty: no signature file
        std::int64_t limit;
        bool kept;
    } cases[] = {
        {"digest and signature pass", fixture::Md5Hex(package), hex, sig, kLimit, true},
        {"no key, digest passes", fixture::Md5Hex(package), "", "", kLimit, true},
        {"at the download limit", fixture::Md5Hex(package), hex, sig, exact, true},
        {"digest of other bytes", fixture::Md5Hex("other"), "", "", kLimit, false},
        {"no digest published", "", "", "", kLimit, false},
        {"malformed digest", "xyz", "", "", kLimit, false},
        {"flipped signature", fixture::Md5Hex(package), hex, badSig, kLimit, false},
        {"signature missing", fixture::Md5Hex(package), hex, "", kLimit, false},
        {"unusable key", fixture::Md5Hex(package), "abcd", sig, kLimit, false},
        {"a byte past the download limit", fixture::Md5Hex(package), hex, sig, exact - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallDir dir;
        dir.write("setup.run", package);
        // Starts without an execute bit, so one that is found after the check can only have been
        // set by the check.
        ASSERT_TRUE(fixture::SetMode(dir.file("setup.run"), 0644));
        if (!c.sig.isEmpty())
            dir.write("setup.run.sig", c.sig);
        // Opened before the check, this descriptor still reaches the file after its name is
        // deleted, so the mode of a refused package can be read too.
        const orv::files::File held = orv::files::open_read_nofollow(dir.file("setup.run").toStdString());
        QString why;
        const SigningKeys keys = c.key.empty() ? SigningKeys() : SigningKeys::Parse(c.key);
        const CheckedPackage checked =
            CheckedPackage::Open(dir.file("setup.run"), c.md5, keys, dir.file("setup.run.sig"), c.limit, &why);
        EXPECT_EQ(checked.ok(), c.kept) << why.toStdString();
        EXPECT_EQ(QFile::exists(dir.file("setup.run")), c.kept);
        const unsigned mode = orv::files::status(held).mode;
        // The mask covers the execute bits of owner, group and others. A package that passes gets
        // the owner's bit alone (0100), and a refused one has none of the three.
        EXPECT_EQ(mode & 0111u, c.kept ? 0100u : 0u) << std::oct << mode;
        if (!c.kept) {
            EXPECT_TRUE(why.endsWith("the package is deleted")) << why.toStdString();
        }
    }
}

// The signature is checked over the bytes in pieces (a package's as they
// are read); it must decide every case as libsodium's whole-message check
// does: good signatures of messages of any length pass, and a flipped bit
// anywhere, a malleated S (S + L), a small-order R or key, another key or
// other bytes fail.
TEST(PackageCheck, TheSignatureCheckInPiecesDecidesAsTheWholeMessageCheck)
{
    ASSERT_GE(sodium_init(), 0);
    InstallDir dir;
    const QString sigPath = dir.file("file.sig");
    // S + L, the group order L = 2^252 + 27742317777372353535851937790883648493.
    const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    // Adds L to S, the second half of the 64 signature bytes, low byte first with a carry: 0x20 +
    // 0xed is 0x10d, which stores 0x0d and carries 1. The result is the same number modulo L, so a
    // check that does not insist on the reduced S would accept it.
    auto plus_order = [&](QByteArray sig) {
        unsigned carry = 0;
        for (int i = 0; i < 32; ++i) {
            // The cast comes first because char may be signed; a byte such as 0x80 would otherwise
            // enter the sum as a negative number.
            const unsigned sum = static_cast<unsigned char>(sig[32 + i]) + order[i] + carry;
            sig[32 + i] = static_cast<char>(sum & 0xff);
            carry = sum >> 8;
        }
        return sig;
    };
    const QByteArray identity = QByteArray(1, 1) + QByteArray(31, 0);  // the neutral point, of small order
    int checked = 0;
    // Ed25519 hashes 64 bytes of R and key ahead of the message, in SHA-512 blocks of 128 bytes.
    // Messages of 63, 64 and 65 bytes therefore end just before, at and just after a block
    // boundary, and 0 covers the empty message.
    for (int size : {0, 1, 63, 64, 65, 4096, 100000}) {
        unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        unsigned char otherPk[crypto_sign_PUBLICKEYBYTES], otherSk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(otherPk, otherSk);
        QByteArray message(size, 0);
        randombytes_buf(message.data(), static_cast<std::size_t>(message.size()));
        QByteArray sig(crypto_sign_BYTES, 0);
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.constData()), message.size(), sk);
        auto flipped = [](QByteArray bytes, int at) {
            bytes[at] = static_cast<char>(bytes[at] ^ 0x04);
            return bytes;
        };
        const QByteArray key(reinterpret_cast<const char*>(pk), sizeof pk);
        const QByteArray otherKey(reinterpret_cast<const char*>(otherPk), sizeof otherPk);
        // One sound signature and ten altered cases, each differing from it in a single respect.
        // The empty message has no byte to flip, so there the last row uses a one-byte message
        // instead.
        const struct {
            const char* what;
            QByteArray message, sig, key;
        } cases[] = {
            {"good", message, sig, key},
            {"R flipped", message, flipped(sig, 0), key},
            {"R's last byte flipped", message, flipped(sig, 31), key},
            {"S flipped", message, flipped(sig, 32), key},
            {"S's last byte flipped", message, flipped(sig, 63), key},
            {"S + L", message, plus_order(sig), key},
            {"small-order R", message, identity + sig.mid(32), key},
            {"small-order key", message, sig, identity},
            {"another key", message, sig, otherKey},
            {"a byte more", message + "x", sig, key},
            {"a byte flipped", size ? flipped(message, size / 2) : QByteArray("x"), sig, key},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + c.what);
            fixture::WriteFile(sigPath, c.sig);
            // libsodium's own answer is the reference for both comparisons below. The separate
            // check that only the good row passes keeps a mistake shared by both sides from going
            // unnoticed.
            const bool whole = crypto_sign_verify_detached(
                                   reinterpret_cast<const unsigned char*>(c.sig.constData()),
                                   reinterpret_cast<const unsigned char*>(c.message.constData()),
                                   static_cast<unsigned long long>(c.message.size()),
                                   reinterpret_cast<const unsigned char*>(c.key.constData())) == 0;
            QString why;
            const bool pieces =
                SignatureValid(c.message, SigningKeys::Parse(c.key.toHex().toStdString()), sigPath, &why);
            EXPECT_EQ(pieces, whole) << why.toStdString();
            EXPECT_EQ(pieces, std::string(c.what) == "good");
            // The same bytes as a package, read from the file in 64 KiB
            // pieces (100000 bytes are two): its digest passes, so the
            // signature alone decides.
            dir.write("setup.run", c.message);
            // The package file is written again for each row just before this, because a package
            // that fails its signature is deleted by the check.
            const bool opened = CheckedPackage::Open(dir.file("setup.run"), fixture::Md5Hex(c.message),
                                                     SigningKeys::Parse(c.key.toHex().toStdString()), sigPath,
                                                     kLimit, &why)
                                    .ok();
            EXPECT_EQ(opened, whole) << why.toStdString();
            ++checked;
        }
    }
    // 7 message sizes times 11 rows. The count guards against a loop that silently covers less
    // than intended.
    EXPECT_EQ(checked, 77);
}

// A package past 2 GiB (sparse: no disk is used) is refused by its size
// before a byte is read; one the limit admits is checked in bounded memory.
// Neither is made executable.
TEST(PackageCheck, APackagePastTheLimitIsNotReadAndOneWithinIsCheckedInBoundedMemory)
{
    // Reads the peak resident memory of this process in kB: a line such as "VmHWM:   5120 kB"
    // gives 5120 once the six characters of the label are cut off. The result is -1 where the
    // value cannot be read.
    auto peak_kb = [] {
        QFile status("/proc/self/status");
        if (!status.open(QIODevice::ReadOnly))
            return -1L;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toLong();
        return -1L;
    };
    // On Linux, writing 5 to this file sets the recorded peak back to the present use. Without
    // that, an earlier and larger peak would hide growth during the check. False means that the
    // memory cannot be measured here.
    auto reset_peak = [] {
        QFile refs("/proc/self/clear_refs");
        return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
    };
    // The expected reasons tell the two paths apart. The first file exceeds the limit, and also
    // 2^31 bytes, and is refused by its size; the second can only fail on its digest after all 256
    // MiB have been read.
    const struct {
        const char* name;
        std::int64_t size, limit;
        const char* why;
    } cases[] = {
        {"2.1 GiB", (std::int64_t{2} << 30) + (std::int64_t{100} << 20), kLimit, "larger than the download limit"},
        {"256 MiB within the limit", std::int64_t{256} << 20, kLimit, "does not match its MD5 digest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallDir dir;
        {
            QFile f(dir.file("setup.run"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(c.size));
        }
        const orv::files::File held = orv::files::open_read_nofollow(dir.file("setup.run").toStdString());
        const bool measured = reset_peak();
        // Taken after the reset, so it is the baseline against which the growth is measured.
        const long before = peak_kb();
        QString why;
        const CheckedPackage checked =
            CheckedPackage::Open(dir.file("setup.run"), fixture::Md5Hex("other"), {}, "", c.limit, &why);
        EXPECT_FALSE(checked.ok());
        EXPECT_TRUE(why.contains(c.why)) << why.toStdString();
        EXPECT_FALSE(QFile::exists(dir.file("setup.run")));
        EXPECT_EQ(orv::files::status(held).mode & 0111u, 0u);
        if (measured) {
            // 64 MiB is a quarter of the larger file that is actually read, so a check that loaded
            // the package whole would go past it.
            EXPECT_LT(peak_kb() - before, 64 * 1024) << "peak resident memory grew";
        }
    }
}

// Runs check on a thread and waits for it with a limit that a busy machine
// meets many times over; when it is still running after that, unblock()
// frees it and the check counts as having waited.
template <class Result>
bool EndsWithoutWaiting(const std::function<Result()>& check, const std::function<void()>& unblock, Result* result)
{
    std::future<Result> running = std::async(std::launch::async, check);
    const bool ended = running.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    // Getting the result waits for the thread without a limit, so a check that hangs must be freed
    // first or the test would never end.
    if (!ended)
        unblock();
    *result = running.get();
    return ended;
}

// A FIFO at the package path is no package: neither the check nor the
// digest waits for a writer to open it, and it is left where it is.
TEST(PackageCheck, AFifoAtThePackagePathIsRefusedWithoutWaiting)
{
    InstallDir dir;
    const QString path = dir.file("setup.run");
    const std::string native = path.toStdString();
    ASSERT_EQ(::mkfifo(native.c_str(), 0600), 0);
    // A writer's open frees a reader that waits in its own open.
    auto unblock = [&] {
        // O_NONBLOCK keeps this open from waiting in its turn: with no reader on the FIFO it fails
        // at once. When a reader is waiting the open succeeds, and closing it then gives that
        // reader an end of file.
        const int fd = ::open(native.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    };
    QString why;
    // Starts with the value that is not expected, as does md5 below, so an untouched variable
    // cannot pass for a refusal.
    bool ok = true;
    EXPECT_TRUE(EndsWithoutWaiting<bool>(
        [&] { return CheckedPackage::Open(path, fixture::Md5Hex("x"), {}, "", kLimit, &why).ok(); }, unblock, &ok));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(why.contains("not a regular file")) << why.toStdString();
    QString md5 = "unset";
    EXPECT_TRUE(EndsWithoutWaiting<QString>([&] { return Md5HexOfFile(path); }, unblock, &md5));
    EXPECT_TRUE(md5.isEmpty()) << md5.toStdString();
    // Kind::Other shows that the FIFO is still there: unlike a regular file with a wrong digest,
    // it is refused without being deleted.
    EXPECT_EQ(orv::files::link_status(native).kind, orv::files::Kind::Other);
}

// A package still being written to while it is checked is read no further
// than the download limit. Here it is at the limit when the check looks at
// its size, and grows by a terabyte of holes the moment the check makes it
// owner-only, before it reads a byte: the check stops one byte past the
// limit and refuses it. (Were the growth noticed too late, the check would
// have read the package whole and refused its digest.) Either way it ends,
// and the package goes.
TEST(PackageCheck, APackageThatGrowsWhileCheckedIsReadNoFurtherThanTheLimit)
{
    InstallDir dir;
    const std::int64_t limit = std::int64_t{64} << 20;
    const QString path = dir.file("setup.run");
    const std::string native = path.toStdString();
    {
        QFile f(path);
        // Exactly at the limit, 67108864 bytes, so the first look at the size lets it through and
        // the reading itself has to notice the growth.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(limit));
    }
    // Opened before the check, so it can still change the size of the same file whatever happens
    // to the name. It serves both to grow the file and, should the check hang, to shrink it.
    const orv::files::File writer = orv::files::open_read_write(native, 0600);
    ASSERT_TRUE(writer.is_open());
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // IN_ATTRIB reports a change of mode, which is the signal that the check has started on the
    // file. The watch must exist before the check runs, or the event would be lost.
    ASSERT_GE(::inotify_add_watch(watch, native.c_str(), IN_ATTRIB), 0);
    std::atomic<bool> checked{false}, grown{false};
    std::thread grower([&] {
        // The wait of 50 ms per round lets the thread notice that the check has ended even when no
        // event arrives.
        while (!checked) {
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char events[4096];
            if (::read(watch, events, sizeof events) > 0) {
                // Extends the file to 1 << 40 bytes without writing data. It happens once, and the
                // thread then ends.
                grown = ::ftruncate(writer.descriptor(), off_t{1} << 40) == 0;
                return;
            }
        }
    });
    QString why;
    bool ok = true;
    const bool ended = EndsWithoutWaiting<bool>(
        [&] { return CheckedPackage::Open(path, fixture::Md5Hex("other"), {}, "", limit, &why).ok(); },
        // Shrunk, it ends whatever read it was in.
        [&] { EXPECT_EQ(::ftruncate(writer.descriptor(), 0), 0); }, &ok);
    // Must be set before the join, since the thread may still be waiting for an event that never
    // comes. The watch is closed only after the join because the thread polls it until then.
    checked = true;
    grower.join();
    ::close(watch);
    EXPECT_TRUE(ended) << "the check read on past the limit";
    EXPECT_FALSE(ok);
    EXPECT_TRUE(why.contains("grew past the download limit") || why.contains("does not match its MD5 digest"))
        << why.toStdString();
    if (!grown)
        std::cout << "[          ] the package did not grow before the check ended; nothing was shown\n";
    EXPECT_FALSE(QFile::exists(path));
}

TEST(PackageCheck, StartsExactlyTheCheckedBytesDetached)
{
    InstallDir dir;
    const QString record = dir.file("record.txt");
    // A script that appends a line with its arguments to the record file, so the record shows
    // which bytes ran, with what arguments and how often.
    const QByteArray installer = fixture::RecordingInstaller(record);
    dir.write("setup.run", installer);
    QString why;
    CheckedPackage checked =
        CheckedPackage::Open(dir.file("setup.run"), fixture::Md5Hex(installer), {}, "", kLimit, &why);
    ASSERT_TRUE(checked.ok()) << why.toStdString();
    EXPECT_TRUE(QFileInfo(dir.file("setup.run")).permissions() & QFile::ExeOwner);

    // Swapping the file after the check changes nothing: the checked bytes run.
    QFile::remove(dir.file("setup.run"));
    // The replacement would write a line of its own to the same record, so running it by mistake
    // would show up in the comparison below.
    dir.write("setup.run", "#!/bin/sh\necho swapped >> '" + QFile::encodeName(record) + "'\n");
    ASSERT_TRUE(StartDetached(checked, dir.file("setup.run"), {"/verysilent"}, &why)) << why.toStdString();
    // The installer is detached, and its start returns without waiting for it to finish. The line
    // end in the record is the sign that its line is complete.
    ASSERT_TRUE(fixture::WaitFor([&] { return dir.read("record.txt").contains('\n'); }, 60000));
    EXPECT_EQ(dir.read("record.txt"), "run:/verysilent\n");

    dir.write("broken.run", "neither a script nor a program");
    // The digest fits and no key is set, so the check accepts these bytes. That they cannot be
    // executed comes out only at the start, which must then report the failure with a reason.
    CheckedPackage broken = CheckedPackage::Open(dir.file("broken.run"), fixture::Md5Hex("neither a script nor a program"),
                                                 {}, "", kLimit, &why);
    ASSERT_TRUE(broken.ok());
    EXPECT_FALSE(StartDetached(broken, dir.file("broken.run"), {}, &why));
    EXPECT_FALSE(why.isEmpty());

    // The fork that detaches the installer fails: a failure, not silence.
    why.clear();
    // Stands in for the fork and fails the way the system call does when no process can be
    // created: -1 with errno set to EAGAIN.
    orv::process::g_detach_fork = [] {
        errno = EAGAIN;
        return -1;
    };
    const bool started = StartDetached(checked, dir.file("setup.run"), {}, &why);
    // Put back before the expectations, so the tests that follow fork normally whatever the
    // outcome here.
    orv::process::g_detach_fork = orv::process::system_fork;
    EXPECT_FALSE(started);
    EXPECT_FALSE(why.isEmpty());
    // Gives an installer that was started in spite of the reported failure time to write its line,
    // which the comparison below would then find.
    QTest::qWait(300);
    EXPECT_EQ(dir.read("record.txt"), "run:/verysilent\n") << "nothing ran";
}

TEST(PackageCheck, APackageWithASecondNameIsRefusedAndItsModeLeftAlone)
{
    InstallDir dir, outside;
    const QByteArray installer = "#!/bin/sh\nexit 0\n";
    outside.write("victim", installer);
    const QString victim = outside.file("victim");
    ASSERT_TRUE(fixture::SetMode(victim, 0644));
    // Both names now belong to one file, so a change of mode made through setup.run would appear
    // on the victim. The digest is right and no key is set, which leaves the second name as the
    // reason for the refusal.
    ASSERT_TRUE(fixture::HardLink(victim, dir.file("setup.run")));
    QString why;
    EXPECT_FALSE(CheckedPackage::Open(dir.file("setup.run"), fixture::Md5Hex(installer), {}, "", kLimit, &why).ok());
    EXPECT_EQ(fixture::ModeOf(victim), 0644u);
}

}  // namespace
