/*
 * Checks the edit, dialog, list, status bar, timer and message-box classes and the geometry and
 * GBK helpers by driving them as a user or the program would and reading back the outcome. Tests
 * that need the keyboard focus activate their window first. Tests that measure sizes let the event
 * loop run before they read them, because Qt applies layout changes late. Dialog tests either put
 * a hook in place of the modal loop or arrange for something to end a real one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "gbk_text.h"
#include "geometry.h"
#include "message_box_service.h"
#include "status_panes.h"
#include "timer_set.h"
#include "win_dialog.h"
#include "win_edit.h"
#include "win_list.h"
#include "window_port.h"

namespace wnd {
namespace {

// Returns void because ASSERT_TRUE leaves the function it stands in: a failure is recorded and
// ends this helper, while the calling test goes on.
void activate(QWidget* w) {
  w->show();
  QApplication::setActiveWindow(w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
}

TEST(WinEdit, EveryProgramWriteNotifiesOnceEvenWithTheSameText) {
  WinEdit edit;
  QSignalSpy spy(&edit, &WinEdit::changed);
  edit.set_text("0.1234");
  edit.set_text("0.1234");
  edit.set_text("");
  EXPECT_EQ(spy.count(), 3);
  // A handler that writes the field again nests, as on the other platform.
  int depth = 0;
  QObject::connect(&edit, &WinEdit::changed, [&] {
    // Each write notifies, so without the depth check the handler would call itself without end.
    // The count goes from 3 to 5: one for "4" and one for the nested "5".
    if (++depth == 1) edit.set_text("5");
  });
  edit.set_text("4");
  EXPECT_EQ(edit.text(), "5");
  EXPECT_EQ(spy.count(), 5);
}

TEST(WinEdit, TypingNotifiesOncePerChangeAndDigitsOnlyRefusesLetters) {
  WinEdit edit;
  edit.set_digits_only(true);
  activate(&edit);
  edit.setFocus();
  QSignalSpy spy(&edit, &WinEdit::changed);
  QTest::keyClicks(&edit, "1a2");
  EXPECT_EQ(edit.text(), "12");
  // Three keys but two changes: the refused 'a' leaves the text as it was and must not notify.
  EXPECT_EQ(spy.count(), 2);
}

// A handler tells what the person did (typing, a key the field's translator
// writes as text) from what the program wrote, also when it writes the field
// again from inside the handler.
TEST(WinEdit, HandlersTellTypedChangesFromProgramWrites) {
  WinEdit edit;
  edit.set_translator([&](KeyMsg& m) {
    if (m.vk != 'K') return false;
    edit.set_text("key");
    return true;
  });
  activate(&edit);
  edit.setFocus();
  std::vector<std::pair<QString, bool>> seen;
  QObject::connect(&edit, &WinEdit::changed, [&] {
    seen.emplace_back(edit.text(), edit.change_typed());
    if (edit.text() == "12") edit.set_text("120");  // the program answers a typed change
  });
  QTest::keyClicks(&edit, "12");
  edit.set_text("7");
  QTest::keyClick(&edit, Qt::Key_K);
  // The answer "120" is written while the typed "12" is still being handled, yet counts as the
  // program's. "key" is also written with set_text(), but from the translator during a key press,
  // so it counts as typed.
  const std::vector<std::pair<QString, bool>> want = {
      {"1", true}, {"12", true}, {"120", false}, {"7", false}, {"key", true}};
  EXPECT_EQ(seen, want);
  EXPECT_FALSE(edit.change_typed());  // outside a handler
}

TEST(WinEdit, SelectionRangesAndCaret) {
  WinEdit edit;
  edit.set_text("0.1234");
  // Start values that match no expected result, so that a sel() which writes nothing fails the
  // checks.
  int s = -9, e = -9;
  // An end of -1 means the end of the text: from 3 on, the six characters of "0.1234" leave "234".
  // A start of -1, as in the last call, selects nothing.
  edit.set_sel(3, -1);
  edit.sel(&s, &e);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(e, 6);
  EXPECT_EQ(edit.selectedText(), "234");
  edit.set_sel(6, 6);
  edit.sel(&s, &e);
  EXPECT_EQ(s, 6);
  EXPECT_EQ(e, 6);
  EXPECT_FALSE(edit.hasSelectedText());
  edit.set_sel(0, 99);  // past the end means the end
  EXPECT_EQ(edit.selectedText(), "0.1234");
  edit.set_sel(-1, 0);
  EXPECT_FALSE(edit.hasSelectedText());
}

class TestDialog : public WinDialog {
 public:
  TestDialog() {
    ok = add_button(IDOK, "OK");
    no = add_button(IDCANCEL, "NO");
    other = add_button(1234, "other");
    edit = new WinEdit(this);
    set_default_button(ok);
    ok->move(0, 0);
    no->move(0, 40);
    other->move(0, 80);
    edit->move(0, 120);
  }
  QPushButton* ok;
  QPushButton* no;
  QPushButton* other;
  WinEdit* edit;
  bool refuse_cancel = false;
  int inits = 0;
  std::vector<int> commands;

 protected:
  void on_init_dialog() override { ++inits; }
  // Refusing is simply returning without end_dialog(), which leaves the dialog open.
  void on_cancel() override {
    if (!refuse_cancel) end_dialog(IDCANCEL);
  }
  void on_command(int id) override { commands.push_back(id); }
};

struct EnterCase {
  const char* name;
  int focus;  // 0 edit, 1 ok, 2 no
  bool default_enabled;
  int key;
  int result;  // -1: still open
};

TEST(WinDialog, EnterPressesTheFocusedButtonElseTheDefaultEscCancels) {
  const EnterCase cases[] = {
      {"Enter in an edit presses the default button", 0, true, Qt::Key_Return, IDOK},
      {"Enter on the focused NO presses NO", 2, true, Qt::Key_Return, IDCANCEL},
      {"Enter with a disabled default does nothing", 0, false, Qt::Key_Return, -1},
      {"keypad Enter is Enter", 0, true, Qt::Key_Enter, IDOK},
      {"Esc cancels", 1, true, Qt::Key_Escape, IDCANCEL},
  };
  for (const EnterCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestDialog d;
    d.ok->setEnabled(c.default_enabled);
    // The hook stands in for the modal loop: the key is sent while the dialog is up, and
    // do_modal() returns after the hook does, with -1 if nothing ended the dialog.
    WinDialog::ModalHook old = WinDialog::set_modal_hook([&](WinDialog& dlg) {
      QApplication::setActiveWindow(&dlg);
      ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
      QWidget* target = c.focus == 0 ? static_cast<QWidget*>(d.edit) : c.focus == 1 ? d.ok : d.no;
      target->setFocus();
      QTest::keyClick(target, static_cast<Qt::Key>(c.key), c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    });
    EXPECT_EQ(d.do_modal(), c.result);
    // The hook is set for the class, not for one dialog, and it refers to locals of this pass, so
    // it has to be replaced before they go.
    WinDialog::set_modal_hook(std::move(old));
  }
}

TEST(WinDialog, ACancelTheDialogRefusesLeavesItOpenAndInitRunsOnce) {
  TestDialog d;
  d.refuse_cancel = true;
  d.create_modeless();
  QApplication::setActiveWindow(&d);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
  d.edit->setFocus();
  QTest::keyClick(d.edit, Qt::Key_Escape);
  d.close();
  EXPECT_TRUE(d.isVisible());
  EXPECT_FALSE(d.ended());
  d.press(1234);
  EXPECT_EQ(d.commands, std::vector<int>{1234});
  d.press(IDOK);
  EXPECT_TRUE(d.ended());
  EXPECT_EQ(d.result_code(), IDOK);
  EXPECT_FALSE(d.isVisible());
  // Shown again after it has ended: the count stays 1, so the init step must not be tied to each
  // showing.
  d.create_modeless();
  EXPECT_EQ(d.inits, 1);
}

TEST(WinDialog, RealModalLoopEndsWithTheButtonsId) {
  TestDialog d;
  // A zero timer fires only when an event loop runs, here the one do_modal() starts, so the press
  // comes while the dialog is up.
  QTimer::singleShot(0, &d, [&] { d.press(IDCANCEL); });
  EXPECT_EQ(d.do_modal(), IDCANCEL);
  // A hook that leaves the dialog open gets -1, never a hang.
  WinDialog::ModalHook old = WinDialog::set_modal_hook([](WinDialog&) {});
  EXPECT_EQ(d.do_modal(), -1);
  EXPECT_FALSE(d.isVisible());
  WinDialog::set_modal_hook(std::move(old));
}

TEST(MessageBoxService, ScriptedBoxesRecordAndAnswer) {
  ScopedScriptedBoxes boxes;
  // One answer for three boxes: the first takes IDNO, and the others fall back to the first button
  // of their sets, IDOK and IDYES.
  boxes->answer_next(IDNO);
  EXPECT_EQ(message_box(nullptr, "是否继续?", "qjDesk", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(message_box(nullptr, "密码不正确!"), IDOK);
  EXPECT_EQ(message_box(nullptr, "x", "", MB_YESNO), IDYES);
  ASSERT_EQ(boxes->boxes().size(), 3u);
  EXPECT_EQ(boxes->boxes()[0].caption, "qjDesk");
  EXPECT_EQ(boxes->boxes()[1].text, "密码不正确!");
}

TEST(TimerSet, TicksCarryTheirIdAndStopWhenKilled) {
  std::vector<UINT> ticks;
  TimerSet timers([&](UINT id) { ticks.push_back(id); });
  timers.set_timer(2, 1);
  // Two ticks show that the timer repeats. The 5000 ms is just a limit; the wait ends as soon as
  // both are in.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.size() >= 2; }, 5000));
  timers.kill_timer(2);
  EXPECT_FALSE(timers.running(2));
  const size_t n = ticks.size();
  QTest::qWait(20);
  EXPECT_EQ(ticks.size(), n);
  for (UINT id : ticks) EXPECT_EQ(id, 2u);
  timers.kill_timer(77);  // an unknown timer is no error
}

TEST(WinList, RowsByIndexTopAndBottomAndOutOfRangeRefused) {
  WinList list;
  list.insert_column(0, "委托号", 40);
  list.insert_column(1, "代码", 40);
  // An index of -1 appends, and the result is the row the item got. Inserting "top" at 0 moves the
  // others down, so "b" ends at row 2.
  EXPECT_EQ(list.insert_item(-1, "a"), 0);
  EXPECT_EQ(list.insert_item(-1, "b"), 1);
  EXPECT_EQ(list.insert_item(0, "top"), 0);
  EXPECT_TRUE(list.set_item_text(2, 1, "10001234"));
  EXPECT_EQ(list.item_text(0, 0), "top");
  EXPECT_EQ(list.item_text(2, 0), "b");
  EXPECT_EQ(list.item_text(2, 1), "10001234");
  // With three rows and two columns, row 3 and column 2 are the first indexes out of range.
  EXPECT_FALSE(list.set_item_text(3, 0, "x"));
  EXPECT_FALSE(list.set_item_text(0, 2, "x"));
  EXPECT_EQ(list.item_text(-1, 0), "");
  EXPECT_FALSE(list.delete_item(3));
  EXPECT_EQ(list.selected_row(), -1);
  list.select_row(1);
  EXPECT_EQ(list.selected_row(), 1);
  EXPECT_TRUE(list.delete_item(0));
  EXPECT_EQ(list.item_text(0, 0), "a");
  EXPECT_TRUE(list.set_item_colors(0, 1, Qt::red, Qt::black));
  EXPECT_FALSE(list.set_item_colors(5, 1, Qt::red, Qt::black));
  list.fit_columns();
  EXPECT_GE(list.columnWidth(1), QFontMetrics(list.font()).horizontalAdvance("10001234"));
  list.delete_all_items();
  EXPECT_EQ(list.item_count(), 0);
}

// Selects the first row when the list gets the focus with none selected, as
// the desk's order list does.
struct SelectOnFocus : QObject {
  explicit SelectOnFocus(WinList* l) : list(l) { list->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    // std::max turns the -1 of an empty selection into row 0 and keeps a real selection as it is.
    if (e->type() == QEvent::FocusIn) list->select_row(std::max(list->selected_row(), 0), true);
    return false;
  }
  WinList* list;
};

// The focus in an edit, the list scrolled to its end with nothing selected;
// the first click gives the list the focus.
TEST(WinList, AFocusingClickMovesNoRowAndADoubleClickActsOnTheRowUnderThePointer) {
  struct Case {
    const char* name;
    int second_click_rows_down;
    bool acts;
  } cases[] = {
      {"both clicks on the bottom row", 0, true},
      {"the second click on the row above", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    auto* edit = new WinEdit(&window);
    auto* list = new WinList(&window);
    edit->setGeometry(0, 0, 120, 24);
    list->setGeometry(0, 30, 300, 200);
    list->insert_column(0, "委托号", 80);
    for (int r = 0; r < 40; ++r) list->insert_item(-1, QString::number(40 - r));
    SelectOnFocus select(list);
    activate(&window);
    edit->setFocus();
    QScrollBar* bar = list->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0);
    QWidget* port = list->viewport();
    // The row under a point 3 pixels above the lower edge. It is far from row 0, which the focus
    // selects, so a list that scrolled to its selection would be caught.
    const int row = list->rowAt(port->height() - 3);
    ASSERT_GT(row, 0);
    const QPoint first = list->visualItemRect(list->item(row, 0)).center();
    const QPoint second = first + QPoint(0, c.second_click_rows_down * list->rowHeight(row));
    QSignalSpy acted(list, &QTableWidget::cellDoubleClicked);
    QTest::mouseClick(port, Qt::LeftButton, Qt::NoModifier, first);
    // Sent by hand, since QTest::mouseDClick() puts its events at one point and the second case
    // needs two.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, second, port->mapToGlobal(second), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &dbl);
    EXPECT_TRUE(list->hasFocus());
    // If the first click had scrolled the list, the second point would lie over another row than
    // the one measured.
    EXPECT_EQ(bar->value(), scrolled);
    if (c.acts) {
      ASSERT_EQ(acted.count(), 1);
      EXPECT_EQ(acted.at(0).at(0).toInt(), row);
    } else {
      EXPECT_EQ(acted.count(), 0);
    }
  }
}

TEST(WinList, SelectingStaysInPlaceAndShowRowScrollsToTheRow) {
  WinList list;
  list.resize(300, 150);
  list.insert_column(0, "委托号", 80);
  for (int r = 0; r < 40; ++r) list.insert_item(-1, QString::number(r));
  list.show();
  QCoreApplication::processEvents();
  QScrollBar* bar = list.verticalScrollBar();
  // Row 30 lies below what a list 150 pixels high can show, so a selection that scrolled would
  // move the bar off 0.
  list.select_row(30);
  EXPECT_EQ(list.selected_row(), 30);
  EXPECT_EQ(bar->value(), 0);
  list.show_row(30);
  const QRect shown = list.visualItemRect(list.item(30, 0));
  EXPECT_GE(shown.top(), 0);
  EXPECT_LE(shown.bottom(), list.viewport()->height());
}

// Rows and headers of a list whose font grows (the desk's lists scale with
// the window) keep their texts whole.
TEST(WinList, RowsAndHeadersGrowWithTheFont) {
  WinList list;
  list.insert_column(0, "委托号", 40);
  list.insert_column(1, "期  权  名  称", 40);
  list.insert_item(-1, "1");
  list.set_item_text(0, 1, "50ETF沽3月2500");
  list.resize(500, 300);
  list.show();
  for (int points : {9, 16, 24}) {
    QFont f = list.font();
    f.setPointSize(points);
    list.setFont(f);
    // Each pass adds a row, so the list holds rows made at smaller sizes beside a new one, and
    // both kinds must fit the current font.
    list.insert_item(-1, "2");
    list.fit_columns();
    QCoreApplication::processEvents();
    const QFontMetrics fm(f);
    for (int r = 0; r < list.item_count(); ++r)
      EXPECT_GE(list.rowHeight(r), fm.height() + 2) << points << "pt row " << r;
    QHeaderView* header = list.horizontalHeader();
    EXPECT_GE(header->height(), header->sizeHint().height()) << points;
    for (int c = 0; c < list.column_count(); ++c)
      EXPECT_GE(list.columnWidth(c), header->sectionSizeHint(c)) << points << "pt column " << c;
  }
}

TEST(StatusPanes, TextsByIndexWidthsHiddenAndStretchingPanes) {
  StatusPanes bar;
  // A hidden pane, one of 50 pixels, a stretching one and one of 40. The fixed panes take 90 of
  // the bar's 400 pixels, which leaves the third well over 200 even after spacing.
  bar.set_panes({0, 50, -1, 40});
  bar.resize(400, 30);
  bar.show();
  bar.set_pane_text(1, "可用资金:0.00");
  bar.set_pane_text(7, "ignored");
  EXPECT_EQ(bar.pane_text(1), "可用资金:0.00");
  EXPECT_EQ(bar.pane_text(7), "");
  EXPECT_EQ(bar.pane_count(), 4);
  QCoreApplication::processEvents();
  EXPECT_FALSE(bar.pane(0)->isVisible());
  EXPECT_EQ(bar.pane(1)->width(), 50);
  EXPECT_GT(bar.pane(2)->width(), 200);  // the rest of the bar
  EXPECT_EQ(bar.pane(3)->width(), 40);
  bar.set_pane_width(1, 0);
  EXPECT_FALSE(bar.pane(1)->isVisible());
  bar.set_pane_width(1, 70);
  EXPECT_TRUE(bar.pane(1)->isVisible());
  EXPECT_EQ(bar.pane(1)->width(), 70);
  EXPECT_EQ(bar.pane(9), nullptr);
}

TEST(StatusPanes, ALongTextIsCutInItsPaneAndNeverWidensTheBar) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* bar = new StatusPanes(&window);
  layout->addWidget(bar);
  bar->set_panes({120, -1, 50});
  bar->set_pane_text(0, "0123456789");
  bar->set_pane_text(1, "其他信息:");
  bar->set_pane_text(2, "09:30:00");
  window.resize(400, 60);
  window.show();
  QCoreApplication::processEvents();
  // Taken with short texts as the reference; the long text must not move these sizes.
  const int bar_min = bar->minimumSizeHint().width();
  const int window_min = window.minimumSizeHint().width();
  const int bar_height = bar->height();
  // Besides its length the text has markup and a line end, which could change the pane's look or
  // the bar's height.
  const QString longest = QString::fromUtf8("其他信息:15 04:51:01 [10000003]ZORVI:可用保证金不足,可用保证金不足 <b>1</b> \r\n");
  for (const QString& text : {longest, QString::fromUtf8("其他信息:x")}) {
    bar->set_pane_text(1, text);
    QCoreApplication::processEvents();
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(bar->minimumSizeHint().width(), bar_min);
    EXPECT_EQ(window.minimumSizeHint().width(), window_min);
    EXPECT_EQ(window.width(), 400);
    EXPECT_EQ(bar->height(), bar_height);
    EXPECT_EQ(bar->pane_text(1), text);
    QLabel* shown = bar->pane(1);
    EXPECT_LE(QFontMetrics(shown->font()).horizontalAdvance(shown->text()), shown->contentsRect().width());
    // One check serves both texts: the short one, 6 characters, must show whole, and the long one
    // must differ from what is shown.
    EXPECT_EQ(shown->text() == text, text.size() < 20);
    EXPECT_LE(bar->pane(2)->geometry().right(), bar->width());
    EXPECT_EQ(bar->pane(0)->text(), "0123456789");  // it fits: whole
  }
  bar->set_pane_text(1, longest);
  EXPECT_TRUE(bar->pane(1)->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(bar->pane(1)->textFormat(), Qt::PlainText);
  // Wider, the pane shows more of the text.
  const int before = bar->pane(1)->text().size();
  window.resize(700, 60);
  QCoreApplication::processEvents();
  EXPECT_GT(bar->pane(1)->text().size(), before);
}

TEST(Geometry, MulDivRoundsHalfAwayFromZeroAndRefusesZero) {
  // 5*1/2 is 2.5 and gives 3, and -5*1/2 gives -3. A zero divisor gives -1, and so does a result
  // too large for an int, such as 2000000000*4/2.
  struct Case {
    int a, b, c, r;
  } cases[] = {{10, 3, 4, 8}, {5, 1, 2, 3}, {-5, 1, 2, -3}, {7, 96, 72, 9}, {120, 96, 96, 120},
               {1, 1, 0, -1}, {2000000000, 4, 2, -1}, {-6, 3, -4, 5}};
  for (const Case& c : cases) EXPECT_EQ(mul_div(c.a, c.b, c.c), c.r) << c.a << "*" << c.b << "/" << c.c;
}

TEST(Geometry, DialogUnitsAndRelayout) {
  const BaseUnits base{6, 12};
  // A dialog unit is a quarter of the base width and an eighth of the base height, so both factors
  // are 1.5 here: 309 gives 463.5 and rounds to 464, 82 gives 123, and 7 gives 10.5 and rounds to
  // 11.
  EXPECT_EQ(dlu_to_pixels(QRect(0, 0, 309, 82), base), QRect(0, 0, 464, 123));
  EXPECT_EQ(dlu_to_pixels(QRect(7, 7, 50, 14), base), QRect(11, 11, 75, 21));
  // Here the fraction is cut off: a height of 21 times 1.5 is 31.5 and gives 31, not 32.
  EXPECT_EQ(scale_rect(QRect(10, 10, 30, 21), 2.0f, 1.5f), QRect(20, 15, 60, 31));
  const BaseUnits real = base_units(QApplication::font());
  EXPECT_GT(real.cx, 0);
  EXPECT_GT(real.cy, 0);
}

TEST(Gbk, RoundTripAndByteLength) {
  const std::string bytes = "\xc2\xf2\xc8\xeb";  // 买入
  EXPECT_EQ(from_gbk(bytes), QString::fromUtf8("买入"));
  EXPECT_EQ(to_gbk(QString::fromUtf8("买入")), bytes);
  // The length is in bytes: five Chinese characters of two bytes each and one ASCII mark make 11.
  EXPECT_EQ(gbk_length(QString::fromUtf8("密码不正确!")), 11);
}

}  // namespace
}  // namespace wnd

namespace wnd {
namespace {

TEST(WinDialog, PostedMessagesAreHandledInsideAModalLoop) {
  TestDialog d;
  WindowPort port([&](UINT msg, WPARAM, LPARAM) {
    if (msg == WM_USER + 146) d.press(IDOK);  // a quote arriving while the box is up
  });
  const HWND hwnd = port.hwnd();
  // The worker holds a copy of the handle and touches neither the port nor the dialog; the press
  // is made by the port's callback.
  std::thread worker([hwnd] { post_message(hwnd, WM_USER + 146); });
  EXPECT_EQ(d.do_modal(), IDOK);
  // Joined before the port and the dialog go out of scope; destroying a thread that is still
  // joinable would end the process.
  worker.join();
}

}  // namespace
}  // namespace wnd
