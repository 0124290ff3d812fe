// SPDX-License-Identifier: GPL-3.0-or-later
// Path pieces the port list, the watcher of /dev and the reasons of a failed
// open share: sysfs and /dev are mostly links, followed to their targets.
#pragma once

#include <string>
#include <string_view>

namespace pelk::link {

// path with every link followed (realpath); empty when it does not resolve
// (gone meanwhile, a dangling link, a folder that cannot be searched).
std::string RealPath(const std::string& path);

// The folder holding path: "/" for "/x" and for a name without a slash.
std::string Parent(const std::string& path);

// What follows the last slash; the whole of a name without one.
std::string_view BaseName(std::string_view path);

}  // namespace pelk::link
