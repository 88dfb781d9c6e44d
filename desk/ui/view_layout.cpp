/*
 * Places the order form's controls from a template in dialog units and scales their rectangles and
 * fonts with the window. The calls must come in the order build, first_pass, relayout: build
 * registers the controls by id, first_pass stores a rectangle and font size for each at the first
 * client size, and relayout derives each later size from those stored values. Because relayout
 * never starts from the current geometry, rounding does not build up over many resizes. The two
 * name fields go through fit_name as well, which shrinks their font until the text fits.
 */
#include "view_layout.h"

#include <QGroupBox>
#include <QLabel>
#include <QStyle>

#include "desk_dialogs.h"
#include "geometry.h"

namespace desk {

namespace {

// Edges hold an exclusive right and bottom, while QRect::right() is left + width - 1. A rectangle
// at 10 with width 100 has right() 109 and edge 110, and rect_of gets the width 100 back from 110
// - 10.
Edges edges_of(const QRect& r) { return {r.left(), r.top(), r.right() + 1, r.bottom() + 1}; }
QRect rect_of(const Edges& e) { return QRect(e.left, e.top, e.right - e.left, e.bottom - e.top); }

}  // namespace

// The dialog units are converted with the same 12-point font the control is given (sizes are in
// tenths of a point), so box and text match. m_template keeps this first rectangle after the
// control has moved, since template_size still needs it.
void CViewLayout::add(int id, QWidget* w, int x, int y, int cx, int cy) {
  const wnd::BaseUnits bu = wnd::base_units(desk_font(120));
  m_template[id] = wnd::dlu_to_pixels(QRect(x, y, cx, cy), bu);
  w->setGeometry(m_template[id]);
  w->setFont(desk_font(120));
  if (auto* e = qobject_cast<wnd::WinEdit*>(w)) e->set_id(id);
  m_controls.emplace_back(id, w);
}

void CViewLayout::build(QWidget* form, const CEntryPanel& buy, const CEntryPanel& sell, wnd::WinList* cancel,
                        wnd::WinList* trade) {
  // Template order: also the tab order and the layout's order.
  add(kBuyCode, buy.code(), 57, 17, 46, 14);
  add(kBuyOpenClose, buy.open_close(), 57, 58, 46, 14);
  add(kBuyPrice, buy.price(), 57, 78, 46, 14);
  add(kBuyQty, buy.quantity(), 57, 98, 46, 14);
  add(kSellCode, sell.code(), 58, 157, 46, 14);
  add(kSellOpenClose, sell.open_close(), 58, 197, 46, 14);
  add(kSellPrice, sell.price(), 58, 215, 46, 14);
  add(kSellQty, sell.quantity(), 58, 234, 46, 15);
  add(kCancelList, cancel, 113, 19, 319, 119);
  add(kTradeList, trade, 114, 155, 319, 119);
  add(kBuyName, buy.name(), 57, 37, 46, 15);
  add(kMaxBuy, buy.maximum(), 57, 118, 46, 14);
  add(kSellName, sell.name(), 58, 178, 46, 14);
  add(kMaxSell, sell.maximum(), 58, 253, 46, 14);
  struct Label {
    int id;
    const char* text;
    int x, y;
  };
  const Label labels[] = {{1003, "期权代码:", 7, 19},  {1020, "期权代码:", 7, 157}, {1006, "期权名称:", 7, 39},
                          {1023, "期权名称:", 7, 178}, {1010, "委托价格:", 7, 78},  {1025, "委托价格:", 7, 215},
                          {1013, "委托数量:", 7, 97},  {1028, "委托数量:", 7, 234}, {1016, "可买数量:", 7, 117},
                          {1030, "可卖数量:", 7, 253}, {1126, "开+/平-:", 7, 60},   {1127, "开+/平-:", 7, 198}};
  for (const Label& l : labels) {
    auto* w = new QLabel(QString::fromUtf8(l.text), form);
    w->setAlignment(Qt::AlignCenter);
    add(l.id, w, l.x, l.y, 48, 10);
  }
  struct Group {
    int id;
    const char* text;
    int x, y, cx, cy;
    const char* colour;
  };
  const Group groups[] = {{1002, "卖出", 5, 143, 104, 131, "color: rgb(0,0,255);"},
                          {1032, "撤单委托", 113, 7, 322, 131, nullptr},
                          {1034, "成交信息", 114, 143, 322, 131, nullptr},
                          {1000, "买入", 5, 7, 104, 131, "color: rgb(255,0,0);"}};
  for (const Group& g : groups) {
    auto* w = new QGroupBox(QString::fromUtf8(g.text), form);
    if (g.colour) w->setStyleSheet(QString("QGroupBox { %1 }").arg(g.colour));
    add(g.id, w, g.x, g.y, g.cx, g.cy);
    // The boxes are made after the controls they surround; without lower() they would lie above
    // them in the stacking order.
    w->lower();
  }
  auto* marker = new QLabel(QString::fromUtf8("右下角"), form);
  // Never visible, but its lower right corner, at 442 by 274 dialog units, defines the template's
  // size for first_pass.
  add(kCornerMarker, marker, 416, 262, 26, 12);
  marker->hide();

  // Tab skips the trade list, which is why it is missing from the order below; a click still gives
  // it the focus.
  trade->setFocusPolicy(Qt::ClickFocus);
  QWidget* order[] = {buy.code(),  buy.open_close(),  buy.price(),  buy.quantity(), sell.code(),
                      sell.open_close(), sell.price(), sell.quantity(), cancel};
  // Each call links one pair, so the pairs must run in sequence for the chain to hold: nine
  // widgets make eight links.
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
}

QWidget* CViewLayout::control(int id) const {
  for (const auto& [cid, w] : m_controls)
    if (cid == id) return w;
  return nullptr;
}

QSize CViewLayout::template_size() const {
  auto it = m_template.find(kCornerMarker);
  if (it == m_template.end()) return QSize();
  return QSize(it->second.right() + 1, it->second.bottom() + 1);
}

Edges CViewLayout::stored_rect(int id) const {
  auto it = m_rects.find(id);
  return it == m_rects.end() ? Edges{} : it->second;
}

int CViewLayout::stored_font(int id) const {
  auto it = m_fontSizes.find(id);
  return it == m_fontSizes.end() ? 0 : it->second;
}

int CViewLayout::current_font(int id) const {
  QWidget* w = control(id);
  // Adding 0.5 rounds to the nearest tenth where the cast alone would cut: 10.46 points give 105,
  // not 104.
  return w ? static_cast<int>(w->font().pointSizeF() * 10 + 0.5) : 0;
}

void CViewLayout::set_control_font(int id, int tenths) {
  QWidget* w = control(id);
  if (!w || tenths <= 0) return;
  if (id == kBuyName || id == kSellName) {
    // The layout's size is remembered apart from the font in use, so a later, shorter name can
    // grow back to it.
    m_nameFonts[id] = tenths;
    fit_name(id);
    return;
  }
  w->setFont(desk_font(tenths));
}

// An option name is shown whole: its font steps down from the layout's size
// while the name is wider than the field (a long name at the smallest window
// would otherwise show only its end).
void CViewLayout::fit_name(int id) {
  auto* e = qobject_cast<wnd::WinEdit*>(control(id));
  auto it = m_nameFonts.find(id);
  if (!e || it == m_nameFonts.end()) return;
  const int frame = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, e);
  const int room = e->width() - 2 * frame - 6;  // the edit's own text margins
  const int tenths = wnd::fitting_tenths(desk_font(it->second), e->text(), room, kMinNameFont);
  // Compared in rounded tenths, so an unchanged size does not set the font again.
  if (static_cast<int>(e->font().pointSizeF() * 10 + 0.5) != tenths) e->setFont(desk_font(tenths));
  e->setCursorPosition(0);  // the start of a name that still does not fit
}

// Expects the controls still at the places build() gave them, because it scales their current
// geometry. The buy code edit must exist: its geometry is read without a null check.
void CViewLayout::first_pass(QSize client) {
  m_design = client;
  const QSize corner = template_size();
  // Without a corner marker template_size is an invalid QSize of width -1, and the ratio falls
  // back to 1.
  m_xRatio = corner.width() > 0 ? static_cast<float>(client.width()) / corner.width() : 1.f;
  m_yRatio = corner.height() > 0 ? static_cast<float>(client.height()) / corner.height() : 1.f;
  // Must come before the loop, which moves the buy code edit this limit is measured from.
  m_fontLimit = font_height_limit(scale_edges(edges_of(control(kBuyCode)->geometry()), m_xRatio, m_yRatio),
                                  m_scaleX);
  for (auto& [id, w] : m_controls) {
    m_rects[id] = scale_edges(edges_of(w->geometry()), m_xRatio, m_yRatio);
    // Only the width ratio scales the font: a base of 120 at ratio 1.25 stores 150.
    m_fontSizes[id] = static_cast<int>(m_baseFont * m_xRatio);
    set_control_font(id, m_fontSizes[id]);
    w->setGeometry(rect_of(m_rects[id]));
  }
  // In the loop the font was set before the geometry, so the names were fitted to their old width.
  // They are fitted again now that the fields have their final size.
  fit_name(kBuyName);
  fit_name(kSellName);
  m_layoutDone = true;
}

void CViewLayout::relayout(QSize client, int dpi_y) {
  // Keeps a resize that arrives before first_pass has a usable size from dividing by zero.
  if (m_design.width() <= 0 || m_design.height() <= 0) return;
  // Measured against the first client size, not the template: 1200 after a first 800 gives 1.5.
  m_xRatio = static_cast<float>(client.width()) / m_design.width();
  m_yRatio = static_cast<float>(client.height()) / m_design.height();
  m_fontLimit = font_height_limit(grow_edges(stored_rect(kBuyCode), m_xRatio, m_yRatio), m_scaleX);
  for (auto& [id, w] : m_controls) {
    // Geometry before font here, so that fit_name already measures the new width.
    w->setGeometry(rect_of(grow_edges(m_rects[id], m_xRatio, m_yRatio)));
    // The height acts only through m_fontLimit. A ratio below 1 shrinks neither box nor font under
    // the stored values, though a long name may still step down.
    set_control_font(id, resized_font(m_fontSizes[id], m_xRatio, m_baseFont, m_fontLimit, dpi_y,
                                      id == kBuyName || id == kSellName));
  }
}

}  // namespace desk
