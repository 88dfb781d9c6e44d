/*
 * Connects the edit widgets to the key models. Each constructor installs a translator that takes a
 * snapshot of the field where the model needs one, asks the model for a KeyResult and applies it
 * to the widget. The order-entry fields do this through CEntryEdit::apply, which also reports to
 * the host; the others have no host and apply the parts they need themselves. On focus the
 * order-entry fields report their number (1 code, 2 open/close, 3 price, 4 quantity) and their
 * side.
 */
#include "entry_edits.h"

#include <cstdio>

namespace desk {
namespace {

// The fields point at these shared defaults until they are given settings of their own, so the key
// and price settings can be read before attach().
const HotKeys kDefaultKeys;
const PriceSettings kDefaultPriceSettings;

}  // namespace

CEntryEdit::CEntryEdit(QWidget* parent) : wnd::WinEdit(parent), m_keys(&kDefaultKeys) {}

void CEntryEdit::attach(EntryHost* view, int side, const HotKeys* keys) {
  m_pView = view;
  m_nSide = side;
  // A null argument falls back to the defaults, because the translators dereference m_keys without
  // a test.
  m_keys = keys ? keys : &kDefaultKeys;
}

FieldState CEntryEdit::field() const {
  FieldState f;
  f.text = text().toStdString();
  sel(&f.sel_start, &f.sel_end);
  // The key models count in bytes; these fields hold ASCII, the open/close
  // field's text is only ever replaced whole.
  f.focused = hasFocus();
  return f;
}

bool CEntryEdit::apply(const KeyResult& r, wnd::KeyMsg& msg) {
  if (r.refused) show_refusal(rule());
  // The text goes in before the selection, since the offsets count in the new text.
  if (r.text) set_text(QString::fromStdString(*r.text));
  if (r.select_all) {
    select_all();
  } else if (r.sel_start) {
    // A start without an end sets a bare caret. An end of -1 from the price models is handed on
    // unchanged.
    set_sel(*r.sel_start, r.sel_end ? *r.sel_end : *r.sel_start);
  }
  if (m_pView) {
    if (r.side) m_pView->set_active_side(m_nSide);
    if (r.focus_field) m_pView->set_focus_field(r.focus_field);
    if (r.code_short) m_pView->set_code_short(m_nSide);
    if (r.qty_typed) m_pView->set_qty_typed(m_nSide);
    if (r.qty_touched) m_pView->set_qty_touched();
    // Posts go out last, so the host already has the side, the focus field and the flags when it
    // receives them.
    for (const PostMsg& p : r.posts) m_pView->post(p);
  }
  // The model may have changed the key, such as Return into Tab; the caller sees the new code
  // through msg.
  msg.vk = r.vk;
  return r.consumed;
}

void CEntryEdit::focus_bookkeeping(int field) {
  if (!m_pView) return;
  m_pView->set_focus_field(field);
  m_pView->set_active_side(m_nSide);
}

CDmEdit::CDmEdit(QWidget* parent) : CEntryEdit(parent) {
  set_translator([this](wnd::KeyMsg& m) {
    // The length limit is read at each key, so a later change of m_nMaxLength takes effect. With
    // no host the model is told there is no quote.
    return apply(code_key(m, field(), *m_keys, m_pView && m_pView->has_quote(m_nSide), m_nMaxLength), m);
  });
  connect(this, &WinEdit::focus_in, this, [this](bool from_other_window) {
    focus_bookkeeping(1);
    if (from_other_window) select_all();
    detach_input_method();
  });
}

QString CDmEdit::rule() const {
  return QString::fromUtf8("期权代码：只能输入数字；满%1位时光标在末尾再输入，即开始新代码").arg(m_nMaxLength);
}

CKpEdit::CKpEdit(QWidget* parent) : CEntryEdit(parent) {
  set_translator([this](wnd::KeyMsg& m) { return apply(open_close_key(m, field(), *m_keys), m); });
  connect(this, &WinEdit::focus_in, this, [this] {
    caret_to_end();
    focus_bookkeeping(2);
    detach_input_method();
  });
}

QString CKpEdit::rule() const { return QString::fromUtf8("开+/平-：按 K 或 = 开仓，按 P 或 - 平仓"); }

CNEdit::CNEdit(QWidget* parent) : CEntryEdit(parent) {
  set_translator([this](wnd::KeyMsg& m) { return apply(quantity_key(m, field(), *m_keys, m_nStep), m); });
  connect(this, &WinEdit::focus_in, this, [this] {
    focus_bookkeeping(4);
    select_all();
    detach_input_method();
  });
}

QString CNEdit::rule() const { return QString::fromUtf8("委托数量：只能输入数字，不以0开头"); }

CJgEdit::CJgEdit(QWidget* parent) : CEntryEdit(parent), m_settings(&kDefaultPriceSettings) {
  set_translator([this](wnd::KeyMsg& m) {
    if (!m.sys_key) log_key(m.vk);
    const KeyResult r = price_key(m, field(), m_price, *m_keys, *m_settings);
    // The model only reads the pristine mark and returns any new value, which has to be stored
    // here for the next key.
    if (r.pristine) m_price.pristine = *r.pristine;
    return apply(r, m);
  });
  connect(this, &WinEdit::focus_in, this, [this] {
    KeyResult r = price_focus(field(), m_price);
    m_price.pristine = true;
    r.side = false;  // the bookkeeping below does it
    r.focus_field = 0;
    // apply() needs a message to write the key code into; on focus there is no key, so the result
    // is dropped.
    wnd::KeyMsg unused;
    apply(r, unused);
    focus_bookkeeping(3);
    detach_input_method();
  });
  m_price.side = 1;
}

void CJgEdit::SetQuote(const QuotePrices& quote) {
  m_price.quote = quote;
  const std::string& hint = m_nSide == 2 ? m_settings->mcjgts : m_settings->mrjgts;
  const PriceHint h = price_hint(quote, hint, m_price.decimals, *m_settings);
  // Kept because later price keys and the next focus use it to place the selection. With the text
  // 12.34 and 1 typed decimal the selection starts at 4, so just the last digit is replaced by
  // typing.
  m_price.typed_decimals = h.typed_decimals;
  set_text(QString::fromStdString(h.text));
  if (h.sel_start) set_sel(*h.sel_start, -1);
}

QString CJgEdit::rule() const {
  return QString::fromUtf8("委托价格：只能输入数字和小数点，最多%1位小数").arg(m_price.decimals);
}

// The file is opened and closed for each key, so an entry is written out at once; if it cannot be
// opened, the key is skipped and typing goes on.
void CJgEdit::log_key(int vk) const {
  if (m_key_log.empty()) return;
  if (std::FILE* f = std::fopen(m_key_log.c_str(), "ab")) {
    std::fprintf(f, "Key=%d|", vk);
    std::fclose(f);
  }
}

CJeEdit::CJeEdit(QWidget* parent) : wnd::WinEdit(parent) {
  set_translator([this](wnd::KeyMsg& m) {
    FieldState f;
    f.text = text().toStdString();
    sel(&f.sel_start, &f.sel_end);
    const KeyResult r = amount_key(m, f, m_nDecimals);
    if (r.refused) show_refusal(rule());
    if (r.text) set_text(QString::fromStdString(*r.text));
    // The model's caret offsets are not applied here; the changed handler below moves the caret to
    // the end of a text that is not empty.
    if (r.select_all) select_all();
    m.vk = r.vk;
    return r.consumed;
  });
  connect(this, &WinEdit::focus_in, this, [this] {
    detach_input_method();
    if (!text().isEmpty()) select_all();
  });
  connect(this, &WinEdit::changed, this, [this] {
    if (!text().isEmpty()) caret_to_end();
  });
}

QString CJeEdit::rule() const {
  if (m_nDecimals <= 0) return QString::fromUtf8("只能输入数字");
  return QString::fromUtf8("只能输入数字和小数点，最多%1位小数").arg(m_nDecimals);
}

COEdit::COEdit(QWidget* parent) : wnd::WinEdit(parent) {
  set_translator([](wnd::KeyMsg& m) {
    const KeyResult r = plain_key(m);
    m.vk = r.vk;
    return r.consumed;
  });
}

CZkEdit::CZkEdit(QWidget* parent) : wnd::WinEdit(parent) {
  set_password(true);
  set_translator([](wnd::KeyMsg& m) {
    const KeyResult r = password_key(m);
    m.vk = r.vk;
    return r.consumed;
  });
  connect(this, &WinEdit::focus_in, this, [this] { detach_input_method(); });
}

}  // namespace desk
