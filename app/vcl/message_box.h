// SPDX-License-Identifier: GPL-3.0-or-later
// The modal message box of the open errors: no owner window, OK only; with
// the reason, where there is one, as its informative text.
#pragma once

#include <QString>
#include <memory>

class QMessageBox;

void ShowMessageBox(const QString& text, const QString& caption);
void ShowMessageBoxWithReason(const QString& text, const QString& caption, const QString& why);

// The box the two above show, not yet shown. Its reason is laid out wide
// enough for a device path on one line, as far as the screen allows.
std::unique_ptr<QMessageBox> MakeMessageBox(const QString& text, const QString& caption,
                                            const QString& why);
