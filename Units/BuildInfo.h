#pragma once
// What this build is, for the run log's first line and the requests' User-Agent, so
// that support and the server's log can tell launchers, versions and systems apart.

#include <string>
#include <string_view>

namespace BuildInfo {

// The product's version as the build names it ("0.1").
std::string_view Version();

// The program named in the log and the User-Agent: "orvane-launcher" unless a tool that
// runs the engine names itself (orvane-sync). Set before a run begins.
void SetProgram(std::string_view program);
std::string_view Program();

// "orvane-launcher 0.1 (Release, commit 1a2b3c4d5e6f) on Linux 6.1.0-18-amd64 x86_64".
std::string VersionLine();

// "orvane-launcher/0.1 (Linux x86_64)".
std::string UserAgent();

} // namespace BuildInfo
