// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/scan.h"

#include <filesystem>
#include <system_error>

#include "link/port_names.h"

namespace pelk::cli {

namespace {

// Opens nothing: the port list of a listing without the opening test.
class NoOpener : public link::PortOpener {
 public:
  using link::PortOpener::Open;
  std::unique_ptr<link::Port> Open(const std::string&, link::OpenFailure&) override {
    return nullptr;
  }
};

// Where path leads once every link is followed, so that a name and the
// device it names compare equal; the path itself when it leads nowhere.
std::string Resolved(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::canonical(path, ec);
  return ec ? path : p.string();
}

}  // namespace

std::vector<PortRecord> ScanDevices(const ScanSources& sources, link::PortOpener* openTest) {
  const std::vector<link::DeviceInfo> devices = link::ListSerialDevices(sources.roots);
  NoOpener none;
  const std::string& devDir = sources.roots.devDir;
  std::vector<PortRecord> found;
  for (const link::PortItem& item :
       link::ListPorts(openTest != nullptr ? *openTest : none, devices, devDir)) {
    PortRecord r;
    r.name = item.name;
    r.path = link::DevicePath(item.name, devDir);
    r.tested = item.tested;
    const std::string key = Resolved(r.path);
    for (const link::DeviceInfo& d : devices) {
      if (Resolved(d.path) != key) continue;
      r.description = d.description;
      r.byId = d.byId;
      break;
    }
    // A port that opened in the test needs no telling whether it may.
    if (!r.tested && sources.access) {
      const link::OpenFailure why = sources.access(r.path);
      if (why.kind != link::FailureKind::kNone)
        r.denied = why.reason.empty() ? "may not be opened" : why.reason;
    }
    found.push_back(std::move(r));
  }
  return found;
}

}  // namespace pelk::cli
