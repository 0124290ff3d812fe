// SPDX-License-Identifier: GPL-3.0-or-later
// The modal message box of the open errors: no owner window, OK only; with
// the reason, where there is one, as its informative text.
#pragma once

#include <QString>

void ShowMessageBox(const QString& text, const QString& caption);
void ShowMessageBoxWithReason(const QString& text, const QString& caption, const QString& why);
