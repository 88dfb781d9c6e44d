// The built Patchwell program run as the desk runs it: a child process in an
// installation directory, checked by its exit, the files it leaves and
// begin_load.
#include "fixture.h"
#include "peers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "files.h"

using fixture::InstallDir;

namespace {

// <root>/update/Patchwell with its files; the desk's directory is <root>,
// whose path holds blanks as a desktop user's folders often do.
class Installation {
public:
    // Lays out what a run needs: the program in update/ and the account file under config/orvanta,
    // where Start makes XDG_CONFIG_HOME point. A test passes accountMode to give the account file
    // another mode than owner-only 0600.
    explicit Installation(const peers::Login& login, unsigned accountMode = 0600)
        : m_root(QDir::tempPath() + "/Orvanta desk XXXXXX")
    {
        // QFile::copy and the writes below need the directories to exist, so both paths are made
        // first.
        QDir(m_root.path()).mkpath("update");
        QDir(m_root.path()).mkpath("config/orvanta");
        EXPECT_TRUE(QFile::copy(PATCHWELL_BINARY, dir() + "/Patchwell"));
        QFile::setPermissions(dir() + "/Patchwell", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString account = m_root.path() + "/config/orvanta/patchwell-account.ini";
        fixture::WriteFile(account, ("[Account]\nuser=" + login.user + "\npassword=" + login.password + "\n").toUtf8());
        // The mode is set after the write, so the process umask does not decide what the program
        // finds.
        EXPECT_TRUE(fixture::SetMode(account, accountMode));
    }

    QString root() const { return m_root.path(); }
    QString dir() const { return m_root.path() + "/update"; }
    QString file(const QString& name) const { return dir() + "/" + name; }

    // Points both the version check and the address update at base. begin_load starts at 1, so a
    // later 0 proves that the program wrote it. The installed version, 5.0.10, equals the one
    // SetUp publishes, so by default a check finds nothing newer.
    void Configure(const QString& base)
    {
        fixture::WriteFile(file("updateconfig.ini"),
                           ("[Comm]\nhost_addr=" + base + "\nsrource_addr=/\ntarget_file_name=package.run\n"
                            "version_info=Vinfo.ini\nchange_log=changelog.txt\nsave_name=setup.run\ntime_out=5\n"
                            "begin_load=1\n[Address]\nhost_addr=" + base + "\nsrource_addr=/\n"
                            "vinfo_filename=addrver.ini\naddress_filename=address.ini\nsave_dir=/addr/\ndest_dir=/\n")
                               .toUtf8());
        fixture::WriteFile(file("version.ini"), "[Vinfo]\nClientName=desk\nversion=5.0.10\n");
    }

    QString BeginLoad() const { return fixture::IniValue(file("updateconfig.ini"), "Comm/begin_load"); }

    // The defaults describe a run that has not ended well. A program that fails to start therefore
    // does not look like a success with exit code 0.
    struct Run {
        bool ended = false;
        int exitCode = -1;
        QProcess::ExitStatus exitStatus = QProcess::CrashExit;
        QByteArray output;
        bool windowShown = false;
    };

    // Runs the updater from the desk's directory. A run that shows its
    // window, or is still going after 30 s, is then ended.
    Run Start(const QStringList& args, bool expectWindow = false, bool display = true)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removing the variables takes the display from the child alone; the test process keeps
        // its own. QT_QPA_PLATFORM goes too, since it could name a platform plugin that needs no
        // display.
        if (!display) {
            env.remove("DISPLAY");
            env.remove("WAYLAND_DISPLAY");
            env.remove("QT_QPA_PLATFORM");
        }
        env.insert("XDG_CONFIG_HOME", root() + "/config");
        for (const auto& variable : fixture::kWindowEnvironment)
            env.insert(variable[0], variable[1]);
        fixture::WriteFile(root() + "/lsan.supp", fixture::kLeakSuppressions);
        // Quoted: the install folder has blanks in its path on purpose.
        env.insert("LSAN_OPTIONS", "suppressions=\"" + root() + "/lsan.supp\"");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(root());
        // Standard output and standard error arrive as one stream, so the tests find a message in
        // Run::output whichever of the two it was written to.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(file("Patchwell"), args);
        Run run;
        EXPECT_TRUE(process.waitForStarted(10000));
        if (expectWindow) {
            // Until the window shows (or the program ends without one).
            for (int waited = 0; waited < 20000 && !run.windowShown; waited += 100) {
                // This call is both the pause between two looks and the test for an early end. The
                // loop makes at most 200 rounds of 100 ms; the time xwininfo takes comes on top.
                if (process.waitForFinished(100))
                    break;
                run.windowShown = WindowNamed("Patchwell");
            }
            // The process state is asked rather than inferred from windowShown, because the loop
            // also stops when the program ends without a window or when the rounds run out.
            run.ended = process.state() == QProcess::NotRunning;
        } else {
            run.ended = process.waitForFinished(30000);
            run.windowShown = !run.ended && WindowNamed("Patchwell");
        }
        // run.ended keeps its value from before terminate(), so a caller can still tell a run that
        // ended by itself from one stopped here. For a stopped run the exit code says nothing
        // about the program's own result.
        if (!run.ended) {
            process.terminate();
            process.waitForFinished(10000);
        }
        run.exitCode = process.exitCode();
        run.exitStatus = process.exitStatus();
        run.output = process.readAll();
        return run;
    }

private:
    // Lists the display's window tree with xwininfo and searches it for the title in quotes; the
    // quotes keep a longer title that contains the word from matching. The search is not tied to
    // the child process, so a window of the same title left open by a test would count too.
    static bool WindowNamed(const QString& title)
    {
        QProcess info;
        info.start(QStandardPaths::findExecutable("xwininfo"), {"-root", "-tree"});
        info.waitForFinished(10000);
        return info.readAll().contains(("\"" + title + "\"").toUtf8());
    }

    QTemporaryDir m_root;
};

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fixture::g_haveDisplay)
            GTEST_SKIP() << fixture::g_noDisplayWhy.toStdString();
        QString why;
        m_http = peers::HttpPeer::Start(m_server.path(), m_login, &why);
        if (!m_http)
            return fixture::ReportMissingPeer(why);
        // The default offer is the version Configure installs, with no digest and no force. The
        // digest in addrver.ini is computed from the same text as address.ini; change one literal
        // and the other must follow, or the address update refuses the file.
        m_server.write("Vinfo.ini", "[Version]\nversion=5.0.10\nfilehash=\nforce=0\n");
        m_server.write("changelog.txt", "changes");
        m_server.write("address.ini", "[AddrVersion]\nversion=2\n");
        m_server.write("addrver.ini",
                       "[AddrVersion]\nversion=2\nfilehash=" + fixture::Md5Hex("[AddrVersion]\nversion=2\n").toLatin1() + "\n");
    }

    // Members are destroyed in reverse order, so nginx stops before the directory it serves is
    // removed.
    InstallDir m_server;
    peers::Login m_login = peers::Login::Random();
    std::unique_ptr<peers::HttpPeer> m_http;
};

// The mode is recognised by what the run leaves behind: Vinfo.ini for a check, address.ini for an
// address update, a window otherwise. The table fixes that blanks and letter case do not matter,
// that the first known argument wins, that unknown ones are passed over, and that a shortened name
// or a leading slash is not accepted.
TEST_F(Program, CommandLinePicksTheMode)
{
    enum Mode { Check, Address, Window };
    const struct {
        QStringList args;
        Mode mode;
    } cases[] = {
        {{"  -autocheckversion "}, Check},
        {{"-UPDATEADDRESS", "-AUTOCHECKVERSION"}, Address},
        {{"-AUTOCHECKVERSION", "-UPDATEADDRESS"}, Check},
        {{"--verbose", "-updateaddress"}, Address},
        {{"-AUTOCHECK"}, Window},
        {{"/AUTOCHECKVERSION"}, Window},
        {{}, Window},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        Installation install(m_login);
        install.Configure(m_http->base());
        const auto run = install.Start(c.args, c.mode == Window);
        EXPECT_EQ(run.ended, c.mode != Window) << run.output.toStdString();
        EXPECT_EQ(run.windowShown, c.mode == Window);
        if (run.ended) {
            EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        }
        EXPECT_EQ(QFile::exists(install.file("Vinfo.ini")), c.mode == Check);
        EXPECT_EQ(QFile::exists(install.file("address.ini")), c.mode == Address);
        EXPECT_FALSE(QFile::exists(install.root() + "/Vinfo.ini")) << "files are found beside the program";
        // Configure wrote 1, so this shows that the address and window modes reset the flag as
        // well, not just the version check.
        EXPECT_EQ(install.BeginLoad(), "0");
    }
}

TEST_F(Program, AutomaticForcedUpdateInstallsAndLeavesBeginLoadOne)
{
    Installation install(m_login);
    install.Configure(m_http->base());
    const QString record = install.root() + "/record.txt";
    const QByteArray package = fixture::RecordingInstaller(record);
    m_server.write("package.run", package);
    // 6.0 is above the installed 5.0.10 and the digest is that of the served bytes, so the forced
    // update can run through to the installer without a user.
    m_server.write("Vinfo.ini", "[Version]\nversion=6.0\nfilehash=" + fixture::Md5Hex(package).toLatin1() + "\nforce=1\n");
    const auto run = install.Start({"-AUTOCHECKVERSION"});
    ASSERT_TRUE(run.ended) << run.output.toStdString();
    EXPECT_EQ(install.BeginLoad(), "1");
    EXPECT_EQ(fixture::IniValue(install.file("version.ini"), "Vinfo/IsDownload"), "1");
    // The installer may still be writing after the updater has ended. Waiting for the closing
    // newline keeps the next line from comparing half a record.
    ASSERT_TRUE(fixture::WaitFor([&] { return fixture::ReadFile(record).endsWith('\n'); }, 60000));
    EXPECT_EQ(fixture::ReadFile(record), "run:/verysilent\n");
    EXPECT_TRUE(run.output.contains("not signed")) << "an unsigned package is logged";
}

TEST_F(Program, AutomaticCheckEndsAtOnceWhenItCannotBeDone)
{
    const struct {
        const char* name;
        bool serverUp, config;
        mode_t accountMode;
    } cases[] = {
        {"server down", false, true, 0600},
        {"no updateconfig.ini", true, false, 0600},
        {"account readable by others is not used", true, true, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation install(m_login, c.accountMode);
        // Declared inside the loop so that the port stays bound during the run; a connection to it
        // is refused at once instead of reaching some other test's server.
        const peers::HeldPort down;  // refuses until the run has ended
        if (c.config)
            install.Configure(c.serverUp ? m_http->base() : QStringLiteral("http://127.0.0.1:%1").arg(down.port()));
        // A newer version is on offer in these cases, so a check that went ahead despite the
        // obstacle would leave Vinfo.ini behind and fail the test.
        m_server.write("Vinfo.ini", "[Version]\nversion=6.0\n");
        const auto run = install.Start({"-AUTOCHECKVERSION"});
        ASSERT_TRUE(run.ended) << "no window is waiting for anyone";
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        EXPECT_FALSE(QFile::exists(install.file("Vinfo.ini")));
        // In the case without a configuration this also proves that the program does not create
        // the file, for instance while resetting begin_load.
        EXPECT_EQ(QFile::exists(install.file("updateconfig.ini")), c.config);
        if (c.config) {
            EXPECT_EQ(install.BeginLoad(), "0");
        }
        EXPECT_FALSE(run.output.contains(m_login.password.toUtf8())) << "the password is never logged";
    }
}

TEST_F(Program, AddressUpdateNeedsNoDisplay)
{
    Installation install(m_login);
    install.Configure(m_http->base());
    // The second argument expects no window, the third removes the display variables. The run must
    // then end normally within the 30 seconds Start allows.
    const auto run = install.Start({"-UPDATEADDRESS"}, false, false);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << run.output.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_EQ(fixture::ReadFile(install.file("address.ini")), "[AddrVersion]\nversion=2\n");
}

// Without a display no window can be shown: the program says so and ends by
// itself, and begin_load left at 1 by an earlier run is 0, so the desk that
// waits for it carries on. An offered forced update is not even fetched.
TEST_F(Program, WithoutADisplayTheWindowModesEndWithAMessageAndBeginLoadZero)
{
    // The offer is complete, with a matching digest and force=1, so the missing display is what
    // keeps the package from being fetched.
    const QByteArray package = "#!/bin/sh\nexit 0\n";
    m_server.write("package.run", package);
    m_server.write("Vinfo.ini", "[Version]\nversion=6.0\nfilehash=" + fixture::Md5Hex(package).toLatin1() + "\nforce=1\n");
    for (const QStringList& args : {QStringList{"-AUTOCHECKVERSION"}, QStringList{}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        Installation install(m_login);
        install.Configure(m_http->base());
        // Confirms the starting value; without it the 0 expected after the run could have been
        // there from the beginning.
        ASSERT_EQ(install.BeginLoad(), "1");
        const auto run = install.Start(args, false, false);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << run.output.toStdString();
        EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains("Patchwell: no display")) << run.output.toStdString();
        EXPECT_EQ(install.BeginLoad(), "0");
        EXPECT_FALSE(QFile::exists(install.file("Vinfo.ini")));
        EXPECT_FALSE(QFile::exists(install.file("setup.run")));
    }
}

TEST_F(Program, ASecondUpdaterInTheSameInstallationEndsAtOnceAndTouchesNothing)
{
    Installation install(m_login);
    install.Configure(m_http->base());
    // The file is compared byte for byte after the run. begin_load is 1 in this copy, so even the
    // usual reset to 0 by the second updater would show.
    const QByteArray config = fixture::ReadFile(install.file("updateconfig.ini"));
    // The first updater holds the installation's lock.
    orv::files::File lock = orv::files::open_lock_file(QFile::encodeName(install.file(".patchwell.lock")).toStdString(), 0600);
    ASSERT_TRUE(lock.is_open());
    ASSERT_TRUE(orv::files::try_lock_exclusive(lock));
    const auto run = install.Start({"-AUTOCHECKVERSION"});
    // Releases the lock before the second run below, which has to find the installation free again
    // and complete its check.
    lock.close();
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.output.contains("another Patchwell")) << run.output.toStdString();
    EXPECT_EQ(fixture::ReadFile(install.file("updateconfig.ini")), config) << "begin_load is the first one's";
    EXPECT_FALSE(QFile::exists(install.file("Vinfo.ini")));

    const auto second = install.Start({"-AUTOCHECKVERSION"});
    ASSERT_TRUE(second.ended);
    EXPECT_TRUE(QFile::exists(install.file("Vinfo.ini"))) << "the lock goes with the process that held it";
}

TEST_F(Program, AccountIsStoredNowhereInTheInstallation)
{
    Installation install(m_login);
    install.Configure(m_http->base());
    const auto run = install.Start({"-UPDATEADDRESS"});
    ASSERT_TRUE(run.ended);
    // Makes sure the run really logged in and fetched something; otherwise the search for the
    // password would pass on a run that did nothing.
    ASSERT_TRUE(QFile::exists(install.file("address.ini")));
    QDirIterator files(install.dir(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // The program file is the test's own copy and not something the run wrote.
        if (path.endsWith("/Patchwell"))
            continue;
        EXPECT_FALSE(fixture::ReadFile(path).contains(m_login.password.toUtf8())) << path.toStdString();
    }
    EXPECT_FALSE(run.output.contains(m_login.password.toUtf8()));
}

}  // namespace
