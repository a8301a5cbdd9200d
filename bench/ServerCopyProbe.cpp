// SPDX-License-Identifier: GPL-3.0-or-later
// How long the X server takes to put a presented pixmap up after the moment it reports for it,
// by the pixmap's size: a bare window, no widgets, the benchmark's own observer. Where the
// server copies in software after taking its timestamp (Xvfb), that delay and how much it varies
// bound how closely a record of the server's timestamps can agree with the observer.
//   DISPLAY=... vzp_server_copy_probe [repeats]
#include "DamageWatcher.h"
#include "X11PresentPresenter.h"

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace {

using vzp::bench::DamageEvent;

// The first damage over the area from shortly before the reported moment on; 0: none.
std::int64_t firstDamageNs(const std::vector<DamageEvent>& events, std::int64_t fromNs, int side) {
    for (const DamageEvent& e : events)
        if (e.ns >= fromNs && e.x < side && e.y < side)
            return e.ns;
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    const int repeats = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "vzp_server_copy_probe: cannot open the X display\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const std::uint32_t window = xcb_generate_id(connection);
    const std::uint32_t values[] = {screen->white_pixel, 1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                      screen->width_in_pixels, screen->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection, window);
    xcb_flush(connection);

    vzp::bench::DamageWatcher watcher;
    if (const std::string problem = watcher.start(nullptr); !problem.empty()) {
        std::fprintf(stderr, "vzp_server_copy_probe: %s\n", problem.c_str());
        return 2;
    }
    const std::unique_ptr<vzp::X11PresentLink> link = vzp::X11PresentLink::open(window);
    if (!link) {
        std::fprintf(stderr, "vzp_server_copy_probe: the X server has no Present extension\n");
        return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::printf("The server's delay from its Present timestamp to the observer's damage, ms "
                "(%d presentations each)\n",
                repeats);
    std::printf("%10s %8s %8s %8s %8s %8s %22s\n", "area", "KB", "min", "median", "max", "spread",
                "max step (a duration)");
    const int maxSide = std::min<int>(screen->width_in_pixels, screen->height_in_pixels);
    for (const int side : {64, 256, 512, 860, 1024}) {
        if (side > maxSide)
            break;
        std::vector<double> delays;
        for (int r = 0; r < repeats; ++r) {
            QImage image(side, side, QImage::Format_RGB32);
            image.fill(r % 2 ? Qt::red : Qt::green);
            const std::uint32_t pixmap = link->createPixmap(image);
            const std::uint32_t serial =
                link->presentPixmap(pixmap, QRegion(0, 0, side, side), QPoint(0, 0), 0);
            std::uint64_t ustUs = 0;
            while (const std::optional<vzp::PresentCompletion> done = link->waitForCompletion()) {
                if (done->isPixmap && done->serial == serial) {
                    ustUs = done->ustUs;
                    break;
                }
            }
            link->freePixmap(pixmap);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            const auto ustNs = static_cast<std::int64_t>(ustUs) * 1000;
            const std::int64_t seen = firstDamageNs(watcher.events(), ustNs - 5'000'000, side);
            if (ustUs && seen)
                delays.push_back(static_cast<double>(seen - ustNs) / 1e6);
        }
        if (delays.size() < 3)
            continue;
        // The first few warm the server up.
        delays.erase(delays.begin(), delays.begin() + 2);
        double step = 0;
        for (std::size_t i = 1; i < delays.size(); ++i)
            step = std::max(step, std::abs(delays[i] - delays[i - 1]));
        std::vector<double> sorted = delays;
        std::sort(sorted.begin(), sorted.end());
        std::printf("%4dx%-5d %8d %8.3f %8.3f %8.3f %8.3f %22.3f\n", side, side,
                    side * side * 4 / 1024, sorted.front(), sorted[sorted.size() / 2],
                    sorted.back(), sorted.back() - sorted.front(), step);
    }
    watcher.stop();
    xcb_disconnect(connection);
    return 0;
}
