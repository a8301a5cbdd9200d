// SPDX-License-Identifier: GPL-3.0-or-later
// A bare Present client, no widgets and nothing drawn: asks the X server to report every
// refresh and writes each report's frame and CLOCK_MONOTONIC microseconds, one a line, until it
// is killed. Run beside the timing benchmark on the same server, it gives the spread of the
// server's own refresh at the same time, apart from the program under test.
//   DISPLAY=... vzp_refresh_probe FILE
#include "X11PresentPresenter.h"

#include <cstdio>
#include <xcb/xcb.h>

namespace {
constexpr std::uint64_t Ahead = 6; // frames asked for ahead of the last report
}

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vzp_refresh_probe FILE\n");
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "vzp_refresh_probe: cannot open the X display\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // Never mapped: the reports need a window, not a visible one, and nothing may cover the
    // program's window, whose pixels the benchmark reads back.
    const std::uint32_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_flush(connection);
    const std::unique_ptr<vzp::X11PresentLink> link = vzp::X11PresentLink::open(window);
    if (!link) {
        std::fprintf(stderr, "vzp_refresh_probe: the X server has no Present extension\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror("vzp_refresh_probe");
        return 2;
    }
    // Asked for frames ahead: a report asked for a frame already past comes at once, stamped
    // with the moment of asking, and this client's own lateness would count as the server's.
    std::uint64_t asked = 0;
    link->notifyMsc(0);
    while (const std::optional<vzp::PresentCompletion> done = link->waitForCompletion()) {
        if (done->isPixmap)
            continue;
        if (asked == 0) {
            asked = done->msc + Ahead;
            for (std::uint64_t msc = done->msc + 1; msc <= asked; ++msc)
                link->notifyMsc(msc);
            continue; // asked at no particular frame
        }
        std::fprintf(out, "%llu %llu\n", static_cast<unsigned long long>(done->msc),
                     static_cast<unsigned long long>(done->ustUs));
        std::fflush(out); // it ends by being killed
        while (asked < done->msc + Ahead)
            link->notifyMsc(++asked);
    }
    xcb_disconnect(connection);
    return 0;
}
