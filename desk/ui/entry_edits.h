// Internal. The desk's edit fields: widgets that bind the key models of
// entry_keys.h to the window layer's edit. The four order-entry fields
// (CDmEdit code, CKpEdit open/close, CJgEdit price, CNEdit quantity) report to
// the order desk through EntryHost; until attach() gives them one, their posts
// and bookkeeping are skipped. CJeEdit (amounts), COEdit (plain text) and
// CZkEdit (password) serve dialogs.
//
// Thread contract: GUI thread only.
#pragma once

#include <string>

#include "entry_keys.h"
#include "win_edit.h"

namespace desk {

// The order desk as the entry fields see it.
class EntryHost {
 public:
  virtual ~EntryHost() = default;
  virtual void post(const PostMsg& msg) = 0;
  virtual void set_active_side(int side) = 0;
  virtual void set_focus_field(int field) = 0;
  virtual bool has_quote(int side) const = 0;
  virtual void set_code_short(int side) = 0;
  virtual void set_qty_typed(int side) = 0;
  virtual void set_qty_touched() = 0;
};

class CEntryEdit : public wnd::WinEdit {
 public:
  explicit CEntryEdit(QWidget* parent = nullptr);
  // `keys` must outlive the field (the order desk keeps the settings).
  void attach(EntryHost* view, int side, const HotKeys* keys);
  int side() const { return m_nSide; }

 protected:
  FieldState field() const;
  // Applies a model's answer; true when the key is consumed.
  bool apply(const KeyResult& r, wnd::KeyMsg& msg);
  void focus_bookkeeping(int field);
  // What the field takes, shown when it refuses a key.
  virtual QString rule() const = 0;

  EntryHost* m_pView = nullptr;
  int m_nSide = 1;
  const HotKeys* m_keys;
};

class CDmEdit : public CEntryEdit {
 public:
  explicit CDmEdit(QWidget* parent = nullptr);
  QString rule() const override;
  int m_nMaxLength = 8;
};

class CKpEdit : public CEntryEdit {
 public:
  explicit CKpEdit(QWidget* parent = nullptr);
  QString rule() const override;
};

class CNEdit : public CEntryEdit {
 public:
  explicit CNEdit(QWidget* parent = nullptr);
  QString rule() const override;
  int m_nStep = 100;
};

class CJgEdit : public CEntryEdit {
 public:
  explicit CJgEdit(QWidget* parent = nullptr);
  // `settings` must outlive the field.
  void set_price_settings(const PriceSettings* settings) { m_settings = settings; }
  // When not empty, every key is logged as "Key=%d|" at the end of this file.
  void set_key_log(std::string path) { m_key_log = std::move(path); }
  // Keeps the quote's prices and writes the hint price.
  void SetQuote(const QuotePrices& quote);
  // Keeps the quote's prices (limits, price keys) and leaves the text alone.
  void keep_quote(const QuotePrices& quote) { m_price.quote = quote; }
  QString rule() const override;
  void clear_quote() { m_price.quote.reset(); }

  PriceField& price() { return m_price; }
  const PriceField& price() const { return m_price; }

 private:
  void log_key(int vk) const;
  PriceField m_price;
  const PriceSettings* m_settings;
  std::string m_key_log;
};

class CJeEdit : public wnd::WinEdit {
 public:
  explicit CJeEdit(QWidget* parent = nullptr);
  QString rule() const;
  int m_nDecimals = 2;
};

class COEdit : public wnd::WinEdit {
 public:
  explicit COEdit(QWidget* parent = nullptr);
};

class CZkEdit : public wnd::WinEdit {
 public:
  explicit CZkEdit(QWidget* parent = nullptr);
};

}  // namespace desk
