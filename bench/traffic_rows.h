// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the traffic record: what an entry costs, recorded to a file
// or not, and 100 000 entries in an open traffic window.
#pragma once

namespace pelk::bench {

// Needs the QApplication (the traffic window).
void PrintTrafficRows(bool quick);

}  // namespace pelk::bench
