/*
 * Shows the agreement and keeps the accept button unusable until a countdown has run out. The
 * constructor lays out the controls with accept disabled, on_init_dialog() loads the text and then
 * starts timer 1, and on_timer() takes one tick off m_countdown and copies its label to the
 * button. The tick that ends the countdown enables accept and stops the timer.
 */
#include "agreement_dialog.h"

#include <fstream>
#include <iterator>

#include "desk_dialogs.h"
#include "files.h"
#include "gbk_text.h"
#include "geometry.h"
#include "message_box_service.h"

namespace desk {
namespace {

// An agreement is a few pages; anything this large is not one.
constexpr std::streamoff kMaxLicenseBytes = 4 << 20;

bool read_file(const std::string& path, std::string* out) {
  // Only a regular file: opening a FIFO would stop the start waiting for a writer.
  if (!orv::files::status(path).regular()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // tellg() gives -1 after a failed seek, which the first test catches; a file of exactly 4 << 20
  // = 4194304 bytes still passes.
  if (size < 0 || size > kMaxLicenseBytes) return false;
  in.seekg(0);
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

CFXTZDlg::CFXTZDlg(std::string license_path, QWidget* parent) : wnd::WinDialog(parent), m_path(std::move(license_path)) {
  setWindowTitle(QString::fromUtf8("Orvanta用户协议"));
  setFont(desk_font());
  const wnd::BaseUnits base = wnd::base_units(font());
  resize(wnd::dlu_to_pixels(QRect(0, 0, 320, 240), base).size());
  m_view = new QPlainTextEdit(this);
  m_view->setReadOnly(true);
  m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_view->setGeometry(wnd::dlu_to_pixels(QRect(7, 7, 306, 200), base));
  QPushButton* ok = add_button(IDOK, QString::fromUtf8("我已阅读并且同意签署(3)"));
  QPushButton* cancel = add_button(IDCANCEL, QString::fromUtf8("取消"));
  ok->setGeometry(wnd::dlu_to_pixels(QRect(90, 216, 120, 16), base));
  cancel->setGeometry(wnd::dlu_to_pixels(QRect(220, 216, 60, 16), base));
  ok->setEnabled(false);
  set_default_button(ok);
}

void CFXTZDlg::on_init_dialog() {
  // Read here and not in the constructor, so a caller can still change m_nCountdown and m_nTickMs
  // on the built dialog.
  m_countdown = AgreementCountdown(m_nCountdown);
  button(IDOK)->setText(QString::fromStdString(m_countdown.label()));
  std::string bytes;
  if (!read_file(m_path, &bytes)) {
    wnd::message_box(this, QString::fromUtf8("无法读取文件 %1。").arg(QString::fromStdString(m_path)), QString(),
                     MB_OK | MB_ICONEXCLAMATION);
    // Returning before set_timer() means no tick comes, so accept keeps its disabled state from
    // the constructor.
    return;
  }
  m_text = wnd::from_gbk(agreement_text(bytes));
  // m_text keeps its line ends for text(); the replacement touches the view's copy.
  QString shown = m_text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  m_view->setPlainText(shown);
  set_timer(1, m_nTickMs);
}

void CFXTZDlg::on_timer(UINT id) {
  if (id != 1) return;
  const bool ended = m_countdown.tick();
  QPushButton* ok = button(IDOK);
  ok->setText(QString::fromStdString(m_countdown.label()));
  if (ended) {
    ok->setEnabled(true);
    kill_timer(1);
  }
}

}  // namespace desk
