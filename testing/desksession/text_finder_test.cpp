// The text finder against a status pane drawn as the desk draws it: the
// part a narrow pane shows is found at the pane's font size, the whole text
// the pane cut is not, nor a text that differs in one character.
#include <gtest/gtest.h>

#include <QImage>

#include "desk_dialogs.h"
#include "status_panes.h"
#include "text_finder.h"

using desksession::find_text;

TEST(TextFinder, FindsWhatAPaneShowsAndNotWhatItCut) {
  wnd::StatusPanes bar;
  bar.set_panes({-1});
  bar.setFont(desk::desk_font(85));
  bar.resize(260, 30);
  const QString whole = QString::fromUtf8("其他信息:被拒绝17笔共1700张: 资金不足, 拆单20笔, 已受理3笔共300张");
  bar.set_pane_text(0, whole);
  bar.show();
  const QImage shot = bar.grab().toImage();
  ASSERT_TRUE(bar.pane(0)->text().endsWith(QChar(0x2026)));  // the pane cut it

  const auto shown = find_text(shot, QString::fromUtf8("其他信息:被拒绝17笔共1700张: 资金不足"));
  EXPECT_TRUE(shown.found) << shown.worst_column;
  EXPECT_EQ(shown.font_tenths, 85);
  EXPECT_FALSE(find_text(shot, whole).found);
  EXPECT_FALSE(find_text(shot, QString::fromUtf8("其他信息:被拒绝17笔共1800张: 资金不足")).found);
}
