// The parameter dialog on the offscreen platform: what is shown in and out
// of batch mode, the save through OK, a refused save (nothing written,
// nothing applied, the dialog still open), the Esc question and the reserve
// type switch.
#include "param_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "dialog_script.h"
#include "message_box_service.h"
#include "profile.h"
#include "recording_port.h"

namespace desk {
namespace {

using orv::desk::profile_get;
using orv::desk::profile_string;
using orv::desk::testkit::slurp;
using orv::desk::testkit::spit;
using orv::desk::testkit::TempDir;
using testing::MessageRecorder;

// Sends the key to whatever holds the focus, as a real keyboard would, so callers set the focus
// first. The ASSERT leaves only this helper; the calling test goes on with the failure recorded.
void key(int k) {
  QWidget* target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr);
  QTest::keyClick(target, static_cast<Qt::Key>(k));
}

struct ParamDialog : ::testing::Test {
  TempDir dir;
  orv::desk::DeskConfig config;
  // The file starts with known bytes, so comparing the whole content later shows whether a save
  // touched it. SetUp gives config the same mrgdje, so file and memory agree at the start.
  const std::string original = "[TRADE]\r\nmrgdje=1.00\r\n";

  void SetUp() override {
    config.config_ini = dir / "config.ini";
    spit(config.config_ini, original);
    config.mrgdje = 1;
    config.ylzjfs = 0;
    config.ylzj = 0;
  }
};

TEST_F(ParamDialog, OutsideBatchModeTheOrderAndTradeLogsAreHiddenAndNotWritten) {
  // The expectations in the callback count only if it ran; without this flag a dialog that was
  // never shown would pass unnoticed.
  bool checked = false;
  // The recorder has to exist before run_param_dialog, whose dialog it hands to the callback. The
  // callback must end that dialog itself, here through OK.
  MessageRecorder rec([&](wnd::WinDialog& d) {
    auto& p = static_cast<CCspzDlg&>(d);
    for (int id : {1131, 1132}) EXPECT_FALSE(p.check(id)->isVisible()) << id;
    for (int id : {1133, 1134}) EXPECT_FALSE(p.edit(id)->isVisible()) << id;
    for (int id : {1136, 1137, 1141, 1142}) EXPECT_TRUE(p.check(id)->isVisible()) << id;
    for (int id : {1138, 1139, 1145, 1143, 1144}) EXPECT_TRUE(p.edit(id)->isVisible()) << id;
    EXPECT_FALSE(p.button(1035)->isVisible());
    EXPECT_EQ(p.edit(1037)->text(), "1");
    p.edit(1037)->set_text("2500.5");
    // The box works in reverse: unticked, it is saved as wtfcfs 1.
    p.check(1052)->setChecked(false);
    // This box is visible outside batch mode too, yet ticking it must leave ZJLog at 0 and out of
    // the file.
    p.check(1136)->setChecked(true);
    checked = true;
    d.press(IDOK);
  });
  EXPECT_TRUE(run_param_dialog(nullptr, config));
  ASSERT_TRUE(checked);
  EXPECT_TRUE(rec.texts.empty());
  EXPECT_EQ(config.mrgdje, 2500.5);
  EXPECT_EQ(config.wtfcfs, 1);
  EXPECT_EQ(config.ZJLog, 0);  // not saved outside batch mode, so not taken either
  // The file gets two decimals, whereas the edit showed the starting value 1 without any.
  EXPECT_EQ(profile_string(config.config_ini, "TRADE", "mrgdje", ""), "2500.50");
  EXPECT_EQ(profile_string(config.config_ini, "TRADE", "wtfcfs", ""), "1");
  EXPECT_FALSE(profile_get(config.config_ini, "TRADE", "ZJLog"));
  EXPECT_FALSE(profile_get(config.config_ini, "TRADE", "WtqrFP"));
}

TEST_F(ParamDialog, InBatchModeEveryWriteBackControlIsShownAndSaved) {
  config.plxd = 1;
  MessageRecorder rec([&](wnd::WinDialog& d) {
    auto& p = static_cast<CCspzDlg&>(d);
    EXPECT_TRUE(p.check(1131)->isVisible());
    EXPECT_TRUE(p.edit(1133)->isVisible());
    p.check(1131)->setChecked(true);
    p.edit(1133)->set_text(QString::fromUtf8(".\\LOG\\委托.LOG"));
    d.press(IDOK);
  });
  EXPECT_TRUE(run_param_dialog(nullptr, config));
  EXPECT_EQ(config.WtqrRLog, 1);
  EXPECT_EQ(profile_string(config.config_ini, "TRADE", "WtqrRLog", ""), "1");
  // Paths are written as the desk's files hold text: GBK.
  EXPECT_EQ(profile_string(config.config_ini, "TRADE", "WtqrFP", ""), ".\\LOG\\\xCE\xAF\xCD\xD0.LOG");
}

TEST_F(ParamDialog, ARefusedSaveWritesAndAppliesNothingAndKeepsTheDialogOpen) {
  int shown = 0;
  // Three refused attempts on one dialog, each with a different fault: ratio 5, then price type
  // mrp9, then "abc" as a number. The earlier fault is corrected each time, so each message has a
  // single cause. The valid 777 is there to show that good fields are not saved alongside a bad
  // one.
  MessageRecorder rec([&](wnd::WinDialog& d) {
    auto& p = static_cast<CCspzDlg&>(d);
    ++shown;
    p.edit(1037)->set_text("777");
    p.radio(1063)->click();
    p.edit(1060)->set_text("5");
    d.press(IDOK);
    EXPECT_FALSE(d.ended());
    // The focus goes to the field at fault, so the user can correct it at once.
    EXPECT_EQ(p.focusWidget(), p.edit(1060));
    p.edit(1058)->set_text("mrp9");
    p.edit(1060)->set_text("0.5");
    d.press(IDOK);
    EXPECT_FALSE(d.ended());
    p.edit(1037)->set_text("abc");
    p.edit(1058)->set_text("mrp10");
    d.press(IDOK);
    EXPECT_FALSE(d.ended());
    d.press(IDCANCEL);
  });
  EXPECT_FALSE(run_param_dialog(nullptr, config));
  EXPECT_EQ(shown, 1);
  ASSERT_EQ(rec.texts.size(), 3u);
  EXPECT_EQ(rec.texts[0], QString::fromUtf8("按比例预留资金比例应在0~1之间！"));
  EXPECT_EQ(rec.texts[1], QString::fromUtf8("卖出价格提示类型错误[不在定义范围内]！"));
  EXPECT_EQ(rec.texts[2], QString::fromUtf8("请输入一个数字。"));
  EXPECT_EQ(slurp(config.config_ini), original);
  EXPECT_EQ(config.mrgdje, 1);
  EXPECT_EQ(config.ylzjfs, 0);
  EXPECT_EQ(config.mcjgts, "none");
}

TEST_F(ParamDialog, RatioSwitchResetsTheReserveAndItsDecimals) {
  MessageRecorder rec([&](wnd::WinDialog& d) {
    auto& p = static_cast<CCspzDlg&>(d);
    // The cast to CJeEdit is needed to read m_nDecimals, which tells the two reserve types apart:
    // 2 for an amount, 5 for a ratio.
    auto* reserve = static_cast<CJeEdit*>(p.edit(1060));
    p.edit(1060)->set_text("300");
    p.radio(1007)->click();  // the type already chosen: nothing changes
    EXPECT_EQ(reserve->text(), "300");
    // A real change of type drops the typed value, since 300 as an amount would make no sense as a
    // ratio.
    p.radio(1063)->click();
    EXPECT_EQ(reserve->text(), "0.0");
    EXPECT_EQ(reserve->m_nDecimals, 5);
    p.edit(1060)->set_text("0.12345");
    p.radio(1007)->click();
    EXPECT_EQ(reserve->text(), "0.0");
    EXPECT_EQ(reserve->m_nDecimals, 2);
    p.radio(1063)->click();
    p.edit(1060)->set_text("0.5");
    d.press(IDOK);
  });
  EXPECT_TRUE(run_param_dialog(nullptr, config));
  EXPECT_EQ(profile_string(config.config_ini, "TRADE", "ylzj", ""), "0.500000");
  EXPECT_EQ(config.ylzjfs, 1);
}

TEST_F(ParamDialog, EscAsksOnlyAfterAWatchedChange) {
  struct Case {
    int check;      // the box clicked before Esc
    bool asked;
    int answer;     // to the question
    bool saved;
  };
  // The first two boxes are not watched, so Esc drops their change without asking. For the others
  // IDNO closes without saving and IDYES saves. An answer of 0 means that none is scripted,
  // because no question is expected.
  const Case cases[] = {{1073, false, 0, false}, {1136, false, 0, false}, {1046, true, IDNO, false},
                        {1048, true, IDYES, true}, {1052, true, IDYES, true}};
  for (const Case& c : cases) {
    // Put back for each case, since a case that saves rewrites the file and the comparison at the
    // end would then hold for the next one too.
    spit(config.config_ini, original);
    wnd::ScopedScriptedBoxes boxes;
    if (c.answer) boxes->answer_next(c.answer);
    MessageRecorder rec([&](wnd::WinDialog& d) {
      auto& p = static_cast<CCspzDlg&>(d);
      // click() toggles the box, so it is a change whatever state an earlier saved case left in
      // config.
      p.check(c.check)->click();
      p.edit(1037)->setFocus();
      key(Qt::Key_Escape);
      EXPECT_TRUE(d.ended()) << c.check;
    });
    EXPECT_EQ(run_param_dialog(nullptr, config), c.saved) << c.check;
    EXPECT_EQ(boxes->boxes().size(), c.asked ? 1u : 0u) << c.check;
    if (c.asked) {
      EXPECT_EQ(boxes->boxes()[0].text, QString::fromUtf8("参数有修改，是否要保存？"));
    }
    EXPECT_EQ(slurp(config.config_ini) != original, c.saved) << c.check;
  }
}

TEST_F(ParamDialog, EnterMovesToTheNextFieldButPressesAButton) {
  MessageRecorder rec([&](wnd::WinDialog& d) {
    auto& p = static_cast<CCspzDlg&>(d);
    // From an edit, Enter must not reach the default OK, or the dialog would close in the middle
    // of typing. On the focused OK button the same key saves and ends it.
    p.edit(1037)->setFocus();
    key(Qt::Key_Return);
    EXPECT_FALSE(d.ended());
    EXPECT_NE(QApplication::focusWidget(), p.edit(1037));
    p.button(IDOK)->setFocus();
    key(Qt::Key_Return);
    EXPECT_TRUE(d.ended());
  });
  EXPECT_TRUE(run_param_dialog(nullptr, config));
}

}  // namespace
}  // namespace desk
