/*
 * Works out what the small dialogs show and when a countdown has run out, using plain values and
 * no widgets.
 */
#include "dialog_logic.h"

#include <cstdlib>

namespace desk {

ConfirmSetup confirm_setup(int mode, const std::string& price_text) {
  ConfirmSetup s;
  s.price = price_text;
  if (mode == 1) {
    s.yes_is_default = false;
    s.focus_on_yes = false;
  } else if (mode == 2) {
    s.yes_is_default = true;
    s.focus_on_yes = false;
  } else {
    // Text that is not a number reads as 0, so an empty price also gets the fixed word; modes 1
    // and 2 keep the text as given.
    if (std::strtod(price_text.c_str(), nullptr) < 0.00001) s.price = "市价";
  }
  return s;
}

std::string agreement_text(std::string_view bytes) {
  std::string out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
      out += "\r\n";
      out += line;
    }
    pos = end + 1;
  }
  return out;
}

bool AgreementCountdown::tick() {
  // The end is reported once: from 3 the ticks return false, false, true, then false again.
  if (m_count <= 0) return false;
  --m_count;
  return m_count == 0;
}

std::string AgreementCountdown::label() const {
  std::string s = "我已阅读并且同意签署";
  if (m_count > 0) s += "(" + std::to_string(m_count) + ")";
  return s;
}

}  // namespace desk
