// Finds a line of text drawn in the desk's font in a screenshot, as a label
// of one line draws it (a status pane), for the scripted desk session: what
// a pane shows whole is found, a text the pane cut (its end replaced by an
// ellipsis) is not. The picture and the text drawn here are compared as ink
// (how far each pixel is from the background towards black), so the colour
// of the widget behind does not matter. A label that wraps its words lays
// its glyphs out otherwise and is not matched.
//
// Thread contract: GUI thread (drawing text needs the GUI application).
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

namespace desksession {

struct TextFound {
  bool found = false;
  QPoint at;                // the text's top left in the picture
  int font_tenths = 0;      // the desk font's size it matched at
  double worst_column = 0;  // the largest ink difference of one column of the text (0: drawn alike)
};

// Looks for `text` in `area` of `picture` (the whole picture when empty),
// drawn with the desk's font at each size from max_tenths down to
// min_tenths by half points; the best match of all sizes.
TextFound find_text(const QImage& picture, const QString& text, QRect area = {}, int min_tenths = 70,
                    int max_tenths = 160);

}  // namespace desksession
