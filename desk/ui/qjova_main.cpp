// qjOVA: the trading desk. Run it in the desk folder (config.ini, address.ini,
// license.txt); it asks for the agreement and the login, then shows the
// order desk.
#include <QApplication>
#include <QDir>
#include <QScreen>

#include "desk_bind.h"
#include "desk_context.h"
#include "order_desk_view.h"
#include "gbk.h"
#include "gbk_text.h"
#include "instance_lock.h"
#include "key_chain.h"
#include "main_frame.h"
#include "start_dialogs.h"
#include "start_sequence.h"
#include "terminate_watch.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  wnd::install_key_chain();
  const std::string dir = QDir::currentPath().toStdString();

  orv::desk::SystemClock clock;
  orv::desk::DeskContext ctx(dir, clock);
  ctx.trader_factory = [](const char* flow, bool scramble) {
    return KIRVJQAPI::CKIRVQvexJQTraderApi::CreateQvexJQTraderApi(flow, scramble);
  };
  orv::desk::InstanceLock lock("qjOVA", dir);
  desk::DeskStartDialogs dialogs(ctx);
  if (!orv::desk::StartDesk(ctx, dialogs, lock)) {
    orv::desk::ExitDesk(ctx);
    return 0;
  }

  desk::CqjDeskToolView* view = nullptr;
  desk::FrameSource src;
  src.inputs = [&ctx] { return desk::desk_frame_inputs(ctx); };
  src.last_message = [&ctx] { return ctx.last_message(); };
  src.user_id = [&ctx] { return ctx.state ? ctx.state->user_id() : std::string(); };
  src.useful_money = [&ctx] { return ctx.state ? ctx.state->copy_trading_account().UsefulMoney : 0.0; };
  src.password = [&ctx] { return wnd::from_gbk(ctx.password); };
  src.post_alarm = [&view] { return view && wnd::post_message(view->port().hwnd(), orv::desk::WM_SPEAK_ALARM, 2, 0); };
  src.close_view = [&view] {
    if (view) view->OnClose();
  };
  src.pane_shown = [&ctx](int pane, const std::string& text) {
    ctx.log(ctx.stamp() + " [" + orv::desk::to_gbk("状态栏") + std::to_string(pane) + "]" + orv::desk::to_gbk(text) +
            "\r\n");
  };
  src.off_hours = &ctx.off_hours;
  src.batch_mode = ctx.config.batch_mode();

  const QRect screen = app.primaryScreen()->geometry();
  desk::CMainFrame frame(src, screen.width(), screen.height(), app.primaryScreen()->logicalDotsPerInchX(),
                         app.primaryScreen()->logicalDotsPerInchY());
  frame.set_document_title(QString::fromStdString(orv::desk::DeskTitle(orv::desk::kDeskVersion)));
  desk::ViewOptions opt;
  opt.base_font = frame.font_size();
  opt.screen_scale_x = frame.metrics().scale_x;
  opt.frame = frame.port().hwnd();
  opt.alarms = &frame.alarm_gate();
  opt.api_version = KIRVJQAPI::CKIRVQvexJQTraderApi::GetApiVersion();
  view = new desk::CqjDeskToolView(ctx, opt, &frame);
  frame.setCentralWidget(view);
  frame.show();
  frame.activateWindow();
  view->OnInitialUpdate();
  // A stop signal closes the desk as its close box does: the day's files
  // are written before it ends. The quit is asked for as well: under the
  // screen lock the frame is hidden already, and closing it quits nothing.
  wnd::TerminateWatch stop([&frame](int) {
    frame.close();
    QCoreApplication::quit();
  });
  const int rc = app.exec();
  if (view) view->OnClose();
  orv::desk::ExitDesk(ctx);
  return rc;
}
