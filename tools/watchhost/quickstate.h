// Whether the plug-in's rescans of a folder may be quick, as its directory index says.
#pragma once

#include <string>

// What the index beside a folder's scan log says of quick rescans when they are not on: paused
// (with how many more agreeing full walks bring them back) or off for good, and why; "" when they
// are on or there is no index.
std::string QuickRescanNote(const std::string& log_path, const std::string& folder);
