// SPDX-License-Identifier: GPL-3.0-or-later
// The first line pelk-sim prints: the device to type into the port box.
// pelk-sim writes it with BannerLine; whatever starts pelk-sim (the bench,
// the screenshots, the tests) reads the device back with DeviceFromBanner.
#pragma once

#include <string>

namespace pelk::sim {

// "pelk-sim: type DEVICE into the port box", without the newline.
std::string BannerLine(const std::string& device);

// The DEVICE of such a line, or of the master's line of --bus; empty when
// the line is neither.
std::string DeviceFromBanner(const std::string& line);

// With --bus, the banner is two lines instead: "pelk-sim: master DEVICE",
// where the stations answer, then "pelk-sim: listener DEVICE", which hears
// the line. ROLE is "master" or "listener".
std::string BusLine(const std::string& role, const std::string& device);
// The DEVICE of such a line for ROLE; empty when the line is none.
std::string DeviceFromBusLine(const std::string& role, const std::string& line);

// With --port, the banner names the serial device that the stations answer
// on instead, and its settings: "pelk-sim: stations on DEVICE at SETTINGS".
std::string DeviceServingLine(const std::string& device, const std::string& settings);

// The lines after it, one for each network port served: "pelk-sim: WHAT on
// URL", the URL as pelk's port box takes it (tcp://127.0.0.1:5020,
// rtu+tcp://[::1]:5021).
std::string ServingLine(const std::string& what, const std::string& url);
// The URL of such a line for WHAT; empty when the line is none.
std::string UrlFromServingLine(const std::string& what, const std::string& line);

}  // namespace pelk::sim
