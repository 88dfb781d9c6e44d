// Internal header: the updater's diagnostic log, lines on the standard error
// stream. Never pass the download account to it. Safe from any thread.
#pragma once

#include <QString>

void UpdaterLog(const QString& text);
