// SPDX-License-Identifier: MIT
// Fuzzes the OS/2 name rules (files/names.h): path splitting, wildcard
// matching and the choice among cases.  The first line of the input is a
// search path, the rest a pattern and a name separated by a NUL.
#include <cstdint>
#include <string>

#include "files/names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    size_t nl = in.find('\n');
    std::string path = in.substr(0, nl);
    std::string rest = nl == std::string::npos ? std::string() : in.substr(nl + 1);
    size_t nul = rest.find('\0');
    std::string pattern = rest.substr(0, nul);
    std::string name = nul == std::string::npos ? std::string() : rest.substr(nul + 1);

    ospath::SplitPath split;
    if (ospath::SplitSearchPath(path.c_str(), &split) == NO_ERROR) {
        for (const std::string& d : split.dirs)
            if (d.empty() || d.size() > ospath::kMaxComponent) __builtin_trap();
        ospath::WildMatch(split.last.c_str(), name.c_str());
    }
    bool m = ospath::WildMatch(pattern.c_str(), name.c_str());
    // A name always matches itself, without regard to case.
    if (!ospath::HasWild(name.c_str()) && !ospath::WildMatch(name.c_str(), name.c_str())) __builtin_trap();
    (void)m;
    ospath::BetterCandidate(pattern.c_str(), name.c_str(), nullptr);
    return 0;
}
