// The modal message box of the open errors: no owner window, OK only.
#pragma once

#include <QString>

void ShowMessageBox(const QString& text, const QString& caption);
