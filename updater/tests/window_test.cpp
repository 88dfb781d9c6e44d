// The updater's window in a real X server, and the update flow it drives:
// version check, download and install, skip, failures, address update.
#include "fixture.h"
#include "patchwell.h"
#include "patchwell_form.h"
#include "peers.h"
#include "update.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTest>
#include <QTextCodec>
#include <QTimer>

#include <sodium.h>

using fixture::InstallDir;

namespace {

// @RECORD@ is a mark that FreshApp replaces with the path of the current record file. Tests that
// do not run the package can use this constant as it is.
const QByteArray kPackage = fixture::RecordingInstaller("@RECORD@");

// Title, text and first button joined by bars, the form in which MessageBoxCloser records a box. A
// change to that form has to be made here too.
const QString kFailed = "下载失败|文件下载失败，请检查网络或稍后再试！|确 定";
const QString kRefused = "更新失败|更新文件未通过校验或无法安装，已停止更新。|确 定";

// Closes every message box that opens, remembering its title and text and
// the window it belongs to.
class MessageBoxCloser {
public:
    // A modal box runs its own event loop, and the test's code stands still until the box closes.
    // The timer fires inside that loop too, every 30 ms, which is what lets a test get past the
    // box without a user.
    MessageBoxCloser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // The texts are copied before done(), because the code that opened the box may
                // destroy it once it is closed. front() needs a box with at least one button.
                seen.push_back(box->windowTitle() + "|" + box->text() + "|" + box->buttons().front()->text());
                parents.push_back(box->parentWidget());
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start(30);
    }
    QStringList seen;
    // Kept for comparing addresses; a pointer here may outlive the window it names and must not be
    // followed after that window is gone.
    QList<QWidget*> parents;

private:
    QTimer m_timer;
};

class WindowFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fixture::g_haveDisplay)
            GTEST_SKIP() << fixture::g_noDisplayWhy.toStdString();
        // The mode flags are globals that outlive a test, so each test begins as a plain start and
        // sets g_bAutoCheckVersion itself where it wants the automatic check.
        g_bAutoCheckVersion = false;
        g_bUpdateAddress = false;
        FreshApp();
    }

    // A new, empty installation directory (the old window goes first).
    void FreshApp()
    {
        // The window goes before its directory is replaced. m_update still refers to the old
        // directory until the next Build, and m_server is left as it is.
        m_window.reset();
        m_appHolder = std::make_unique<InstallDir>();
        m_record = m_appHolder->file("installer-record.txt");
        m_package = kPackage;
        m_package.replace("@RECORD@", QFile::encodeName(m_record));
    }

    void TearDown() override
    {
        // The window is destroyed while g_pUpdate still points to a live object; then the global
        // is cleared before that object goes, so it does not dangle between tests.
        m_window.reset();
        g_pUpdate = nullptr;
        m_update.reset();
        g_bAutoCheckVersion = false;
    }

    // extra is placed at the end of [Comm], so a plain key in it belongs to that section, while
    // text that starts with its own header opens a new one. The sign_key cases use both forms.
    void Configure(const QString& base, const QString& source, const QByteArray& extra = {})
    {
        m_appHolder->write("updateconfig.ini",
                    ("[Comm]\nhost_addr=" + base + "\nsrource_addr=" + source +
                     "\ntarget_file_name=package.run\nversion_info=Vinfo.ini\nchange_log=changelog.txt\n"
                     "save_name=setup.run\ntime_out=5\nbegin_load=1\n" + extra + "[Address]\nhost_addr=" + base +
                     "\nsrource_addr=" + source + "\nvinfo_filename=addrver.ini\naddress_filename=address.ini\n"
                     "save_dir=/download/addr/\ndest_dir=/\n")
                        .toUtf8());
    }

    // Publishes m_package as it is now, so it has to follow FreshApp, which puts the record path
    // into the script. A test that wants another change log or package writes it after this call.
    void Publish(const QByteArray& version, const QByteArray& hash, const QByteArray& force)
    {
        m_server.write("Vinfo.ini", "[Version]\nversion=" + version + "\nfilehash=" + hash + "\nforce=" + force + "\n");
        m_server.write("changelog.txt", "<h3>5.0.10</h3><p>faster quotes</p>");
        m_server.write("package.run", m_package);
    }

    // g_pUpdate is set before the window is constructed, so the window finds it from the start.
    // Replacing m_update destroys the former object, which is why loops that build again drop the
    // old window first. m_fnEndProcess is redirected to a flag, so that the end of an update does
    // not end the test process.
    void Build()
    {
        m_update = std::make_unique<CUpdate>(m_login.user.toStdString(), m_login.password.toStdString(), nullptr,
                                             m_appHolder->path());
        g_pUpdate = m_update.get();
        m_window = std::make_unique<Patchwell>();
        m_window->m_fnEndProcess = [this] { m_ended = true; };
    }

    // Returns null after reporting why; the caller must then return at once, since a return in a
    // helper does not leave the test body.
    std::unique_ptr<peers::HttpPeer> StartHttp()
    {
        QString why;
        auto http = peers::HttpPeer::Start(m_server.path(), m_login, &why);
        if (!http)
            fixture::ReportMissingPeer(why);
        return http;
    }

    // The scripted server offering 5.0.10, forced, over the installed 5.0.9.
    std::unique_ptr<peers::ScriptedPeer> StartScriptedForcedUpdate()
    {
        QString why;
        auto peer = peers::ScriptedPeer::Start(m_server.path(), m_login, &why);
        if (!peer) {
            fixture::ReportMissingPeer(why);
            return nullptr;
        }
        // The server has to run before this line, because its port is part of the address written
        // to the settings.
        Configure(peer->base(), "/files/");
        m_appHolder->write("version.ini", "[Vinfo]\nversion=5.0.9\n");
        // The digest is taken from the same m_package that Publish serves, so the transfer can
        // pass the check. Here force is spelled \"yes\", where other tests write 1.
        Publish("5.0.10", fixture::Md5Hex(m_package).toLatin1(), "yes");
        return peer;
    }

    QString BeginLoad() const { return fixture::IniValue(m_appHolder->file("updateconfig.ini"), "Comm/begin_load"); }
    PatchwellClass& ui() { return *m_window->ui; }

    std::unique_ptr<InstallDir> m_appHolder;
    InstallDir m_server;
    peers::Login m_login = peers::Login::Random();
    QString m_record;
    QByteArray m_package;
    std::unique_ptr<CUpdate> m_update;
    std::unique_ptr<Patchwell> m_window;
    // FreshApp does not clear this flag; a loop that waits for it sets it back to false for every
    // case.
    bool m_ended = false;
};

QString ScreenshotPath(const char* state)
{
    QDir().mkpath(UPDATER_SCREENSHOT_DIR);
    return QStringLiteral(UPDATER_SCREENSHOT_DIR "/%1.png").arg(QString::fromLatin1(state));
}

// ---- the window itself ------------------------------------------------------------------

TEST_F(WindowFlow, FramelessOnTopWindowOfFixedSize)
{
    Build();
    Patchwell& w = *m_window;
    EXPECT_EQ(w.size(), QSize(447, 330));
    // The window opens 447 wide but may grow to 460. The resize to 800 by 800 further down is
    // therefore cut to 460 by 330, not back to the opening size.
    EXPECT_EQ(w.maximumSize(), QSize(460, 330));
    // The mask removes the bits for the window type and leaves the hints, so the comparison fails
    // on a missing hint as well as on an extra one.
    EXPECT_EQ(w.windowFlags() & ~Qt::WindowType_Mask, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w.windowTitle(), "Patchwell");
    EXPECT_TRUE(w.windowIcon().availableSizes().contains(QSize(32, 32)));
    EXPECT_EQ(ui().label_title->text(), " 版本更新工具");
    EXPECT_EQ(ui().minButton->size(), QSize(40, 30));
    w.ShowFirstPage();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.resize(800, 800);
    EXPECT_EQ(w.size(), QSize(460, 330));
    ui().minButton->click();
    // The window system minimises the window in its own time after the click, so the state is
    // waited for.
    EXPECT_TRUE(fixture::WaitFor([&] { return w.isMinimized(); }, 60000));
}

TEST_F(WindowFlow, EachPageStateShowsItsWidgetsAndIsPhotographed)
{
    // The file is written in GBK because the last lines of the test check that the Chinese client
    // name is decoded from it.
    m_appHolder->write("version.ini", QTextCodec::codecForName("GBK")->fromUnicode(
                                   QStringLiteral("[Vinfo]\nClientName=期权交易终端\nversion=5.0.9\n")));
    Configure("http://127.0.0.1:9", "/");
    Build();
    Patchwell& w = *m_window;
    w.ShowFirstPage();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ui().textBrowser->setText("<h3>5.0.10</h3><ul><li>faster quotes</li><li>new hot keys</li></ul>");
    using Names = std::vector<QWidget*>;
    // The cases share one window and run in this order, each starting from the state the one
    // before left. enter sets the flags the page depends on and then shows it; moving a case may
    // need more set up in its enter.
    const struct {
        const char* state;
        std::function<void()> enter;
        Names shown, hidden;
    } cases[] = {
        {"check_page", [&] { w.ShowFirstPage(); }, {ui().FirstPage, ui().label_name, ui().btn_checkupdate},
         {ui().LoadingPage, ui().LogPage, ui().UpdatePage}},
        {"changelog_page", [&] { w.m_bForce = false; w.m_bIsDownload = false; w.ShowLogPage(); },
         {ui().LogPage, ui().btn_StartUpdate, ui().closeButton}, {ui().FirstPage, ui().LoadingPage, ui().UpdatePage}},
        {"download_page", [&] {
             w.ShowDownloadPage();
             w.m_dFileSizeKB = 2000;
             // 512 KB on disk out of a reported 2000 KB gives the picture a bar at about a
             // quarter, without a transfer.
             fixture::WriteFile(g_pUpdate->GetSavePath(), QByteArray(512 * 1024, 'x'));
             w.UpdateProgress();
         },
         {ui().LoadingPage, ui().progressBar, ui().label}, {ui().LogPage, ui().FirstPage, ui().UpdatePage}},
        {"install_page", [&] { w.m_bIsDownload = true; w.ShowLogPage(); },
         {ui().LogPage, ui().UpdatePage, ui().btnSkip, ui().btnConfirm}, {ui().btn_StartUpdate, ui().label_3}},
        {"forced_changelog_page", [&] {
             w.m_bForce = true;
             // The install page before this one left UpdatePage showing. Both widgets are put back
             // by hand, so that the forced page appears as it would without an install page first.
             ui().widget_5->show();
             ui().UpdatePage->hide();
             w.ShowLogPage();
         },
         {ui().LogPage, ui().btn_StartUpdate}, {ui().minButton, ui().closeButton, ui().FirstPage, ui().UpdatePage}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        c.enter();
        QTest::qWait(50);
        // isVisibleTo asks whether the widget would show if the window does. It is false when the
        // widget or a parent below the window is hidden, so a hidden page also hides its buttons
        // here.
        for (QWidget* shown : c.shown)
            EXPECT_TRUE(shown->isVisibleTo(&w)) << shown->objectName().toStdString();
        for (QWidget* hidden : c.hidden)
            EXPECT_FALSE(hidden->isVisibleTo(&w)) << hidden->objectName().toStdString();
        EXPECT_TRUE(ui().Bar->isVisibleTo(&w) && ui().label_4->isVisibleTo(&w) && ui().label_title->isVisibleTo(&w));
        const QImage shot = w.grab().toImage();
        // The grabbed picture has the window's opening size, which shows that no page made the
        // window grow towards its wider maximum.
        EXPECT_EQ(shot.size(), QSize(447, 330));
        EXPECT_TRUE(shot.save(ScreenshotPath(c.state)));
    }
    w.ShowFirstPage();
    EXPECT_EQ(ui().label_name->text(), "期权交易终端") << "version.ini is GBK";
    EXPECT_EQ(ui().label_version->text(), "5.0.9");
}

TEST_F(WindowFlow, DraggingMovesTheWindowOnlyWithTheLeftButtonOnItsBackground)
{
    Build();
    Patchwell& w = *m_window;
    w.ShowFirstPage();
    w.move(100, 100);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const struct {
        const char* name;
        QWidget* target;
        Qt::MouseButton button;
        bool moves;
    } cases[] = {
        {"left on the logo", ui().label_4, Qt::LeftButton, true},
        {"right on the logo", ui().label_4, Qt::RightButton, false},
        {"left on a button", ui().btn_checkupdate, Qt::LeftButton, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A mark that no press in this test would store. If it is still there after a right press,
        // the handler left the drag point alone.
        w.m_ptDragPos = QPoint(-1, -1);
        const QPoint before = w.pos();
        const QPoint grab(5, 5);
        // The event carries the position in the target widget and the one on the screen. Both are
        // needed: a window that follows the pointer has to reckon in screen coordinates, as its
        // own move shifts the local ones.
        QMouseEvent press(QEvent::MouseButtonPress, grab, c.target->mapToGlobal(grab), c.button, c.button, {});
        QApplication::sendEvent(c.target, &press);
        const QPoint to = grab + QPoint(30, 20);
        // A move event names no button as its cause; the held button is in the next argument, and
        // that is where the handler can tell a left drag from a right one.
        QMouseEvent move(QEvent::MouseMove, to, c.target->mapToGlobal(to), Qt::NoButton, c.button, {});
        QApplication::sendEvent(c.target, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, c.target->mapToGlobal(to), c.button, {}, {});
        QApplication::sendEvent(c.target, &release);
        // The pointer goes from (5,5) to (35,25), so a dragged window must shift by exactly
        // (30,20), without a jump at the start.
        EXPECT_EQ(w.pos(), c.moves ? before + QPoint(30, 20) : before);
        if (c.button == Qt::RightButton) {
            EXPECT_EQ(w.m_ptDragPos, QPoint(-1, -1)) << "a right press leaves the drag point";
        }
    }
}

TEST_F(WindowFlow, ProgressShowsFetchedOverReportedMegabytes)
{
    Configure("http://127.0.0.1:9", "/");
    Build();
    Patchwell& w = *m_window;
    // 512 of 2000 KB is 25.6 percent and shows as 25: the bar cuts off, while the label rounds
    // 2000/1024 = 1.95 to 2.0. With no file the bar goes to 0 and the label drops its figures. A
    // reported size of 0 leaves the bar alone, as there is nothing to divide by, and so does a
    // result above 100, such as 2100 of 2000.
    const struct {
        double sizeKB;        // reported size, 0: none
        int fileKB;           // -1: no file yet
        int barBefore, bar;
        const char* label;
    } cases[] = {
        {2000, 512, 0, 25, "程序下载中(0.5/2.0MB)"},
        {2000, 1999, 0, 99, "程序下载中(2.0/2.0MB)"},
        {2000, -1, 7, 0, "程序下载中"},
        {0, 1024, 7, 7, "程序下载中(1.0/0.0MB)"},
        {2000, 2100, 40, 40, "程序下载中(2.1/2.0MB)"},  // past 100: the bar keeps its value
        {1.0 / 1024, 4096, 40, 40, "程序下载中(4.0/0.0MB)"},  // a one-byte report, far exceeded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Removes the file of the previous case, so that -1 really means no file.
        QFile::remove(g_pUpdate->GetSavePath());
        if (c.fileKB >= 0)
            fixture::WriteFile(g_pUpdate->GetSavePath(), QByteArray(c.fileKB * 1024, 'x'));
        // The slot takes bytes while the table and the window count in KB, hence the factor: 2000
        // KB is passed as 2048000.
        w.slot_filesize(c.sizeKB * 1024);
        // Set after the size and before the tick, so that the value found afterwards is due to
        // slot_dotimingwork alone. In the cases that expect the bar untouched it must still be
        // this one.
        ui().progressBar->setValue(c.barBefore);
        w.slot_dotimingwork();
        EXPECT_EQ(ui().progressBar->value(), c.bar);
        EXPECT_EQ(ui().label->text(), QString::fromUtf8(c.label));
    }
}

// ---- version check --------------------------------------------------------------------

TEST_F(WindowFlow, VersionCheckDecidesWhatIsOffered)
{
    auto http = StartHttp();
    if (!http)
        return;
    // Digest of the script with @RECORD@ still in it. The copy placed on disk below holds the same
    // bytes, so the two match; the package is not run here.
    const QByteArray md5 = fixture::Md5Hex(kPackage).toLatin1();
    // An equal version makes CheckVersion return false in the automatic check but true on a plain
    // start, with m_bIsLastVersion set in both. page, where given, is the page that must show; the
    // casts bring members of different widget classes to one pointer type.
    const struct {
        const char* name;
        bool automatic;
        QByteArray local, offered, hash, force;
        bool packageOnDisk;
        bool result, isLast, isDownload, changeLogFetched;
        QWidget* PatchwellClass::*page;
    } cases[] = {
        {"equal, automatic", true, "5.0.10", "5.0.10", "", "0", false, false, true, false, false, nullptr},
        {"newer", true, "5.0.9", "5.0.10", "", "0", false, true, false, false, true,
         reinterpret_cast<QWidget* PatchwellClass::*>(&PatchwellClass::LogPage)},
        // An older build is never offered unless allow_downgrade says so.
        {"lower is refused", true, "5.0.2", "5.0.1", "", "false", false, false, true, false, false, nullptr},
        {"lower and forced is refused", true, "5.0.10", "5.0.9", "", "1", false, false, true, false, false, nullptr},
        {"lower and forced, plain start, is not fetched", false, "5.0.10", "5.0.9", "", "1", false, true, true, false,
         false, nullptr},
        {"lower with allow_downgrade", true, "5.0.2", "5.0.1 ", "", "false", false, true, false, false, true, nullptr},
        {"1.00 over 1.0 is no downgrade", true, "1.0", "1.00", "", "0", false, true, false, false, true, nullptr},
        {"no version key offers nothing", true, "5.0.2", "", "", "", false, false, true, false, false, nullptr},
        {"matching package on disk, upper-case digest", true, "1", "2", "", "FALSE", true, true, false, true, true,
         reinterpret_cast<QWidget* PatchwellClass::*>(&PatchwellClass::UpdatePage)},
        {"package on disk but empty digest", true, "1", "2", "EMPTY", "", true, true, false, false, true, nullptr},
        {"equal Chinese versions: GBK installed, GB2312 offered", true, "5.1测试版", "5.1测试版", "", "0", false,
         false, true, false, false, nullptr},
        {"Chinese versions that differ", true, "5.1测试版", "5.1正式版", "", "0", false, true, false, false, true,
         nullptr},
        {"equal, plain start", false, "7", "7", "", "", true, true, true, true, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshApp();
        // The end of the case's name switches the setting on, so renaming that case changes what
        // it tests.
        Configure(http->base(), "/", QByteArray(c.name).endsWith("allow_downgrade") ? "allow_downgrade=1\n" : "");
        // IsDownload starts at 1, as an earlier run could have left it. A 0 found after the check
        // was therefore written by it.
        m_appHolder->write("version.ini", QTextCodec::codecForName("GBK")->fromUnicode(
                                              "[Vinfo]\nClientName=desk\nversion=" + QString::fromUtf8(c.local) +
                                              "\nIsLastVersion=1\nIsDownload=1\n"));
        // An empty hash in the table stands for the real digest in upper case; the word EMPTY is
        // what publishes none. Upper case shows that the comparison ignores letter case.
        const QByteArray hash = c.hash == "EMPTY" ? QByteArray() : md5.toUpper();
        // Without an offered version the key is left out altogether, rather than written with an
        // empty value.
        const QString offered = (c.offered.isEmpty() ? QString("[Version]\n")
                                                     : "[Version]\nversion=" + QString::fromUtf8(c.offered) + "\n") +
                                "filehash=" + hash + "\nforce=" + c.force + "\n";
        // The offer is encoded in GB2312 and the installed file in GBK, so the two Chinese
        // versions compare equal only if both are decoded properly.
        m_server.write("Vinfo.ini", QTextCodec::codecForName("GB2312")->fromUnicode(offered));
        m_server.write("changelog.txt", "<h3>changes</h3>");
        if (c.packageOnDisk)
            m_appHolder->write("setup.run", kPackage);
        g_bAutoCheckVersion = c.automatic;
        Build();
        EXPECT_EQ(m_window->CheckVersion(), c.result);
        EXPECT_EQ(m_window->m_bIsLastVersion, c.isLast);
        if (c.result) {
            // m_bIsDownload is compared only after a check that returned true; after a false
            // result the table's value for it has no meaning.
            EXPECT_EQ(m_window->m_bIsDownload, c.isDownload);
        }
        EXPECT_EQ(m_appHolder->exists("changelog.txt"), c.changeLogFetched);
        if (c.changeLogFetched) {
            EXPECT_EQ(ui().textBrowser->toPlainText(), "changes");
        }
        if (c.result && !c.isDownload) {
            // Without a matching package on disk the old IsDownload=1 must be withdrawn, or a
            // later run could take the package for ready.
            EXPECT_EQ(fixture::IniValue(m_appHolder->file("version.ini"), "Vinfo/IsDownload"), "0");
        }
        if (c.page) {
            EXPECT_TRUE((ui().*c.page)->isVisibleTo(m_window.get()));
        }
        EXPECT_EQ(BeginLoad(), "0");
        EXPECT_FALSE(m_window->m_bDownloading) << "no case here starts a package transfer";
        m_window.reset();
    }
}

TEST_F(WindowFlow, VersionInformationThatIsNotIsNeverActedOn)
{
    auto http = StartHttp();
    if (!http)
        return;
    // The binary case gives its length, 23 bytes, because the text holds a zero byte at which a
    // plain literal would end. The last case would be a valid offer of version 9 but for its 128
    // KB comment, so its size is the reason to refuse it.
    const struct {
        const char* name;
        QByteArray served;  // what the server holds as Vinfo.ini
    } cases[] = {
        {"empty answer", ""},
        {"binary", QByteArray("[Version]\nversion=9\n\0\x01\x02", 23)},
        {"no version", "[Version]\nfilehash=\nforce=1\n"},
        {"an error page", "<html><body>maintenance</body></html>"},
        {"too large", "[Version]\nversion=9\n;" + QByteArray(128 * 1024, 'x') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshApp();
        Configure(http->base(), "/");
        m_appHolder->write("version.ini", "[Vinfo]\nversion=5.0.9\n");
        // A stale copy from an earlier run that offered a version.
        m_appHolder->write("Vinfo.ini", "[Version]\nversion=5.0.10\nforce=1\n");
        m_server.write("Vinfo.ini", c.served);
        m_server.write("changelog.txt", "changes");
        // Both kinds of start run in the same directory, so the second also meets whatever the
        // first left there.
        for (bool automatic : {true, false}) {
            g_bAutoCheckVersion = automatic;
            Build();
            EXPECT_FALSE(m_window->CheckVersion());
            EXPECT_FALSE(m_appHolder->exists("changelog.txt"));
            // The stale copy says force=1; a true here would mean that it was read after the new
            // answer had been refused.
            EXPECT_FALSE(m_window->m_bForce);
            m_window.reset();
        }
    }
}

TEST_F(WindowFlow, VersionFilesAreSavedUnderTheirSettingsAndNeverOverTheInstallation)
{
    auto http = StartHttp();
    if (!http)
        return;
    m_server.write("offer.ini", "[Version]\nversion=5.0.10\nfilehash=\nforce=0\n");
    m_server.write("notes.txt", "line one\nline two");
    // Served under the name of the installed version file. If a setting could direct the download
    // there, \"hostile\" would replace the installed 5.0.9.
    m_server.write("version.ini", "[Version]\nversion=hostile\n");
    const QByteArray installed = "[Vinfo]\nversion=5.0.9\nClientName=desk\n";
    const struct {
        const char* name;
        QByteArray settings;
        bool result;
    } cases[] = {
        {"names from the settings", "version_info=offer.ini\nchange_log=notes.txt\n", true},
        {"version_info naming version.ini", "version_info=version.ini\nchange_log=notes.txt\n", false},
        {"version_info naming a path", "version_info=../version.ini\nchange_log=notes.txt\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshApp();
        // Written by hand because Configure fixes version_info and change_log itself, and these
        // are the settings under test.
        m_appHolder->write("updateconfig.ini", "[Comm]\nhost_addr=" + http->base().toUtf8() +
                                                   "\nsrource_addr=/\nsave_name=setup.run\n" + c.settings);
        m_appHolder->write("version.ini", installed);
        g_bAutoCheckVersion = true;
        Build();
        EXPECT_EQ(m_window->CheckVersion(), c.result);
        EXPECT_EQ(fixture::IniValue(m_appHolder->file("version.ini"), "Vinfo/version"), "5.0.9");
        // ClientName is not in the served file, so it would be lost if the installed file were
        // overwritten as a whole, even by one with the same version.
        EXPECT_EQ(fixture::IniValue(m_appHolder->file("version.ini"), "Vinfo/ClientName"), "desk");
        if (c.result) {
            EXPECT_TRUE(m_appHolder->exists("offer.ini"));
            // The usual name must not appear when the settings give another, which shows that the
            // name is taken from them and not fixed in the program.
            EXPECT_FALSE(m_appHolder->exists("Vinfo.ini"));
            EXPECT_EQ(ui().textBrowser->toPlainText(), "line one\nline two");
        }
        m_window.reset();
    }
}

TEST_F(WindowFlow, ChangeLogIsShownAsBoundedPlainTextThatReachesNothing)
{
    auto http = StartHttp();
    if (!http)
        return;
    // A separate directory with a marked password. The change log refers to this file by its full
    // path, so a viewer that loaded it would bring the mark into the text.
    InstallDir secrets;
    secrets.write("patchwell-account.ini", "[Account]\nuser=u\npassword=TOPSECRET\n");
    const QString secret = secrets.file("patchwell-account.ini");
    // 4000 tables opened inside one another and not closed. A layout that follows the nesting by
    // recursion could exhaust the stack or take very long; the check and the showing of the window
    // must both survive it.
    QByteArray nested;
    for (int i = 0; i < 4000; ++i)
        nested += "<table><tr><td>";
    nested += "deep";
    const struct {
        const char* name;
        QByteArray log;
        QString shown;  // empty: only checked for what it must not hold
    } cases[] = {
        {"plain text", "fixed: a < b && c > d", "fixed: a < b && c > d"},
        {"simple HTML", "<h3>5.0.10</h3><ul><li>faster&nbsp;quotes</li><li>&lt;hot&gt; keys</li></ul>",
         "5.0.10\n• faster quotes\n• <hot> keys"},
        {"a link to the account file and a local image",
         "<p><a href=\"file://" + QFile::encodeName(secret) + "\">release notes</a><img src=\"file://" +
             QFile::encodeName(secret) + "\"></p>",
         "release notes"},
        {"thousands of nested tables", nested, ""},
        {"very long", QByteArray(4 << 20, 'x'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshApp();
        Configure(http->base(), "/");
        m_appHolder->write("version.ini", "[Vinfo]\nversion=5.0.9\n");
        Publish("5.0.10", "", "0");
        // Has to come after Publish, which writes a change log of its own.
        m_server.write("changelog.txt", c.log);
        g_bAutoCheckVersion = true;
        Build();
        // An odd change log must not stop the update from being offered, so the check has to
        // succeed in all five cases.
        ASSERT_TRUE(m_window->CheckVersion());
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        QTextBrowser* browser = ui().textBrowser;
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(browser->toPlainText(), c.shown);
        }
        // The text is held to 64 K characters, with two more allowed for. The 4 MB log of the last
        // case can pass only if it was cut.
        EXPECT_LE(browser->toPlainText().size(), 64 * 1024 + 2);
        // The HTML of the document is searched, because a link or an image does not show its
        // target in the plain text.
        EXPECT_FALSE(browser->toHtml().contains("href")) << "no link to follow";
        EXPECT_FALSE(browser->toHtml().contains("<img")) << "no image to load";
        EXPECT_FALSE(browser->openLinks());
        EXPECT_FALSE(browser->toPlainText().contains("TOPSECRET"));
        m_window.reset();
    }
}

TEST_F(WindowFlow, PlainStartCheckThatFindsTheLatestVersionSaysSo)
{
    auto http = StartHttp();
    if (!http)
        return;
    Configure(http->base(), "/");
    m_appHolder->write("version.ini", "[Vinfo]\nversion=5.0.10\n");
    Publish("5.0.10", "", "0");
    Build();
    m_window->ShowFirstPage();
    // The check runs within the click, so the result is already on the button when the next line
    // reads it.
    ui().btn_checkupdate->click();
    EXPECT_EQ(ui().btn_checkupdate->text(), "检查完成(已是最新版本)");
    EXPECT_FALSE(ui().btn_checkupdate->isEnabled());
    EXPECT_TRUE(ui().FirstPage->isVisibleTo(m_window.get()));
}

// ---- download and install ----------------------------------------------------------------

TEST_F(WindowFlow, DownloadWithProgressThenInstallStartsTheInstallerAndEnds)
{
    auto http = StartHttp();
    if (!http)
        return;
    // sodium_init returns 1 when the library is already initialised and a negative value on
    // failure, so 0 and 1 are both accepted.
    ASSERT_GE(sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    // Two hex digits for each byte and a closing zero: 32 key bytes need 65 characters.
    char keyHex[crypto_sign_PUBLICKEYBYTES * 2 + 1];
    sodium_bin2hex(keyHex, sizeof keyHex, pk, sizeof pk);

    // record is what the installer must write: \"run:\" with no argument after an ordinary update,
    // and \"/verysilent\" behind it when the update is forced.
    const struct {
        const char* name;
        QByteArray force;
        bool signedPackage;
        const char* record;
        bool versionIni = true;
    } cases[] = {
        {"ordinary update", "0", false, "run:\n"},
        {"forced and signed", "1", true, "run:/verysilent\n"},
        // Without a version.ini the download cannot be recorded; the forced
        // update must end all the same instead of waiting for ever.
        {"forced, version.ini missing", "1", false, "run:/verysilent\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one installation directory, so the flag, the record and the downloaded
        // package of the case before are cleared. An old record would satisfy the wait at the end
        // at once.
        m_ended = false;
        QFile::remove(m_record);
        QFile::remove(m_appHolder->file("setup.run"));
        // The settings get the public key made above, in hex, and just the signed case sets one.
        // The signature file stays on the server afterwards, which does not matter to the case
        // after it, as that sets no key.
        Configure(http->base(), "/", c.signedPackage ? QByteArray("sign_key=") + QByteArray(keyHex) + "\n" : QByteArray());
        m_appHolder->write("version.ini", "[Vinfo]\nversion=5.0.9\n");
        Publish("5.0.10", fixture::Md5Hex(m_package).toLatin1(), c.force);
        if (!c.versionIni)
            QFile::remove(m_appHolder->file("version.ini"));
        if (c.signedPackage) {
            // The signature is kept apart from the package and covers exactly the bytes Publish
            // serves, so it has to be made again if m_package changes.
            QByteArray sig(crypto_sign_BYTES, 0);
            crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                                 reinterpret_cast<const unsigned char*>(m_package.constData()), m_package.size(), sk);
            m_server.write("package.run.sig", sig);
        }
        g_bAutoCheckVersion = true;
        Build();
        ASSERT_TRUE(m_window->CheckVersion());
        // An ordinary update waits for the user's press. A forced one is started by CheckVersion
        // itself, and the download page must be showing in either case.
        if (c.force == "0")
            m_window->OnBtnStartUpdate();
        EXPECT_TRUE(ui().LoadingPage->isVisibleTo(m_window.get()));
        ASSERT_TRUE(fixture::WaitFor([&] { return m_ended; }, 60000));
        EXPECT_EQ(ui().progressBar->value(), 100);
        EXPECT_EQ(ui().label->text(), "下载已完成");
        // 1 tells the desk that an installer was started and it should make way; the check had set
        // it to 0 before.
        EXPECT_EQ(BeginLoad(), "1");
        // With version.ini missing there is nothing to read and the value comes back empty; the
        // next line makes sure the file was not created for this entry.
        EXPECT_EQ(fixture::IniValue(m_appHolder->file("version.ini"), "Vinfo/IsDownload"), c.versionIni ? "1" : "");
        EXPECT_EQ(m_appHolder->exists("version.ini"), c.versionIni) << "version.ini is never created";
        ASSERT_TRUE(fixture::WaitFor([&] { return fixture::ReadFile(m_record).endsWith('\n'); }, 60000));
        EXPECT_EQ(fixture::ReadFile(m_record), c.record);
        m_window.reset();
    }
}

TEST_F(WindowFlow, InstallStepRefusesOrRollsBackWhenTheInstallerCannotRun)
{
    auto http = StartHttp();
    if (!http)
        return;
    // Published with its correct digest, so that the refusal in its case comes from the failed
    // start and not from the check of the bytes.
    const QByteArray notAProgram = "neither a script nor a program";
    const QByteArray good = fixture::Md5Hex(m_package).toLatin1();
    // The message tells the stages apart: kFailed when the transfer does not complete, kRefused
    // when the package is checked or started. A package whose bytes or keys do not pass is
    // deleted; one that could not be started, or whose start could not be recorded, stays.
    const struct {
        const char* name;
        QByteArray served, hash, extraConfig;
        QString message;
        bool packageKept;  // refused for its bytes: deleted
        bool readOnlyConfig = false;
    } cases[] = {
        {"digest of other bytes", m_package, fixture::Md5Hex("other").toLatin1(), "", kRefused, false},
        {"no digest published", m_package, "", "", kRefused, false},
        // The download itself fails: the package is not checked yet.
        {"signature missing", m_package, good, "sign_key=" + QByteArray(64, 'a') + "\n", kFailed, true},
        // A key setting that is there but cannot be used stops every install.
        {"sign_key in the wrong section", m_package, good, "[Keys]\nsign_key=" + QByteArray(64, 'a') + "\n", kRefused,
         false},
        {"sign_key holding a bad list", m_package, good, "sign_key=" + QByteArray(64, 'a') + ",\n", kRefused, false},
        {"installer cannot start", notAProgram, fixture::Md5Hex(notAProgram).toLatin1(), "", kRefused, true},
        {"begin_load cannot be recorded", m_package, good, "", kRefused, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_ended = false;
        Configure(http->base(), "/", c.extraConfig);
        if (c.readOnlyConfig) {
            // Configure wrote 1, and once the file is read-only the check can no longer reset it.
            // It is set to 0 first, so that a 1 found later would come from the install step.
            WriteBeginLoad(m_appHolder->path(), 0);
            fixture::SetMode(m_appHolder->file("updateconfig.ini"), 0444);
        }
        m_appHolder->write("version.ini", "[Vinfo]\nversion=5.0.9\n");
        Publish("5.0.10", c.hash, "0");
        // Replaces the package Publish has just written; in the cases that serve m_package it is
        // the same content again.
        m_server.write("package.run", c.served);
        g_bAutoCheckVersion = true;
        Build();
        // Created before the check, so that it is already polling when a box opens, and destroyed
        // with the case, so that its list starts empty.
        MessageBoxCloser boxes;
        ASSERT_TRUE(m_window->CheckVersion());
        m_window->OnBtnStartUpdate();
        ASSERT_TRUE(fixture::WaitFor([&] { return !boxes.seen.isEmpty(); }, 60000));
        EXPECT_EQ(boxes.seen.front(), c.message);
        EXPECT_EQ(boxes.parents.front(), m_window.get()) << "a box without parent hides behind the window";
        EXPECT_FALSE(m_ended);
        // The installer did not run, so the flag must be 0 again whether the step failed before
        // writing 1 or after it.
        EXPECT_EQ(BeginLoad(), "0") << "the desk must not exit for nothing";
        EXPECT_EQ(m_appHolder->exists("setup.run"), c.packageKept);
        // Gives an installer started by mistake time to write its record before its absence is
        // checked.
        QTest::qWait(200);
        EXPECT_FALSE(QFile::exists(m_record));
        m_window.reset();
        // Makes the file writable again, so that Configure can replace it if another case follows.
        fixture::SetMode(m_appHolder->file("updateconfig.ini"), 0644);
    }
}

TEST_F(WindowFlow, FailedForcedDownloadLeavesAWayOut)
{
    auto peer = StartScriptedForcedUpdate();
    if (!peer)
        return;
    QFile::remove(m_server.file("package.run"));  // the package answers 404
    g_bAutoCheckVersion = true;
    Build();
    MessageBoxCloser boxes;
    ASSERT_TRUE(m_window->CheckVersion());
    m_window->show();
    // During a forced download the window offers no way to close it. The same button is looked for
    // again after the failure, when the user must be able to leave.
    EXPECT_FALSE(ui().closeButton->isVisibleTo(m_window.get()));
    ASSERT_TRUE(fixture::WaitFor([&] { return !boxes.seen.isEmpty(); }, 60000));
    EXPECT_TRUE(ui().closeButton->isVisibleTo(m_window.get()));
    EXPECT_FALSE(m_appHolder->exists("setup.run")) << "the error page is not saved as the package";
    ui().closeButton->click();
    EXPECT_FALSE(m_window->isVisible());
    // The update did not take place, so the desk must not find 1 here and wait for an installer.
    EXPECT_EQ(BeginLoad(), "0");
}

TEST_F(WindowFlow, ForcedDownloadFromATricklingServerEndsWithItsMessage)
{
    auto peer = StartScriptedForcedUpdate();
    if (!peer)
        return;
    // Overwrites the settings made by StartScriptedForcedUpdate, keeping the server but changing
    // the path it is asked for.
    Configure(peer->base(), "/trickle/");  // small files at once, the package a byte every two seconds
    // The added comment line makes the package over 16 KB, which at a byte every two seconds would
    // take about nine hours. The transfer thus cannot complete within the test, and the published
    // digest need not match.
    m_server.write("package.run", m_package + "#" + QByteArray(16 * 1024, 'x') + "\n");
    g_bAutoCheckVersion = true;
    Build();
    // Set after Build, which creates m_update, and before the check, which starts the forced
    // transfer. With an hour as the total limit and 60 seconds as the wait below, the 3-second
    // limit on low speed is what has to end it.
    m_update->m_limits.lowSpeedSeconds = 3;
    m_update->m_limits.packageTotalSeconds = 3600;
    MessageBoxCloser boxes;
    ASSERT_TRUE(m_window->CheckVersion());
    m_window->show();
    EXPECT_FALSE(ui().closeButton->isVisibleTo(m_window.get()));
    ASSERT_TRUE(fixture::WaitFor([&] { return !boxes.seen.isEmpty(); }, 60000)) << "the transfer must not last an hour";
    EXPECT_EQ(boxes.seen.front(), kFailed);
    EXPECT_TRUE(ui().closeButton->isVisibleTo(m_window.get()));
    EXPECT_FALSE(m_appHolder->exists("setup.run"));
    EXPECT_FALSE(m_ended);
}

TEST_F(WindowFlow, ForcedUpdateFromAManualCheckRunsOneTransfer)
{
    auto peer = StartScriptedForcedUpdate();
    if (!peer)
        return;
    Build();
    m_window->ShowFirstPage();
    // The click performs the check, and as the offer is forced this starts the transfer too. The
    // start button still shows, so a user can press it a second time.
    ui().btn_checkupdate->click();
    ASSERT_TRUE(ui().btn_StartUpdate->isVisibleTo(m_window.get()));
    ui().btn_StartUpdate->click();  // pressed while the forced transfer runs
    EXPECT_TRUE(ui().LoadingPage->isVisibleTo(m_window.get()));
    ASSERT_TRUE(fixture::WaitFor([&] { return m_ended; }, 60000));
    // The count comes from the server's own list of requests. A second transfer would show here
    // even if both wrote the same file and the update still ended well.
    EXPECT_EQ(peer->requests().filter("GET /files/package.run").size(), 1);
    ASSERT_TRUE(fixture::WaitFor([&] { return fixture::ReadFile(m_record).endsWith('\n'); }, 60000));
    EXPECT_EQ(fixture::ReadFile(m_record), "run:/verysilent\n");
}

TEST_F(WindowFlow, SkipRecordsItAndCloses)
{
    Build();
    m_window->show();
    // With no version.ini there is no place to record the skip. The window stays open and the file
    // is not created, so the user's choice is not lost unseen.
    m_window->OnBtnSkip();  // version.ini without a group: nothing happens
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_FALSE(m_appHolder->exists("version.ini"));
    m_appHolder->write("version.ini", "[Vinfo]\nversion=1\n");
    m_window->OnBtnSkip();
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_EQ(fixture::IniValue(m_appHolder->file("version.ini"), "Vinfo/IsSkip"), "1");
    // This test writes no updateconfig.ini, so the value reads empty, and skipping must not add
    // it.
    EXPECT_EQ(BeginLoad(), "");
}

// ---- address update -----------------------------------------------------------------------

TEST_F(WindowFlow, AddressUpdateInstallsOnlyAVerifiedNewerFile)
{
    auto http = StartHttp();
    if (!http)
        return;
    const QByteArray installed = "[AddrVersion]\nversion=1.0\n[Front]\nTD=tcp://old\n";
    // The offered file holds a Chinese name in GB2312, and the installed result is compared byte
    // for byte, so a conversion on the way would fail the test.
    const QByteArray offered = QTextCodec::codecForName("GB2312")->fromUnicode(
        QStringLiteral("[AddrVersion]\nversion=1.00\n[Front]\nTD=tcp://新\n"));
    const QByteArray md5 = fixture::Md5Hex(offered).toLatin1();
    // Versions are compared as trimmed text: \"  1.0 \" equals 1.0 and brings no update, while
    // 1.00 differs and does. Without a digest, or with one of other bytes, the file is refused
    // even though its version is new.
    const struct {
        const char* name;
        QByteArray offeredVersion, hash;
        bool haveInstalled, served, result;
    } cases[] = {
        {"equal once trimmed", "  1.0 ", md5, true, true, false},
        {"1.00 is not 1.0", "1.00", md5, true, true, true},
        {"no installed file", "1.00", md5, false, true, true},
        {"upper-case digest", "1.00", md5.toUpper(), true, true, true},
        {"empty digest", "1.00", "", true, true, false},
        {"digest of other bytes", "1.00", fixture::Md5Hex("x").toLatin1(), true, true, false},
        {"address file missing on the server", "1.00", md5, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshApp();
        Configure(http->base(), "/");
        if (c.haveInstalled)
            m_appHolder->write("address.ini", installed);
        m_server.write("addrver.ini", "[AddrVersion]\nversion=" + c.offeredVersion + "\nfilehash=" + c.hash + "\n");
        // The server directory is shared by the cases, so the file of the previous one is removed
        // before this case decides whether to serve it.
        QFile::remove(m_server.file("address.ini"));
        if (c.served)
            m_server.write("address.ini", offered);
        Build();
        EXPECT_EQ(m_window->UpdateAddress(), c.result);
        EXPECT_TRUE(QDir(m_appHolder->file("download/addr")).exists()) << "the save directory is created";
        // After a refusal the old file must be there unchanged, or still be absent where none was
        // installed.
        EXPECT_EQ(m_appHolder->read("address.ini"), c.result ? offered : c.haveInstalled ? installed : QByteArray());
        // The pattern also finds names that begin with address.ini and go on, so a temporary or
        // backup copy left beside the installed file makes the count too high.
        const QStringList left = QDir(m_appHolder->path()).entryList({"address.ini*"}, QDir::Files);
        EXPECT_EQ(left.size(), c.result || c.haveInstalled ? 1 : 0) << left.join(',').toStdString();
        m_window.reset();
    }
}

}  // namespace

namespace {

TEST_F(WindowFlow, AddressUpdateFollowsNoLinkAndChecksTheSignatureWhenKeysAreSet)
{
    auto http = StartHttp();
    if (!http)
        return;
    ASSERT_GE(sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    char keyHex[crypto_sign_PUBLICKEYBYTES * 2 + 1];
    sodium_bin2hex(keyHex, sizeof keyHex, pk, sizeof pk);
    const QByteArray offered = "[AddrVersion]\nversion=2\n[Front]\nTD=tcp://new\n";
    // One signature over the offered bytes serves every case; whether the server publishes it is
    // decided in the loop.
    QByteArray sig(crypto_sign_BYTES, 0);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(offered.constData()), offered.size(), sk);
    m_server.write("address.ini", offered);
    m_server.write("addrver.ini", "[AddrVersion]\nversion=2\nfilehash=" + fixture::Md5Hex(offered).toLatin1() + "\n");

    // Stands for files beyond the installation. The planted links lead here, and its address.ini
    // has version 1, below the offered 2, so the update has a reason to write.
    InstallDir outside;
    const QByteArray victim = "[AddrVersion]\nversion=1\n";
    enum Plant { None, SymlinkAtInstalled, HardLinkAtInstalled, SymlinkedSaveDir };
    const struct {
        const char* name;
        Plant plant;
        QByteArray key;   // sign_key setting, empty: none
        bool signedFile;  // the server publishes address.ini.sig
        bool result;
    } cases[] = {
        {"symbolic link at the installed file", SymlinkAtInstalled, "", false, false},
        {"hard link at the installed file", HardLinkAtInstalled, "", false, false},
        {"save_dir a symbolic link", SymlinkedSaveDir, "", false, false},
        {"key set, file unsigned", None, keyHex, false, false},
        {"key set, file signed", None, keyHex, true, true},
        {"key set but unusable", None, "not-a-key", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshApp();
        // Written anew for each case, so that one case's damage would not carry over to the next.
        // addrver.ini is removed for the same reason: its presence later would mean that a
        // download went through the linked directory.
        outside.write("address.ini", victim);
        QFile::remove(outside.file("addrver.ini"));
        Configure(http->base(), "/", c.key.isEmpty() ? QByteArray() : "sign_key=" + c.key + "\n");
        QFile::remove(m_server.file("address.ini.sig"));
        if (c.signedFile)
            m_server.write("address.ini.sig", sig);
        const QString victimPath = outside.file("address.ini");
        const QString installed = m_appHolder->file("address.ini");
        if (c.plant == SymlinkAtInstalled) {
            ASSERT_TRUE(QFile::link(victimPath, installed));
        }
        // A hard link is an ordinary file to most checks and shows itself by its link count.
        // Writing into it in place would change the file outside as well.
        if (c.plant == HardLinkAtInstalled) {
            ASSERT_TRUE(fixture::HardLink(victimPath, installed));
        }
        if (c.plant == SymlinkedSaveDir) {
            // The parent is made as a real directory, so that only the last part of save_dir is a
            // link.
            QDir().mkpath(m_appHolder->file("download"));
            ASSERT_TRUE(QFile::link(outside.path(), m_appHolder->file("download/addr")));
        }
        Build();
        EXPECT_EQ(m_window->UpdateAddress(), c.result);
        // Holds for the signed case too, where the update succeeds: it must write to the
        // installation and leave this file alone.
        EXPECT_EQ(fixture::ReadFile(victimPath), victim) << "nothing outside the installation is written";
        EXPECT_FALSE(QFile::exists(outside.file("addrver.ini")));
        // In the other cases address.ini is a planted link or belongs to the test of the save
        // directory. Here none was installed before, so a refused update must leave nothing to
        // read.
        if (c.plant == None) {
            EXPECT_EQ(m_appHolder->read("address.ini"), c.result ? offered : QByteArray());
        }
        m_window.reset();
    }
}

}  // namespace
