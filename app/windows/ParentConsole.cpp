// SPDX-License-Identifier: GPL-3.0-or-later
#include "ParentConsole.h"

#include <cstdio>
#include <windows.h>

namespace vzp {

namespace {

bool hasStream(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

} // namespace

void attachParentConsole() {
    const bool in = hasStream(STD_INPUT_HANDLE);
    const bool out = hasStream(STD_OUTPUT_HANDLE);
    const bool err = hasStream(STD_ERROR_HANDLE);
    if ((in && out && err) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // Only the streams that had nowhere to go; one that cannot be reopened stays closed, as it
    // was.
    if (!in)
        static_cast<void>(std::freopen("CONIN$", "r", stdin));
    if (!out)
        static_cast<void>(std::freopen("CONOUT$", "w", stdout));
    if (!err)
        static_cast<void>(std::freopen("CONOUT$", "w", stderr));
}

} // namespace vzp
