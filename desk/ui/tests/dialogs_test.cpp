/*
 * Exercises the desk's dialogs, captcha image and screen lock with real widgets and simulated
 * input. A modal call blocks its caller, so a test first installs a ModalScript or
 * MessageRecorder, whose callback acts on the dialog while it is up, and only then makes the call.
 * The callback leaves what it saw in locals captured by reference, and the test body checks them
 * with the return value once the call is back. The script object must therefore outlive the modal
 * call. One lock test runs the application's own event loop instead and steers it from a polling
 * timer.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agreement_dialog.h"
#include "captcha.h"
#include "desk_dialogs.h"
#include "dialog_script.h"
#include "message_box_service.h"
#include "screen_lock.h"

namespace desk {
namespace {

using testing::MessageRecorder;
using testing::ModalScript;

// Sends the key to whatever holds the focus instead of a named widget, so a wrong focus makes the
// calling test fail as well. The fatal check returns from this helper only; the caller carries on
// after it.
void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QWidget* target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr);
  QTest::keyClick(target, static_cast<Qt::Key>(k), mods);
}

// --- about box -----------------------------------------------------------

TEST(AboutBox, ShowsTheIconTheVersionTextAndOk) {
  // Set inside the callback, so the check at the end proves that the dialog really came up.
  bool shown = false;
  ModalScript script([&](wnd::WinDialog& d) {
    shown = true;
    auto* about = dynamic_cast<CAboutDlg*>(&d);
    // A fatal failure here leaves only the callback; the checks after the modal call still run.
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("关于 qjDeskTool"));
    EXPECT_EQ(about->text_label()->text(), QString::fromUtf8("qjDeskTool，1.0 版"));
    EXPECT_FALSE(about->icon_label()->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(d.default_button(), d.button(IDOK));
    EXPECT_EQ(QApplication::focusWidget(), d.button(IDOK));
    key(Qt::Key_Return);
  });
  EXPECT_EQ(OnAppAbout(nullptr), IDOK);
  EXPECT_TRUE(shown);
}

// --- captcha -------------------------------------------------------------

std::function<int()> counting_rand() {
  // The counter sits behind a shared_ptr, so copies of the returned function go on counting
  // together. The draws are 10, 17, 24 and so on, and each call of counting_rand() starts again at
  // 10.
  auto n = std::make_shared<int>(0);
  return [n] { return (*n)++ * 7 + 10; };
}

TEST(Captcha, FrameBackgroundAndNoiseOnlyOnOddPixels) {
  // With no characters to draw, the image holds only background, frame and noise.
  const QImage img = draw_captcha(50, 20, "", desk_font(), counting_rand());
  ASSERT_EQ(img.size(), QSize(50, 20));
  EXPECT_EQ(img.format(), QImage::Format_RGB32);
  for (int x = 0; x < 50; ++x) {
    for (int y = 0; y < 20; ++y) {
      // The right and bottom edges, x = 49 and y = 19, are odd too, so the frame has to be taken
      // out before the odd-pixel test; otherwise (49, 1) would count as noise.
      const bool frame = x == 0 || y == 0 || x == 49 || y == 19;
      const bool noise = !frame && x % 2 == 1 && y % 2 == 1;
      if (!noise) {
        EXPECT_EQ(img.pixel(x, y), kCaptchaBackground) << x << "," << y;
      }
    }
  }
  // The first noise pixel takes green, blue and red from the first three draws.
  EXPECT_EQ(img.pixel(1, 1), qRgb(24, 10, 17));
}

TEST(Captcha, EachCharacterStaysInItsCellAndTheLastColumnsAreNoiseOnly) {
  // The reference has four characters like the codes below, and every image gets a fresh counter,
  // so the noise is expected to match and a differing pixel belongs to the glyph.
  const QImage blank = draw_captcha(50, 20, "    ", desk_font(), counting_rand());
  for (int i = 0; i < 4; ++i) {
    std::string code = "    ";
    code[i] = '8';
    const QImage img = draw_captcha(50, 20, code, desk_font(), counting_rand());
    int changed = 0;
    for (int x = 0; x < 50; ++x) {
      for (int y = 0; y < 20; ++y) {
        if (img.pixel(x, y) != blank.pixel(x, y)) {
          ++changed;
          // A cell is 12 pixels wide: for i = 3 the glyph may touch x = 36 to 47, which leaves
          // columns 48 and 49 without glyph pixels.
          EXPECT_GE(x, 12 * i) << "cell " << i;
          EXPECT_LT(x, 12 * (i + 1)) << "cell " << i;
        }
      }
    }
    // Without this check a font that draws nothing would pass the range checks above.
    EXPECT_GT(changed, 0) << "cell " << i;
  }
}

TEST(Captcha, ControlKeepsFourCharactersAndRedrawsAtItsSize) {
  CSkinValidateCode c;
  c.set_random(counting_rand());
  // Shown before resizing, because Qt delivers the resize event at once only to a visible widget.
  c.show();
  c.resize(60, 24);
  c.SetCode("123456");
  EXPECT_EQ(c.code(), "1234");
  EXPECT_EQ(c.back_buffer().size(), QSize(60, 24));
  // No SetCode() follows this resize, so the new buffer size shows that resizing alone redraws.
  c.resize(80, 30);
  EXPECT_EQ(c.back_buffer().size(), QSize(80, 30));
  c.SetCode("7");  // a short code draws what there is
  EXPECT_EQ(c.code(), "7");
  // An empty widget has no image to hold, so a null buffer is expected, not a stale one of 80 by
  // 30.
  c.resize(0, 0);
  EXPECT_TRUE(c.back_buffer().isNull());
}

// --- confirmation and message dialogs ------------------------------------

TEST(ConfirmDialog, EnterAndEscPerMode) {
  // One row per way of answering. `key` is ignored when close_box is set, and `price` is the text
  // the dialog must show.
  struct Case {
    const char* name;
    int mode;
    int key;
    bool close_box;
    int result;
    const char* price;
  } cases[] = {
      {"mode 0: YES focused, Enter confirms", 0, Qt::Key_Return, false, IDOK, "市价"},
      {"mode 1: NO default and focused, Enter refuses", 1, Qt::Key_Return, false, IDCANCEL, "0.0000"},
      {"mode 2: NO focused, Enter refuses", 2, Qt::Key_Return, false, IDCANCEL, "0.0000"},
      {"mode 0: Esc refuses", 0, Qt::Key_Escape, false, IDCANCEL, "市价"},
      {"mode 1: Esc refuses", 1, Qt::Key_Escape, false, IDCANCEL, "0.0000"},
      {"mode 2: the close box refuses", 2, 0, true, IDCANCEL, "0.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWtqrDlg dlg;
    dlg.m_strDirection = QString::fromUtf8("买入");
    dlg.m_strCode = "10001234";
    // All rows start from the same price text; mode 0 is expected to show it as 市价, while modes 1
    // and 2 show the digits.
    dlg.m_strPrice = "0.0000";
    dlg.m_nVolume = 5;
    dlg.m_nDefaultButton = c.mode;
    ModalScript script([&](wnd::WinDialog& d) {
      auto& w = static_cast<CWtqrDlg&>(d);
      EXPECT_EQ(w.field(1056)->text(), QString::fromUtf8(c.price));
      EXPECT_EQ(w.field(1053)->text(), "5");
      // In mode 2 OK is still the default button while the focus is on the refusing one. Enter
      // then returns IDCANCEL, so the focused button wins over the default.
      EXPECT_EQ(w.default_button() == w.button(IDOK), c.mode != 1);
      EXPECT_EQ(QApplication::focusWidget(), w.button(c.mode == 0 ? IDOK : IDCANCEL));
      if (c.close_box)
        d.close();
      else
        key(c.key);
    });
    EXPECT_EQ(dlg.do_modal(), c.result);
  }
}

TEST(MessageDialog, ARecorderAnswersMessagesAndPassesOtherDialogsOn) {
  int others = 0;
  // The message dialog never reaches this callback; it sees only dialogs that are not CMsgDlg and
  // has to end them itself.
  MessageRecorder messages([&](wnd::WinDialog& d) {
    ++others;
    d.press(IDCANCEL);
  });
  show_message(nullptr, QString::fromUtf8("无此期权"));
  CWtqrDlg confirm;
  // The same recorder is still installed, so one script serves two modal calls in a row.
  EXPECT_EQ(confirm.do_modal(), IDCANCEL);
  EXPECT_EQ(messages.texts, std::vector<QString>{QString::fromUtf8("无此期权")});
  EXPECT_EQ(others, 1);
}

TEST(MessageDialog, ShowsItsTextAndClosesOnOkAndEsc) {
  for (int k : {Qt::Key_Return, Qt::Key_Escape}) {
    const QString text = QString::fromUtf8("买入委托数量错误[超过最大可买数量]！");
    int shown = 0;
    ModalScript script([&](wnd::WinDialog& d) {
      auto& m = static_cast<CMsgDlg&>(d);
      EXPECT_EQ(m.text_label()->text(), text);
      EXPECT_EQ(m.windowTitle(), "qjDesk");
      ++shown;
      key(k);
      // Checked inside the callback: the key must have ended the dialog by the time the click
      // returns.
      EXPECT_TRUE(d.ended());
    });
    show_message(nullptr, text);
    EXPECT_EQ(shown, 1);
  }
  // The extra width is half the byte count, rounded down: five Chinese characters of 2 bytes and
  // one "!" make 11, and 11 / 2 = 5.
  EXPECT_EQ(CMsgDlg::width_for(464, QString::fromUtf8("密码不正确!")), 464 + 5);  // 11 GBK bytes
  EXPECT_EQ(CMsgDlg::width_for(464, ""), 464);
}

TEST(MessageDialog, GrowsWithTheTextAndSpreadsItsControls) {
  CMsgDlg d;
  d.m_strText = QString(200, QChar(0x4E2D));  // 400 GBK bytes
  // The layout can be measured without a modal loop, so no script is needed here.
  d.create_modeless();
  const int button_left = d.button(IDOK)->x();
  // Keeps its default text and so gives the base width; the long text adds 400 / 2 = 200 to it.
  CMsgDlg small;
  small.create_modeless();
  EXPECT_EQ(d.width(), small.width() + 200);
  EXPECT_GT(button_left, small.button(IDOK)->x());
  EXPECT_GT(d.text_label()->width(), small.text_label()->width());
}

// --- agreement -----------------------------------------------------------

class Agreement : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from sharing a file. Only the
    // name is made here; a test that needs the file writes it.
    m_path = (std::filesystem::temp_directory_path() / ("license_" + std::to_string(getpid()) + ".txt")).string();
  }
  // Removing a path that does not exist is no error, so this also suits tests that never create
  // the file.
  void TearDown() override { std::filesystem::remove(m_path); }
  std::string m_path;
};

TEST_F(Agreement, ShowsTheGbkTextAndUnlocksAcceptAfterTheCountdown) {
  {
    // The enclosing block closes the stream, so the bytes are on disk before the dialog reads
    // them. Binary mode keeps the mixed \r\n and \n line ends as written.
    std::ofstream out(m_path, std::ios::binary);
    out << "\xd3\xc3\xbb\xa7\xd0\xad\xd2\xe9\r\n\r\n   \nend";  // 用户协议, empty, blanks, end
  }
  CFXTZDlg dlg(m_path);
  // A tick of one hour holds the countdown at its first value, 3, while the callback checks the
  // locked state.
  dlg.m_nTickMs = 3600 * 1000;
  ModalScript script([&](wnd::WinDialog& d) {
    QPushButton* ok = d.button(IDOK);
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(ok->text(), QString::fromUtf8("我已阅读并且同意签署(3)"));
    key(Qt::Key_Return);  // nothing while disabled
    EXPECT_FALSE(d.ended());
    ASSERT_TRUE(d.timer_running(1));
    d.set_timer(1, 1);  // the same countdown, faster
    ASSERT_TRUE(QTest::qWaitFor([&] { return ok->isEnabled(); }, 5000));
    EXPECT_EQ(ok->text(), QString::fromUtf8("我已阅读并且同意签署"));
    EXPECT_FALSE(d.timer_running(1));
    key(Qt::Key_Return);
  });
  EXPECT_EQ(dlg.do_modal(), IDOK);
  // Every kept line gets \r\n in front, a bare \n included. The empty line is gone, the line of
  // three blanks stays, and nothing follows "end".
  EXPECT_EQ(dlg.text(), QString::fromUtf8("\r\n用户协议\r\n   \r\nend"));
}

// A missing file, or a FIFO in its place (read without waiting for a writer).
TEST_F(Agreement, AFileThatCannotBeReadIsReportedAndOnlyDeclineIsLeft) {
  const std::string fifo = m_path + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string& path : {m_path + ".missing", fifo}) {
    SCOPED_TRACE(path);
    // Takes the error box, which would otherwise wait for a user, and keeps its text for the
    // checks below.
    wnd::ScopedScriptedBoxes boxes;
    std::atomic<bool> shown{false};
    // Should the read wait on the FIFO, a writer comes by after 3 s so the test ends.
    std::thread unblock([&] {
      // 300 waits of 10 ms make the 3 s, cut short as soon as the dialog is up.
      for (int i = 0; i < 300 && !shown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      while (!shown) {
        // With O_NONBLOCK the open fails at once while nobody reads the FIFO, so the loop can try
        // again. Once a reader waits, opening and closing gives it end of file.
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    CFXTZDlg dlg(path);
    dlg.m_nTickMs = 1;
    ModalScript script([&](wnd::WinDialog& d) {
      shown = true;
      // 20 ms at a tick of 1 ms is ample for a countdown of 3, so a button still disabled means
      // that none was started.
      QTest::qWait(20);
      EXPECT_FALSE(d.button(IDOK)->isEnabled());
      EXPECT_FALSE(d.timer_running(1));
      d.press(IDOK);
      EXPECT_FALSE(d.ended());
      key(Qt::Key_Escape);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dlg.do_modal(), IDCANCEL);
    // Set again in case the callback never ran; the thread loops until it sees the flag, and
    // join() would hang.
    shown = true;
    unblock.join();
    // The limit lies below the 3 s after which the thread steps in, so a read that had to be
    // rescued fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_EQ(boxes->boxes().size(), 1u);
    EXPECT_TRUE(boxes->boxes()[0].text.contains(QString::fromStdString(path)));
    EXPECT_TRUE(dlg.text().isEmpty());
  }
  std::filesystem::remove(fifo);
}

// --- screen lock ---------------------------------------------------------

class Frame : public QWidget {
 public:
  int closes = 0;

 protected:
  // Counts close requests and leaves the handling to QWidget, which lets a test tell a closed
  // frame from a hidden one.
  void closeEvent(QCloseEvent* e) override {
    ++closes;
    QWidget::closeEvent(e);
  }
};

TEST(ScreenLock, OnlyTheLoginPasswordUnlocksAndCancelNeverEndsTheLock) {
  // Answers the wrong-password boxes, which open while the lock's own callback is still running.
  wnd::ScopedScriptedBoxes boxes;
  Frame frame;
  frame.show();
  bool frame_hidden_during_lock = false;
  ModalScript script([&](wnd::WinDialog& d) {
    auto& lock = static_cast<CSLockDlg&>(d);
    frame_hidden_during_lock = !frame.isVisible();
    EXPECT_TRUE(lock.hook_installed());
    EXPECT_EQ(QApplication::focusWidget(), lock.password_field());
    key(Qt::Key_Escape);  // consumed by the password field
    d.close();            // the close box does not end the lock
    d.press(IDCANCEL);
    EXPECT_FALSE(d.ended());
    lock.password_field()->setFocus();
    d.press(IDOK);  // empty password
    // With the keypad 1 and the 2 below this makes "Ab12", which differs from "aB12" in case only.
    QTest::keyClicks(lock.password_field(), "Ab");
    key(Qt::Key_1, Qt::KeypadModifier);  // keypad digits arrive as digits
    key(Qt::Key_2);
    d.press(IDOK);  // wrong case
    EXPECT_FALSE(d.ended());
    lock.password_field()->clear();
    QTest::keyClicks(lock.password_field(), "aB");
    key(Qt::Key_1, Qt::KeypadModifier);
    key(Qt::Key_2, Qt::KeypadModifier);
    key(Qt::Key_Return);  // Enter in the field moves to OK ...
    EXPECT_FALSE(d.ended());
    key(Qt::Key_Return);  // ... and Enter on OK unlocks
    EXPECT_TRUE(d.ended());
  });
  EXPECT_TRUE(run_screen_lock(&frame, "aB12"));
  EXPECT_TRUE(frame_hidden_during_lock);
  EXPECT_TRUE(frame.isVisible());
  // The frame was hidden and shown again, never closed, and the keyboard hook is gone with the
  // lock.
  EXPECT_EQ(frame.closes, 0);
  EXPECT_FALSE(wnd::KeyboardHook::active());
  // One box for the empty entry and one for the wrong case; Esc, the close box and IDCANCEL raised
  // none.
  ASSERT_EQ(boxes->boxes().size(), 2u);
  EXPECT_EQ(boxes->boxes()[0].text, QString::fromUtf8("密码不正确!"));
  EXPECT_EQ(boxes->boxes()[1].text, QString::fromUtf8("密码不正确!"));
}

// The lock hides every window of the desk, not the frame alone: a quote
// panel or funds dialog (windows of their own) must not stay on the screen.
TEST(ScreenLock, EveryDeskWindowHidesDuringTheLockAndComesBack) {
  Frame frame;
  frame.show();
  // A child of the frame but a window of its own, because of the Dialog flag.
  QWidget panel(&frame, Qt::Dialog);  // a modeless dialog of the desk
  panel.show();
  QWidget closed_one(&frame, Qt::Dialog);  // not shown: stays hidden
  bool panel_hidden = false;
  ModalScript script([&](wnd::WinDialog& d) {
    panel_hidden = !panel.isVisible();
    auto& lock = static_cast<CSLockDlg&>(d);
    QTest::keyClicks(lock.password_field(), "pw");
    d.press(IDOK);
  });
  EXPECT_TRUE(run_screen_lock(&frame, "pw"));
  EXPECT_TRUE(panel_hidden);
  EXPECT_TRUE(panel.isVisible());
  // Unlocking must bring back what was visible before the lock, not every window it finds.
  EXPECT_FALSE(closed_one.isVisible());
}

TEST(ScreenLock, ALockThatEndsWithoutThePasswordClosesTheDeskInsteadOfHidingIt) {
  Frame frame;
  frame.show();
  ModalScript script([](wnd::WinDialog&) {});  // ends under it, unlocked never
  EXPECT_FALSE(run_screen_lock(&frame, "pw"));
  EXPECT_EQ(frame.closes, 1);
  EXPECT_FALSE(wnd::KeyboardHook::active());
}

// A box over the locked desk (the frame's outage box: the hidden frame is
// its parent) is the last visible window when it closes. Run in the
// application's own loop, where that quits: the lock stays, the loop goes
// on, and only the password shows the frame again.
TEST(ScreenLock, ABoxClosedOverTheLockEndsNeitherTheLockNorTheDesk) {
  Frame frame;
  frame.show();
  // Each stage is acted on once: a tick does something only when both the step and the active
  // modal window fit.
  enum class Step { lock_up, box_up, box_closed, unlocked } step = Step::lock_up;
  bool box_over_lock = false;
  bool result = false;
  QTimer driver;  // looks at the windows every few ms and acts on what it finds
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto* lock = dynamic_cast<CSLockDlg*>(QApplication::activeModalWidget());
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (step == Step::lock_up && lock) {
      step = Step::box_up;
      // message_box() blocks until the box closes, so it is started from an event of its own and
      // the timer's handler can return and tick again.
      QTimer::singleShot(0, &frame, [&] {
        wnd::message_box(&frame, QString::fromUtf8("交易通讯异常"));
        step = Step::box_closed;
      });
    } else if (step == Step::box_up && box) {
      box_over_lock = !frame.isVisible();
      box->button(QMessageBox::Ok)->click();
    } else if (step == Step::box_closed && lock) {
      step = Step::unlocked;
      lock->password_field()->setText("pw");
      lock->press(IDOK);
    }
  });
  driver.start(5);
  QTimer::singleShot(0, &frame, [&] {
    result = run_screen_lock(&frame, "pw");
    // Ends exec() below once the lock has returned; 42 only has to differ from the 99 of the hang
    // bound.
    QCoreApplication::exit(42);
  });
  // Hang bound: whatever is open is ended, and the test fails.
  QTimer::singleShot(60000, &frame, [] { QCoreApplication::exit(99); });
  const int rc = QApplication::exec();
  driver.stop();
  EXPECT_NE(rc, 99) << "the lock never ended";
  EXPECT_TRUE(box_over_lock);
  EXPECT_EQ(step, Step::unlocked);
  EXPECT_TRUE(result);
  EXPECT_TRUE(frame.isVisible());
  EXPECT_EQ(frame.closes, 0);
}

TEST(ScreenLock, AnEmptyLoginPasswordAcceptsAnEmptyEntry) {
  ModalScript script([](wnd::WinDialog& d) { d.press(IDOK); });
  // Without a frame the lock has no window to hide and must still run and return.
  EXPECT_TRUE(run_screen_lock(nullptr, ""));
}

}  // namespace
}  // namespace desk
