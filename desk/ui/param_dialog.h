// Internal. CCspzDlg, the parameter dialog: the order-entry parameters and,
// in batch mode, the write-back switches and paths, saved into .\config.ini
// (param_logic.h).
//
// How the view uses it (F8, refused while a batch file runs):
// run_param_dialog(view, ctx.config) runs it modally over the settings in
// memory and gives them the values of the last save that went through;
// then the view re-opens the error log (CGlocalVarManager::reopen_error_log).
//
// A refused save writes nothing, applies nothing, and leaves the dialog open
// on the field to mend; 放弃, Esc (unless the person asks to save) and the
// close box change nothing.
//
// Thread contract: GUI thread only.
#pragma once

#include <QCheckBox>
#include <QRadioButton>
#include <map>
#include <string>

#include "desk_config.h"
#include "entry_edits.h"
#include "param_logic.h"
#include "win_dialog.h"

namespace desk {

class CCspzDlg : public wnd::WinDialog {
 public:
  CCspzDlg(ParamValues values, bool batch_mode, std::string config_ini, QWidget* parent = nullptr);

  // m_bSaved: a save went through; saved_values(): what it wrote.
  bool saved() const { return m_bSaved; }
  const ParamValues& saved_values() const { return m_saved; }
  bool modified() const { return m_bModified; }

  // Controls by resource id (nullptr for another id).
  wnd::WinEdit* edit(int id) const;
  QCheckBox* check(int id) const;
  QRadioButton* radio(int id) const;

  // OnSave: reads the controls, checks, writes. False when refused.
  bool save();

  bool pre_translate(wnd::KeyMsg& msg) override;

 protected:
  void on_init_dialog() override;
  void on_ok() override;
  void on_command(int id) override;

 private:
  bool read_controls(ParamValues& out);
  void reserve_type_clicked(int type);
  void refuse(int field, const QString& message);

  ParamValues m_values;
  ParamValues m_saved;
  bool m_batch;
  std::string m_file;
  bool m_bModified = false;
  bool m_bSaved = false;
  bool m_filling = false;
  std::map<int, wnd::WinEdit*> m_edits;
  std::map<int, QCheckBox*> m_checks;
  std::map<int, QRadioButton*> m_radios;
  std::vector<QWidget*> m_journal;  // 1130-1134: shown in batch mode only
};

// Runs the dialog over the settings; they take the values of the last save
// that went through. True when one did.
bool run_param_dialog(QWidget* parent, orv::desk::DeskConfig& config);

}  // namespace desk
