// SPDX-License-Identifier: GPL-3.0-or-later
// Screens as pixmaps handed to the X server's Present extension, timed by its completion events.
#include "X11PresentPresenter.h"

#include "BackingStorePresenter.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>
#include <xcb/present.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace vzp {

namespace {

// The frames of the first measurement of the clock, and of each check after it.
constexpr int FirstRunFrames = 60;
constexpr int CheckRunFrames = 20;
// How long the clock runs between two checks.
constexpr double CheckEverySeconds = 5;

// xcb allocates replies with malloc and hands them to the caller, so they are released with free
// and not delete. An empty ReplyPtr means that the request failed or the connection is gone.
template <typename Reply> struct FreeReply {
    void operator()(Reply* reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, FreeReply<Reply>>;

// The protocol carries positions as signed and sizes as unsigned 16-bit numbers, hence the casts.
// The coordinates are taken as they come, so the caller picks the system: copyPixmap() passes the
// window's, presentPixmap() the pixmap's.
std::vector<xcb_rectangle_t> rectanglesOf(const QRegion& region) {
    std::vector<xcb_rectangle_t> rects;
    for (const QRect& r : region)
        rects.push_back({static_cast<std::int16_t>(r.x()), static_cast<std::int16_t>(r.y()),
                         static_cast<std::uint16_t>(r.width()),
                         static_cast<std::uint16_t>(r.height())});
    return rects;
}

// A connection of its own to the display's X server; none where there is none.
xcb_connection_t* connectToServer() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (connection && !xcb_connection_has_error(connection))
        return connection;
    // xcb reports a failed connection through an error state on the object it returns, and that
    // object still has to be given back with xcb_disconnect.
    if (connection)
        xcb_disconnect(connection);
    return nullptr;
}

} // namespace

std::unique_ptr<X11WindowLink> X11WindowLink::open(std::uint32_t window) {
    xcb_connection_t* connection = connectToServer();
    if (!connection)
        return nullptr;
    // The connection belongs to the link from here on, and its destructor closes it. Before this
    // point each early return has to see to that itself.
    return std::unique_ptr<X11WindowLink>(new X11WindowLink(connection, window));
}

X11WindowLink::X11WindowLink(xcb_connection_t* connection, std::uint32_t window)
    : m_connection(connection)
    , m_window(window) {
    // The pixmaps must have the window's depth, or the server refuses to copy between the two.
    // Without an answer m_depth keeps its initial value.
    ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (geometry)
        m_depth = geometry->depth;
    m_gc = xcb_generate_id(connection);
    xcb_create_gc(connection, m_gc, window, 0, nullptr);
    // Two graphics contexts, because copyPixmap() leaves its clip set on m_copyGc. Were uploads
    // made through the same one, createPixmap() would lose whatever lies outside the region last
    // copied.
    m_copyGc = xcb_generate_id(connection);
    xcb_create_gc(connection, m_copyGc, window, 0, nullptr);
    xcb_flush(connection);
}

X11WindowLink::~X11WindowLink() {
    // Closing the connection also makes the server free what was created on it, so the graphics
    // contexts need no call of their own. A derived link must finish its work with the connection
    // in its own destructor, which runs before this one.
    xcb_disconnect(m_connection);
}

int X11WindowLink::fileDescriptor() const {
    return xcb_get_file_descriptor(m_connection);
}

std::unique_ptr<X11PresentLink> X11PresentLink::open(std::uint32_t window, bool listen) {
    xcb_connection_t* connection = connectToServer();
    if (!connection)
        return nullptr;
    // The extension data is cached by xcb and stays its property: unlike the replies below, it
    // must not be freed.
    const xcb_query_extension_reply_t* present =
        xcb_get_extension_data(connection, &xcb_present_id);
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (!present || !present->present || !xfixes || !xfixes->present) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // Both extensions expect a client to state its version before it uses their other requests.
    // XFixes is asked for version 2 because regions, which presentPixmap() needs, came with it.
    ReplyPtr<xcb_present_query_version_reply_t> version(xcb_present_query_version_reply(
        connection, xcb_present_query_version(connection, 1, 0), nullptr));
    ReplyPtr<xcb_xfixes_query_version_reply_t> fixesVersion(xcb_xfixes_query_version_reply(
        connection, xcb_xfixes_query_version(connection, 2, 0), nullptr));
    if (!version || !fixesVersion) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<X11PresentLink>(new X11PresentLink(connection, window, listen));
}

X11PresentLink::X11PresentLink(xcb_connection_t* connection, std::uint32_t window, bool listen)
    : X11WindowLink(connection, window) {
    m_eventId = xcb_generate_id(connection);
    // Present's events go to a queue of their own, apart from the connection's ordinary ones. The
    // queue is registered before the events are selected, so that no report can arrive with
    // nowhere to go.
    m_events = xcb_register_for_special_xge(connection, &xcb_present_id, m_eventId, nullptr);
    if (listen)
        xcb_present_select_input(connection, m_eventId, window,
                                 XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
    xcb_flush(connection);
}

X11PresentLink::~X11PresentLink() {
    // This needs the connection, which the base class closes right after this destructor.
    if (m_events)
        xcb_unregister_for_special_event(m_connection, m_events);
}

// Finds the CRTC whose rectangle holds the window's centre and works out the rate from its mode: a
// dot clock of 148500000 over 2200 by 1125 total pixels gives 60 Hz. Returns 0 when anything
// needed is missing. Each question waits for the server's answer, so this is no call to make near
// a timed screen.
double X11PresentLink::randrRefreshHz() const {
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(m_connection, &xcb_randr_id);
    if (!randr || !randr->present)
        return 0;
    ReplyPtr<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            m_connection, xcb_randr_get_screen_resources_current(m_connection, m_window), nullptr));
    if (!resources)
        return 0;
    // The output the window's centre is on.
    ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_window), nullptr));
    ReplyPtr<xcb_translate_coordinates_reply_t> origin;
    if (geometry)
        origin.reset(xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, m_window, geometry->root, 0, 0),
            nullptr));
    // The centre in root coordinates: a window 800 wide whose left edge is at 1920 has cx = 2320.
    // If the server gave no position, the point 0,0 stands in and the output covering the root's
    // corner is taken.
    const int cx = origin && geometry ? origin->dst_x + geometry->width / 2 : 0;
    const int cy = origin && geometry ? origin->dst_y + geometry->height / 2 : 0;
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    const xcb_randr_mode_info_t* modes =
        xcb_randr_get_screen_resources_current_modes(resources.get());
    const int modeCount = xcb_randr_get_screen_resources_current_modes_length(resources.get());
    for (int i = 0; i < resources->num_crtcs; ++i) {
        ReplyPtr<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
            m_connection,
            xcb_randr_get_crtc_info(m_connection, crtcs[i], resources->config_timestamp), nullptr));
        if (!crtc || crtc->mode == XCB_NONE)
            continue;
        if (cx < crtc->x || cy < crtc->y || cx >= crtc->x + crtc->width ||
            cy >= crtc->y + crtc->height)
            continue;
        for (int m = 0; m < modeCount; ++m) {
            const xcb_randr_mode_info_t& mode = modes[m];
            if (mode.id == crtc->mode && mode.htotal && mode.vtotal && mode.dot_clock)
                return static_cast<double>(mode.dot_clock) /
                       (static_cast<double>(mode.htotal) * mode.vtotal);
        }
    }
    return 0;
}

// Uploads the image into a new pixmap, which the caller must release with freePixmap(). An empty
// part means the whole image. Outside a given part the pixmap's content is undefined, so only that
// same part may be shown later.
std::uint32_t X11WindowLink::createPixmap(const QImage& source, const QRegion& part) {
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const std::uint32_t pixmap = xcb_generate_id(m_connection);
    xcb_create_pixmap(m_connection, m_depth, pixmap, m_window,
                      static_cast<std::uint16_t>(image.width()),
                      static_cast<std::uint16_t>(image.height()));
    // Only what will be shown goes over: the server takes less time for it before the moment.
    const QRegion sent = part.isEmpty() ? QRegion(image.rect()) : part & image.rect();
    // The server's limit counts units of four bytes, and the 64 bytes taken off leave room for the
    // request's header. With a limit of 65535 units that is 262076 bytes: at 1920 pixels, or 7680
    // bytes a row, 34 rows fit, and 1080 rows go over in 32 bands.
    const std::size_t maxBytes = xcb_get_maximum_request_length(m_connection) * 4 - 64;
    for (const QRect& r : sent) {
        // The request takes rows that follow each other without gaps. A copy of just the rectangle
        // has them so, whereas rows inside the wider image would be separated by the pixels beside
        // it.
        const QImage piece = image.copy(r);
        // In bands that each fit one request.
        const auto stride = static_cast<std::size_t>(piece.bytesPerLine());
        // At least one row, so that the loop below moves forward even if a single row were larger
        // than the limit.
        const int bandRows = std::max<int>(1, static_cast<int>(maxBytes / stride));
        for (int y = 0; y < piece.height(); y += bandRows) {
            const int rows = std::min(bandRows, piece.height() - y);
            xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, m_gc,
                          static_cast<std::uint16_t>(piece.width()),
                          static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(r.x()),
                          static_cast<std::int16_t>(r.y() + y), 0, m_depth,
                          static_cast<std::uint32_t>(stride * rows), piece.constScanLine(y));
        }
    }
    xcb_flush(m_connection);
    return pixmap;
}

void X11WindowLink::freePixmap(std::uint32_t pixmap) {
    xcb_free_pixmap(m_connection, pixmap);
    xcb_flush(m_connection);
}

// Copies the region from the pixmap to the window and returns only once the server has done it, so
// a caller can take the time before and after as bounds of the change. Region and at are in window
// coordinates, at being where the pixmap's corner belongs.
void X11WindowLink::copyPixmap(std::uint32_t pixmap, const QRegion& region, QPoint at) {
    // One copy through the region as its clip: the server carries it out at once, where a copy
    // per rectangle would put the screen up over a millisecond.
    const std::vector<xcb_rectangle_t> clip = rectanglesOf(region);
    xcb_set_clip_rectangles(m_connection, XCB_CLIP_ORDERING_UNSORTED, m_copyGc, 0, 0,
                            static_cast<std::uint32_t>(clip.size()), clip.data());
    const QRect bounds = region.boundingRect();
    // Source and destination name the same picture point: with at = (100, 50) and bounds starting
    // at (130, 60), the copy reads from (30, 10) in the pixmap and writes to (130, 60) in the
    // window.
    xcb_copy_area(
        m_connection, pixmap, m_window, m_copyGc, static_cast<std::int16_t>(bounds.x() - at.x()),
        static_cast<std::int16_t>(bounds.y() - at.y()), static_cast<std::int16_t>(bounds.x()),
        static_cast<std::int16_t>(bounds.y()), static_cast<std::uint16_t>(bounds.width()),
        static_cast<std::uint16_t>(bounds.height()));
    // Requests are carried out in order: once the server answers the one sent after the copy,
    // the copy is on the screen, and whoever watches it has been told in the same flush. The
    // answer is read on this connection, so no other thread has to wake for it.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

// Queues the pixmap for the frame targetMsc and returns without waiting; the completion event
// carrying the returned serial tells when it was shown. A target that has passed, 0 included,
// means the next possible frame. An empty region sends no update region, which stands for the
// whole pixmap.
std::uint32_t X11PresentLink::presentPixmap(std::uint32_t pixmap, const QRegion& region, QPoint at,
                                            std::uint64_t targetMsc) {
    xcb_xfixes_region_t update = XCB_NONE;
    if (!region.isEmpty()) {
        // The update region is in the pixmap's coordinates.
        const std::vector<xcb_rectangle_t> rects = rectanglesOf(region.translated(-at));
        update = xcb_generate_id(m_connection);
        xcb_xfixes_create_region(m_connection, update, static_cast<std::uint32_t>(rects.size()),
                                 rects.data());
    }
    // Pixmaps and notifyMsc() draw on one counter, so a serial identifies one request of either
    // kind, and requests made in a row without another between them have consecutive serials.
    // askForRun() and handle() rely on that.
    const std::uint32_t serial = ++m_serial;
    xcb_present_pixmap(m_connection, m_window, pixmap, serial, XCB_NONE, update,
                       static_cast<std::int16_t>(at.x()), static_cast<std::int16_t>(at.y()),
                       XCB_NONE, XCB_NONE, XCB_NONE, XCB_PRESENT_OPTION_NONE, targetMsc, 0, 0, 0,
                       nullptr);
    // Requests are handled in order, so the server has taken in the present request before it
    // drops the region.
    if (update != XCB_NONE)
        xcb_xfixes_destroy_region(m_connection, update);
    xcb_flush(m_connection);
    return serial;
}

// Asks for a report at the given frame without showing anything. For a frame already past the
// answer comes at once with the current count, which is how a target of 0 reads the clock.
std::uint32_t X11PresentLink::notifyMsc(std::uint64_t targetMsc) {
    const std::uint32_t serial = ++m_serial;
    xcb_present_notify_msc(m_connection, m_window, serial, targetMsc, 0, 0);
    xcb_flush(m_connection);
    return serial;
}

// Takes ownership of the event and frees it whether or not it is a completion, so the fields are
// copied out first and the caller must not touch the event afterwards.
std::optional<PresentCompletion> X11PresentLink::decode(void* event) {
    auto* generic = static_cast<xcb_present_generic_event_t*>(event);
    std::optional<PresentCompletion> completion;
    if (generic->evtype == XCB_PRESENT_EVENT_COMPLETE_NOTIFY) {
        const auto* complete = static_cast<xcb_present_complete_notify_event_t*>(event);
        completion = PresentCompletion{complete->kind == XCB_PRESENT_COMPLETE_KIND_PIXMAP,
                                       complete->serial, complete->msc, complete->ust};
    }
    std::free(event);
    return completion;
}

// Never blocks. Present events of other kinds are skipped, so an empty result means that the queue
// is drained, and readCompletions() can loop until it gets one.
std::optional<PresentCompletion> X11PresentLink::poll() {
    // Errors and ordinary events of this connection are of no use here.
    while (xcb_generic_event_t* other = xcb_poll_for_event(m_connection))
        std::free(other);
    while (xcb_generic_event_t* event = xcb_poll_for_special_event(m_connection, m_events)) {
        if (auto completion = decode(event))
            return completion;
    }
    return std::nullopt;
}

// Blocks until a completion arrives. The wait yields null when the connection breaks, and that
// ends the loop with an empty result.
std::optional<PresentCompletion> X11PresentLink::waitForCompletion() {
    while (xcb_generic_event_t* event = xcb_wait_for_special_event(m_connection, m_events)) {
        if (auto completion = decode(event))
            return completion;
    }
    return std::nullopt;
}

PixmapPresenter::PixmapPresenter(QWidget& window, std::unique_ptr<X11WindowLink> link)
    : m_window(window)
    , m_pixmapLink(std::move(link)) {}

PixmapPresenter::~PixmapPresenter() {
    // In a base destructor the call reaches this class's own discard(), whatever a derived class
    // overrides. The link is still alive here, as members are destroyed after this body.
    discard();
}

// Paints the screen and uploads it ahead of time, leaving show() only a short request to send.
// Whatever was prepared before is released first, so at most one pixmap waits; for a hidden window
// or an empty region nothing waits at all.
void PixmapPresenter::prepare(const Screen& screen) {
    discard();
    if (!m_window.isVisible() || screen.region.isEmpty())
        return;
    // The server's window is in device pixels; the widgets are laid out in logical ones.
    const double ratio = m_window.devicePixelRatioF();
    const QRegion region = devicePixels(screen.region, ratio);
    const QRect bounds = region.boundingRect();
    QImage image(bounds.size(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    {
        QPainter painter(&image);
        // The painter works in logical units while bounds is in device pixels, hence the division.
        // At a ratio of 2 with bounds starting at (20, 40), the shift is (-10, -20), and logical
        // point (10, 20) lands on the image's first pixel.
        painter.translate(-QPointF(bounds.topLeft()) / ratio);
        paintScreen(painter, screen);
    }
    // The region is kept in window coordinates for showing, but uploaded relative to the image,
    // whose corner is the top left of the bounds.
    m_prepared = {screen.phase, region, bounds.topLeft(),
                  m_pixmapLink->createPixmap(image, region.translated(-bounds.topLeft()))};
}

void PixmapPresenter::discard() {
    if (m_prepared.pixmap)
        m_pixmapLink->freePixmap(m_prepared.pixmap);
    m_prepared = {};
}

// The picture is thrown away; what remains is the work Qt does once for a first drawing, such as
// rasterising glyphs. Each widget must be a descendant of the window, as mapTo() requires.
void PixmapPresenter::warmUp(const std::vector<QWidget*>& widgets) {
    QImage scratch(m_window.size(), QImage::Format_RGB32);
    QPainter painter(&scratch);
    for (QWidget* widget : widgets)
        widget->render(&painter, widget->mapTo(&m_window, QPoint(0, 0)));
}

void PixmapPresenter::presented(const Onset& onset) {
    // Stored before the callback runs, so that the callback already sees this onset as the last
    // one.
    m_lastOnset = onset;
    if (m_onPresented)
        m_onPresented(onset);
}

X11PresentPresenter::X11PresentPresenter(QWidget& window, std::unique_ptr<X11PresentLink> link,
                                         UnsteadyClock unsteady)
    : PixmapPresenter(window, std::move(link))
    , m_link(static_cast<X11PresentLink*>(&pixmapLink()))
    , m_unsteady(unsteady) {
    // The notifier wakes the event loop when data arrives on the link's own socket, which Qt does
    // not watch by itself.
    m_notifier = std::make_unique<QSocketNotifier>(m_link->fileDescriptor(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &m_window,
                     [this] { readCompletions(); });
    // RandR's figure is the mode's, not necessarily the clock's that shows the screens: it is
    // only compared with the measured one.
    m_randrHz = m_link->randrRefreshHz();
    // Starts the measuring cycle: the answer gives the current frame, handle() then asks for a run
    // of frames, judgeClock() weighs them, and a new question is put for a later check.
    m_countSerial = m_link->notifyMsc(0);
}

X11PresentPresenter::~X11PresentPresenter() {
    // The notifier goes first: no more reports are read, and a read still queued by readSoon() is
    // dropped with it, being bound to it as its context. The base class then frees the prepared
    // pixmap and the link.
    m_notifier.reset();
    for (const InFlight& shown : m_inFlight)
        m_link->freePixmap(shown.pixmap);
}

void X11PresentPresenter::prepare(const Screen& screen) {
    PixmapPresenter::prepare(screen);
    readSoon();
}

void X11PresentPresenter::discard() {
    PixmapPresenter::discard();
    readSoon();
}

// Calls to the server can pull waiting events off the socket into xcb's queue, and the notifier
// then has nothing left to fire on. A read from the event loop picks them up; the flag folds
// several requests into one read.
void X11PresentPresenter::readSoon() {
    if (m_readPending)
        return;
    m_readPending = true;
    QTimer::singleShot(0, m_notifier.get(), [this] {
        m_readPending = false;
        readCompletions();
    });
}

// Returns false if no screen is prepared or it belongs to another phase; the latter is dropped, so
// it cannot appear late. When copying, the onset is reported before this returns and atFrame plays
// no part. Otherwise the onset follows from handle().
bool X11PresentPresenter::show(int phase, std::int64_t atFrame) {
    readSoon();
    if (m_prepared.phase < 0)
        return false;
    if (m_prepared.phase != phase) {
        discard();
        return false;
    }
    if (m_copying) {
        const std::int64_t sent = MonotonicClock::nowUs();
        m_link->copyPixmap(m_prepared.pixmap, m_prepared.region, m_prepared.at);
        const std::int64_t done = MonotonicClock::nowUs();
        // The pixmap is released before the onset is reported, so a callback that prepares the
        // next screen does not have it discarded here. The onset has no frame number or rate,
        // hence -1 and 0.
        discard();
        presented(Onset{done, false, -1, 0, phase, sent});
        return true;
    }
    const std::uint32_t serial =
        m_link->presentPixmap(m_prepared.pixmap, m_prepared.region, m_prepared.at,
                              atFrame > 0 ? static_cast<std::uint64_t>(atFrame) : 0);
    m_inFlight.push_back({serial, m_prepared.pixmap, phase});
    // Cleared without discard(), which would free the pixmap: it now belongs to the entry in
    // m_inFlight until its completion is handled.
    m_prepared = {};
    m_lastOnset.reset(); // until the server reports it
    return true;
}

void X11PresentPresenter::readCompletions() {
    while (const std::optional<PresentCompletion> completion = m_link->poll())
        handle(*completion);
}

// Asks for consecutive frames and notes the first and last serial of the run. After frame 1000, a
// run of 20 covers frames 1002 to 1021, and m_runLastMsc becomes 1000 + 1 + 20 = 1021.
void X11PresentPresenter::askForRun(std::uint64_t msc, int frames) {
    // All asked for at once, so that each report is the server's own moment of its frame
    // however late the program reads it. The frame after `msc` may be under way already.
    for (int k = 0; k < frames; ++k) {
        const std::uint32_t serial = m_link->notifyMsc(msc + 2 + static_cast<std::uint64_t>(k));
        if (k == 0)
            m_runFirstSerial = serial;
        m_runLastSerial = serial;
    }
    m_runLastMsc = msc + 1 + static_cast<std::uint64_t>(frames);
}

// Weighs the moments gathered so far, updates the rate and decides whether frames can be counted
// on it. Without a usable period everything stays as it was, and handle() schedules another check.
void X11PresentPresenter::judgeClock() {
    const ClockEstimate estimate = m_clock.estimate();
    if (estimate.periodUs <= 0)
        return;
    m_estimate = estimate;
    const bool steady = isSteady(estimate);
    const double measured = estimate.hz();
    const double before = m_refreshHz;
    // An unsteady clock leaves the earlier rate in place unless counting on it was asked for.
    if (steady || m_unsteady == UnsteadyClock::CountAnyway)
        m_refreshHz = measured;
    const double spreadMs = estimate.intervalSpreadUs / 1000.0;
    if (!m_judged) {
        m_judged = true;
        qInfo("Timing: the Present clock ticks at %.3f Hz (measured over %lld frames; intervals "
              "of consecutive frames spread by %.3f ms)",
              measured, static_cast<long long>(estimate.frames), spreadMs);
        if (ratesDisagree(m_randrHz, measured))
            qInfo("Timing: RandR gives the output %.3f Hz, but the Present clock ticks at %.3f "
                  "Hz: frames are counted on the measured clock",
                  m_randrHz, measured);
    } else if (before > 0 && ratesDisagree(before, m_refreshHz)) {
        qInfo("Timing: the Present clock now ticks at %.3f Hz (was %.3f Hz)", m_refreshHz, before);
    }
    // The change to copying is made once: nothing here turns it back when a later estimate would
    // be steady.
    if (steady || m_copyDue || m_copying)
        return;
    if (m_unsteady == UnsteadyClock::CountAnyway) {
        if (before <= 0)
            qInfo("Timing: the Present clock is not steady (intervals spread by %.3f ms, more "
                  "than %.0f ms), but frames are counted on it as asked",
                  spreadMs, SteadySpreadUs / 1000.0);
        return;
    }
    qInfo("Timing: the Present clock is not steady enough to count frames on (intervals of "
          "consecutive frames spread by %.3f ms, more than %.0f ms): screens are copied to the "
          "window from pixmaps made ahead instead",
          spreadMs, SteadySpreadUs / 1000.0);
    // Only marked as due while screens are still on their way to a frame. Until their reports are
    // in, show() goes on presenting, so a copied screen cannot overtake one queued earlier.
    m_copyDue = true;
    m_copyingBecause =
        QStringLiteral("часы Present неравномерны (интервалы кадров расходятся на %1 мс, больше "
                       "%2 мс), экраны копируются в окно")
            .arg(spreadMs, 0, 'f', 3)
            .arg(SteadySpreadUs / 1000.0, 0, 'f', 0);
    if (m_inFlight.empty())
        copyFromNowOn();
}

void X11PresentPresenter::copyFromNowOn() {
    m_copyDue = false;
    m_copying = true;
}

void X11PresentPresenter::handle(const PresentCompletion& completion) {
    if (!completion.isPixmap) {
        const std::uint32_t serial = completion.serial;
        if (serial == m_countSerial) {
            // An answer for a frame already past tells the frame count, not a refresh's moment:
            // the run starts after it.
            m_countSerial = 0;
            if (!m_copying)
                askForRun(completion.msc, m_judged ? CheckRunFrames : FirstRunFrames);
            return;
        }
        // Other clients of the window get these reports as well.
        if (m_runFirstSerial == 0 || serial - m_runFirstSerial > m_runLastSerial - m_runFirstSerial)
            return;
        // The unsigned distance from the run's first serial rejects earlier serials too, and
        // survives a wrap of the counter. For a run of 5 to 24, serial 4 gives 4294967295, far
        // above 19, while serial 24 gives 19 and passes.
        m_clock.add({static_cast<std::int64_t>(completion.msc),
                     static_cast<std::int64_t>(completion.ustUs)});
        if (serial != m_runLastSerial)
            return;
        // Zero marks that no run is open, so later reports are not taken for part of it.
        m_runFirstSerial = 0;
        judgeClock();
        if (m_copying || m_copyDue)
            return;
        // The next check a while later, so the rate and the steadiness hold as the clock runs.
        const double hz = m_refreshHz > 0 ? m_refreshHz : 60;
        // Counted from the run's last frame: at 60 Hz the question is for 300 frames on, so after
        // frame 1021 it is answered at 1321 and starts a run of CheckRunFrames. Without a known
        // rate, 60 Hz sets the distance.
        m_countSerial = m_link->notifyMsc(
            m_runLastMsc + static_cast<std::uint64_t>(std::llround(hz * CheckEverySeconds)));
        return;
    }
    const auto shown = std::find_if(m_inFlight.begin(), m_inFlight.end(), [&](const InFlight& s) {
        return s.serial == completion.serial;
    });
    if (shown == m_inFlight.end())
        return;
    // A screen's report is one more of the clock's moments.
    m_clock.add(
        {static_cast<std::int64_t>(completion.msc), static_cast<std::int64_t>(completion.ustUs)});
    // Copied out because the erase below invalidates the iterator, while the onset is reported
    // only after it. By then the lists are up to date, so the callback may prepare or show the
    // next screen.
    const int phase = shown->phase;
    m_link->freePixmap(shown->pixmap);
    m_inFlight.erase(shown);
    // Nothing is on its way to a frame any more: the window learns with this onset that the
    // next screen is copied at its moment.
    if (m_copyDue && m_inFlight.empty())
        copyFromNowOn();
    presented(Onset{static_cast<std::int64_t>(completion.ustUs), true,
                    static_cast<std::int64_t>(completion.msc), m_refreshHz, phase});
}

X11CopyPresenter::X11CopyPresenter(QWidget& window, std::unique_ptr<X11WindowLink> link)
    : PixmapPresenter(window, std::move(link)) {}

bool X11CopyPresenter::show(int phase, std::int64_t atFrame) {
    static_cast<void>(atFrame); // no frames here: shown now
    if (m_prepared.phase != phase) {
        discard();
        return false;
    }
    const std::int64_t sent = MonotonicClock::nowUs();
    pixmapLink().copyPixmap(m_prepared.pixmap, m_prepared.region, m_prepared.at);
    const std::int64_t done = MonotonicClock::nowUs();
    discard();
    presented(Onset{done, false, -1, 0, phase, sent});
    return true;
}

// Gives a function that waits for the server on Qt's own connection, since the backing store's
// copies travel there and order holds only within one connection. It is empty when Qt is not
// running on X11, and must not be called after the application object is gone.
std::function<void()> x11CopyCarriedOut() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return {};
    // Requests are carried out in order: once the server answers the one sent after the copy,
    // the copy is on the screen, and whoever watches it has been told in the same flush.
    return [connection] {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    };
}

// Tries three ways in turn: Present, copying from pixmaps on a connection of its own, and the
// backing store, which needs no such connection. VZP_PRESENTER=copy skips the first; present keeps
// counting frames even on an unsteady clock, and any other value allows the change to copying.
std::unique_ptr<Presenter> makeX11Presenter(QWidget& window) {
    const auto id = static_cast<std::uint32_t>(window.winId());
    const QString asked = qEnvironmentVariable("VZP_PRESENTER");
    const bool copyAsked = asked == QLatin1String("copy");
    if (!copyAsked) {
        if (std::unique_ptr<X11PresentLink> link = X11PresentLink::open(id)) {
            qInfo("Timing: screens go up through the X server's Present extension, on the "
                  "refresh");
            return std::make_unique<X11PresentPresenter>(window, std::move(link),
                                                         asked == QLatin1String("present")
                                                             ? UnsteadyClock::CountAnyway
                                                             : UnsteadyClock::CopyInstead);
        }
    }
    const char* why = copyAsked ? "VZP_PRESENTER=copy" : "the X server has no Present extension";
    if (std::unique_ptr<X11WindowLink> link = X11WindowLink::open(id)) {
        qInfo("Timing: %s: screens are copied to the window from pixmaps made ahead", why);
        return std::make_unique<X11CopyPresenter>(window, std::move(link));
    }
    qInfo("Timing: %s: screens are copied from the window's backing store", why);
    return std::make_unique<BackingStorePresenter>(window, MonotonicClock::nowUs,
                                                   x11CopyCarriedOut());
}

} // namespace vzp
