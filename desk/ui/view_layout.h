// Internal. The order desk's form and its proportional layout: every control
// of the form (the two panels' fields, the two lists, the labels, the group
// boxes and the hidden corner marker 1140) at its template rectangle, in
// template order, which is also the tab order and the layout's order; the
// first pass, which makes the client size the design size; and every later
// resize, which stretches the controls and their fonts and never shrinks
// them below the first pass. The option-name fields step their font down
// while a name is wider than the field.
//
// Thread contract: GUI thread.
#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>
#include <map>
#include <utility>
#include <vector>

#include "entry_panel.h"
#include "view_logic.h"
#include "win_list.h"

namespace desk {

class CViewLayout {
 public:
  // base_font: tenths of a point, by screen width (the frame's rule);
  // screen_scale_x: the screen's horizontal scale factor.
  CViewLayout(int base_font, double screen_scale_x) : m_baseFont(base_font), m_scaleX(screen_scale_x) {}

  // Places the controls on `form` at their template rectangles and makes the
  // labels, group boxes and marker.
  void build(QWidget* form, const CEntryPanel& buy, const CEntryPanel& sell, wnd::WinList* cancel,
             wnd::WinList* trade);
  QWidget* control(int id) const;
  // The form's size at the template: the corner marker's bottom right.
  QSize template_size() const;

  // The first pass at the client size; afterwards a resize to a client size
  // (dpi_y: the form's vertical logical pixels per inch).
  void first_pass(QSize client);
  void relayout(QSize client, int dpi_y);
  bool done() const { return m_layoutDone; }
  QSize design_size() const { return m_design; }
  Edges stored_rect(int id) const;
  int stored_font(int id) const;
  int current_font(int id) const;

  // An option-name field's font for its text (after a change of its text).
  void fit_name(int id);

 private:
  void add(int id, QWidget* w, int x, int y, int cx, int cy);
  void set_control_font(int id, int tenths);

  const int m_baseFont;
  const double m_scaleX;
  // Controls in template order, their template rectangles in pixels.
  std::vector<std::pair<int, QWidget*>> m_controls;
  std::map<int, QRect> m_template;
  QSize m_design;
  float m_xRatio = 1, m_yRatio = 1;
  int m_fontLimit = 0;
  bool m_layoutDone = false;
  std::map<int, Edges> m_rects;
  std::map<int, int> m_fontSizes;
  std::map<int, int> m_nameFonts;  // the layout's size for each option-name field
  static constexpr int kMinNameFont = 70;  // tenths of a point
};

}  // namespace desk
