// SPDX-License-Identifier: GPL-3.0-or-later
// A text that changes often in a status bar (a counter): a QLabel whose text
// changes asks its window for a new layout, since its size hint may have
// moved, and a main window's layout then sets the geometry of every bar and
// widget again, which costs far more than drawing the text. The label here
// keeps a fixed size instead: a text that fits only repaints it. A text that
// does not fit makes it wider, with room for a few more digits, and taller
// when it must; it never shrinks. A text whose digits alone moved is taken
// to fit as the one before it did. For one line of text.
#pragma once

class QLabel;
class QString;

namespace pelk::widgets {

void SetSteadyText(QLabel& label, const QString& text);
// Readies a label for such texts: drawn without shaping (counters and plain
// words need none; it is most of what drawing a short text costs), and over
// a background it fills itself, so that a new text repaints the label alone
// rather than the bar and the window beneath it too.
void MakeSteady(QLabel& label);

}  // namespace pelk::widgets
