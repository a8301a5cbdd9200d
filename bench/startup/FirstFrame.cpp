// SPDX-License-Identifier: GPL-3.0-or-later
// Starts a program on the X display and reports, as the X server saw it, how long it took to
// map its window and to draw into it, and the program's peak resident memory.
//   vzp_first_frame [--linger MS] -- PROGRAM [ARGS...]
// Prints one line: "map_ms=... frame_ms=... peak_kb=..." counted from the fork. The program is
// left running MS milliseconds (default 1500) after its first frame, so work it puts off until
// then counts in its peak, and is then ended with SIGTERM.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// VmHWM: the most the process has had resident, in kB; -1 when it cannot be read.
long peakKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// A window can go before its attributes are read; that is no reason to stop.
int ignoreError(Display*, XErrorEvent*) {
    return 0;
}

int fail(const char* what) {
    std::fprintf(stderr, "vzp_first_frame: %s\n", what);
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    double lingerMs = 1500;
    int first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--linger") == 0 && first + 1 < argc)
            lingerMs = std::atof(argv[++first]);
        else if (std::strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        } else
            return fail("usage: vzp_first_frame [--linger MS] -- PROGRAM [ARGS...]");
    }
    if (first >= argc)
        return fail("no program given");

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return fail("cannot open the X display");
    int damageEvent = 0;
    int damageError = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError))
        return fail("the X server has no DAMAGE extension");
    int major = 0;
    int minor = 0;
    XDamageQueryVersion(display, &major, &minor);
    const Window root = DefaultRootWindow(display);
    const int screenArea = DisplayWidth(display, DefaultScreen(display)) *
                           DisplayHeight(display, DefaultScreen(display));
    XSetErrorHandler(ignoreError);
    XSelectInput(display, root, SubstructureNotifyMask);
    XDamageCreate(display, root, XDamageReportRawRectangles);
    XSync(display, False);

    const double started = nowMs();
    const pid_t child = fork();
    if (child < 0)
        return fail("fork failed");
    if (child == 0) {
        execvp(argv[first], argv + first);
        std::fprintf(stderr, "vzp_first_frame: cannot run %s: %s\n", argv[first],
                     std::strerror(errno));
        _exit(127);
    }

    // The window: the first one mapped that covers a quarter of the screen or more (a tooltip or
    // a dialog is not it). The first frame: the first drawing as large after its map; the
    // server's own clearing of a mapped window comes with the map and is not the program's.
    double mappedAt = -1;
    double frameAt = -1;
    double deadline = started + 20000;
    bool exited = false;
    const bool trace = std::getenv("VZP_FIRST_FRAME_TRACE") != nullptr;
    if (trace) // the moment every later line counts from, on the monotonic clock
        std::fprintf(stderr, "started at %.3f ms\n", started);
    while (!exited) {
        const double now = nowMs();
        if (now >= deadline)
            break;
        if (XPending(display) == 0) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 5);
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child)
                exited = true;
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        const double at = nowMs();
        if (trace) {
            if (event.type == damageEvent + XDamageNotify) {
                const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(event);
                std::fprintf(stderr, "%9.2f damage %dx%d+%d+%d\n", at - started, d.area.width,
                             d.area.height, d.area.x, d.area.y);
            } else {
                std::fprintf(stderr, "%9.2f event %d\n", at - started, event.type);
            }
        }
        if (event.type == MapNotify && mappedAt < 0) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, event.xmap.window, &attributes) != 0 &&
                attributes.width * attributes.height * 4 >= screenArea) {
                mappedAt = at;
            }
        } else if (event.type == damageEvent + XDamageNotify && mappedAt >= 0 && frameAt < 0) {
            const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
            if (notify.area.width * notify.area.height * 4 >= screenArea) {
                if (at - mappedAt > 0.5) { // not the clearing that comes with the map
                    frameAt = at;
                    deadline = at + lingerMs;
                }
            }
        }
    }
    long peak = -1;
    if (!exited) {
        peak = peakKb(child);
        kill(child, SIGTERM);
        int status = 0;
        for (int i = 0; i < 300 && waitpid(child, &status, WNOHANG) != child; ++i)
            usleep(10000);
        if (waitpid(child, &status, WNOHANG) == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
    }
    XCloseDisplay(display);
    if (frameAt < 0)
        return fail(exited ? "the program ended before its first frame" : "no frame within 20 s");
    std::printf("map_ms=%.2f frame_ms=%.2f peak_kb=%ld\n", mappedAt - started, frameAt - started,
                peak);
    return 0;
}
