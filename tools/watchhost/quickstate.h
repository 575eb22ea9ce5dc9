// What the files beside a folder's scan log say of its rescans: whether they may be quick, as its
// directory index says, and what the last walk left out for the names.
#pragma once

#include <string>
#include <vector>

// What the index beside a folder's scan log says of quick rescans when they are not on: paused
// (with how many more agreeing full walks bring them back) or off for good, and why; "" when they
// are on or there is no index.
std::string QuickRescanNote(const std::string& log_path, const std::string& folder);

// What the last walk of the folder left out because no path to it qualifies for a line (its
// ".skip" file): a heading with the count, then the first few entries, each with its reason, in
// UTF-8; empty when nothing was left out or there is no such file.
std::vector<std::string> SkippedEntriesLines(const std::string& log_path, const std::string& folder);
