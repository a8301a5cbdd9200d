// SPDX-License-Identifier: GPL-3.0-or-later
// The timed screens flipped through a DXGI swap chain in a child window, each onset from the
// chain's frame statistics; the compositor-grid copy wherever the statistics are missing.
#include "DxgiFlipPresenter.h"

#include "DwmRefreshSource.h"

#include <QBackingStore>
#include <QEvent>
#include <QPainter>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <windows.h>
// After windows.h.
#include <d3d11.h>
#include <dxgi1_2.h>

namespace vzp {

static_assert(dxgi::Occluded == static_cast<std::uint32_t>(DXGI_STATUS_OCCLUDED));
static_assert(dxgi::NotImplemented == static_cast<std::uint32_t>(E_NOTIMPL));
static_assert(dxgi::InvalidCall == static_cast<std::uint32_t>(DXGI_ERROR_INVALID_CALL));
static_assert(dxgi::DeviceRemoved == static_cast<std::uint32_t>(DXGI_ERROR_DEVICE_REMOVED));
static_assert(dxgi::DeviceHung == static_cast<std::uint32_t>(DXGI_ERROR_DEVICE_HUNG));
static_assert(dxgi::DeviceReset == static_cast<std::uint32_t>(DXGI_ERROR_DEVICE_RESET));
static_assert(dxgi::StatisticsDisjoint ==
              static_cast<std::uint32_t>(DXGI_ERROR_FRAME_STATISTICS_DISJOINT));

namespace {

// Long enough for any compositor's latency (a few refreshes), short enough that a screen whose
// report never comes still has its onset well inside the caption's second.
constexpr int StatisticsWaitMs = 250;
constexpr int PollMs = 1;

// Where an onset came from, so the frames run on where that changes.
enum Source { FromStatistics, FromGrid, FromCopy };

const wchar_t SurfaceClass[] = L"VzpFlipSurface";

// One reference to a COM object, given back once.
template <typename T> class Com {
public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() { reset(); }
    void reset() {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
    }
    T** out() {
        reset();
        return &m_p;
    }
    void** outVoid() { return reinterpret_cast<void**>(out()); }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

QString statusText(HRESULT status) {
    return QString::fromStdString(statusName(static_cast<std::uint32_t>(status)));
}

CopyReason reason(const QString& log, const QString& report) {
    return {log, report};
}

CopyReason giveUpReason(const FlipReport& report) {
    const QString status = QString::fromStdString(statusName(report.status));
    switch (report.cause) {
    case GiveUpCause::Skipped:
        return reason(QStringLiteral("the frame statistics skipped a screen's present"),
                      QStringLiteral("статистика кадров пропустила Present экрана"));
    case GiveUpCause::NoReport:
        return reason(QStringLiteral("no frame statistics for a screen within %1 ms (last: %2)")
                          .arg(StatisticsWaitMs)
                          .arg(status),
                      QStringLiteral("нет статистики кадров для экрана за %1 мс (последний "
                                     "ответ: %2)")
                          .arg(StatisticsWaitMs)
                          .arg(status));
    default:
        return reason(
            QStringLiteral("the frame statistics broke off (GetFrameStatistics: %1)").arg(status),
            QStringLiteral("статистика кадров прервалась (GetFrameStatistics: %1)").arg(status));
    }
}

LRESULT CALLBACK surfaceProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCHITTEST:
        return HTTRANSPARENT; // clicks go to the window's own widgets under it
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        // What the chain showed there may be gone (under wine): flipped up again.
        if (auto* presenter =
                reinterpret_cast<DxgiFlipPresenter*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            presenter->mirrorSoon();
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool registerSurfaceClass() {
    static const bool registered = [] {
        WNDCLASSEXW surface{};
        surface.cbSize = sizeof surface;
        surface.lpfnWndProc = surfaceProc;
        surface.hInstance = GetModuleHandleW(nullptr);
        surface.lpszClassName = SurfaceClass;
        return RegisterClassExW(&surface) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// The window's backing store as Qt paints it: what the widgets show under the child window.
const QImage* storeImage(QWidget& window) {
    QBackingStore* store = window.backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    return device && device->devType() == QInternal::Image ? static_cast<const QImage*>(device)
                                                           : nullptr;
}

} // namespace

struct DxgiFlipPresenter::Chain {
    ~Chain() {
        prepared.reset();
        backBuffer.reset();
        swapChain.reset();
        context.reset();
        device.reset();
        if (child) {
            SetWindowLongPtrW(child, GWLP_USERDATA, 0);
            DestroyWindow(child);
        }
        if (d3d)
            FreeLibrary(d3d);
    }

    HMODULE d3d = nullptr;
    HWND child = nullptr;
    Com<ID3D11Device> device;
    Com<ID3D11DeviceContext> context;
    Com<IDXGISwapChain1> swapChain;
    Com<ID3D11Texture2D> backBuffer;
    Com<ID3D11Texture2D> prepared;
    QSize size;
};

namespace {

// The device, the child window and its chain; none, with why, where one of them cannot be had.
std::unique_ptr<DxgiFlipPresenter::Chain> makeChain(HWND parent, DxgiFlipPresenter* presenter,
                                                    CopyReason& why) {
    auto chain = std::make_unique<DxgiFlipPresenter::Chain>();
    // Loaded when asked for, so the program starts where Direct3D is missing.
    chain->d3d = LoadLibraryW(L"d3d11.dll");
    const auto create =
        chain->d3d ? reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(
                         reinterpret_cast<void*>(GetProcAddress(chain->d3d, "D3D11CreateDevice")))
                   : nullptr;
    if (!create) {
        why = reason(QStringLiteral("there is no Direct3D 11 (d3d11.dll)"),
                     QStringLiteral("нет Direct3D 11 (d3d11.dll)"));
        return nullptr;
    }
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                        D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3};
    HRESULT status = create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                            D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, ARRAYSIZE(levels),
                            D3D11_SDK_VERSION, chain->device.out(), nullptr, chain->context.out());
    if (FAILED(status)) {
        why = reason(
            QStringLiteral("no Direct3D 11 device (D3D11CreateDevice: %1)").arg(statusText(status)),
            QStringLiteral("нет устройства Direct3D 11 (D3D11CreateDevice: %1)")
                .arg(statusText(status)));
        return nullptr;
    }
    Com<IDXGIDevice> dxgiDevice;
    Com<IDXGIAdapter> adapter;
    Com<IDXGIFactory2> factory;
    status = chain->device->QueryInterface(__uuidof(IDXGIDevice), dxgiDevice.outVoid());
    if (SUCCEEDED(status))
        status = dxgiDevice->GetAdapter(adapter.out());
    if (SUCCEEDED(status))
        status = adapter->GetParent(__uuidof(IDXGIFactory2), factory.outVoid());
    if (FAILED(status)) {
        why = reason(QStringLiteral("no DXGI 1.2 factory (%1)").arg(statusText(status)),
                     QStringLiteral("нет DXGI 1.2 (%1)").arg(statusText(status)));
        return nullptr;
    }
    if (!registerSurfaceClass()) {
        why = reason(QStringLiteral("the swap chain's window class cannot be registered"),
                     QStringLiteral("класс окна для swap chain не зарегистрирован"));
        return nullptr;
    }
    // Hidden, and as small as a chain can be, until the first screen says where it goes.
    chain->child =
        CreateWindowExW(WS_EX_NOPARENTNOTIFY, SurfaceClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0,
                        16, 16, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!chain->child) {
        why = reason(
            QStringLiteral("no child window for the swap chain (error %1)").arg(GetLastError()),
            QStringLiteral("нет дочернего окна для swap chain (ошибка %1)").arg(GetLastError()));
        return nullptr;
    }
    SetWindowLongPtrW(chain->child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(presenter));
    DXGI_SWAP_CHAIN_DESC1 desc{};
    desc.Width = 16;
    desc.Height = 16;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM; // QImage's RGB32, byte for byte
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    desc.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
    status = factory->CreateSwapChainForHwnd(chain->device.get(), chain->child, &desc, nullptr,
                                             nullptr, chain->swapChain.out());
    if (FAILED(status)) {
        // Before Windows 10 there is only the sequential flip.
        desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
        status = factory->CreateSwapChainForHwnd(chain->device.get(), chain->child, &desc, nullptr,
                                                 nullptr, chain->swapChain.out());
    }
    if (SUCCEEDED(status))
        status =
            chain->swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), chain->backBuffer.outVoid());
    if (FAILED(status)) {
        why = reason(QStringLiteral("no flip-model swap chain (%1)").arg(statusText(status)),
                     QStringLiteral("нет swap chain с flip model (%1)").arg(statusText(status)));
        return nullptr;
    }
    // Alt+Enter is the window's, not a switch to full screen.
    factory->MakeWindowAssociation(chain->child,
                                   DXGI_MWA_NO_ALT_ENTER | DXGI_MWA_NO_WINDOW_CHANGES);
    chain->size = QSize(16, 16);
    return chain;
}

} // namespace

DxgiFlipPresenter::DxgiFlipPresenter(QWidget& window, std::function<std::int64_t()> nowUs,
                                     FlipAsked asked)
    : m_window(window)
    , m_nowUs(std::move(nowUs))
    , m_copy(std::make_unique<BackingStorePresenter>(window, m_nowUs,
                                                     std::make_unique<DwmRefreshSource>()))
    , m_refreshes(std::make_unique<DwmRefreshSource>())
    , m_reports(StatisticsWaitMs * 1000LL) {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    m_ticksPerSecond = frequency.QuadPart;
    m_copy->setOnPresented([this](const Onset& onset) { presented(onset, FromCopy); });
    m_poll.setTimerType(Qt::PreciseTimer);
    m_poll.setInterval(PollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] { pollStatistics(); });
    if (asked == FlipAsked::Copy) {
        copyFromNowOn(reason(QStringLiteral("VZP_PRESENTER=copy"),
                             QStringLiteral("копия задана (VZP_PRESENTER=copy)")));
        return;
    }
    CopyReason why;
    m_chain = makeChain(reinterpret_cast<HWND>(window.winId()), this, why);
    if (!m_chain) {
        copyFromNowOn(why);
        return;
    }
    // A chain that keeps no statistics says so before it has shown anything: known before any
    // screen depends on it.
    DXGI_FRAME_STATISTICS stats{};
    const HRESULT status = m_chain->swapChain->GetFrameStatistics(&stats);
    if (judgeUnpresentedStatistics(static_cast<std::uint32_t>(status)) ==
        StatisticsVerdict::FallBack) {
        const CopyReason none =
            reason(QStringLiteral("the swap chain gives no frame statistics "
                                  "(GetFrameStatistics: %1)")
                       .arg(statusText(status)),
                   QStringLiteral("swap chain не даёт статистики кадров (GetFrameStatistics: %1)")
                       .arg(statusText(status)));
        if (asked != FlipAsked::Forced) {
            copyFromNowOn(none);
            return;
        }
        m_unreported = none;
        qInfo("Timing: screens flipped through a DXGI swap chain as asked (VZP_PRESENTER=flip), "
              "their onsets the refreshes they were presented at: %s",
              qUtf8Printable(none.log));
    } else {
        qInfo("Timing: screens flipped through a DXGI swap chain at the compositor's refreshes, "
              "their onsets from its frame statistics");
    }
    m_window.installEventFilter(this);
    if (QWindow* handle = m_window.windowHandle())
        handle->installEventFilter(this);
}

DxgiFlipPresenter::~DxgiFlipPresenter() {
    m_poll.stop();
    m_chain.reset();
}

bool DxgiFlipPresenter::eventFilter(QObject* watched, QEvent* event) {
    // The widgets' repaint reaches the backing store in this event; it is flipped up after.
    if ((event->type() == QEvent::UpdateRequest || event->type() == QEvent::Expose) &&
        (watched == &m_window || watched == m_window.windowHandle()))
        mirrorSoon();
    return false;
}

// The caption, the numbers and the answer row: the screens whose area the child window covers.
bool DxgiFlipPresenter::isTimedPhase(int phase) {
    return phase >= 0 && phase <= 2;
}

void DxgiFlipPresenter::copyFromNowOn(const CopyReason& why) {
    if (copying())
        return;
    m_copyReason = why;
    qInfo("Timing: screens copied at the compositor's refreshes rather than flipped through a "
          "DXGI swap chain: %s",
          qUtf8Printable(why.log));
    m_poll.stop();
    m_window.removeEventFilter(this);
    if (QWindow* handle = m_window.windowHandle())
        handle->removeEventFilter(this);
    if (m_chain) {
        // The child window goes; the window repaints what it covered.
        m_chain.reset();
        m_childShown = false;
        m_window.update();
    }
    if (m_preparedScreen) {
        m_copy->prepare(*m_preparedScreen);
        m_preparedScreen.reset();
    }
}

bool DxgiFlipPresenter::placeAt(const QRect& area) {
    Chain& chain = *m_chain;
    if (area == m_area && chain.size == area.size())
        return true;
    SetWindowPos(chain.child, HWND_TOP, area.x(), area.y(), area.width(), area.height(),
                 SWP_NOACTIVATE);
    m_area = area;
    m_placed = true;
    if (chain.size == area.size())
        return true;
    chain.prepared.reset();
    chain.backBuffer.reset();
    HRESULT status =
        chain.swapChain->ResizeBuffers(0, static_cast<UINT>(area.width()),
                                       static_cast<UINT>(area.height()), DXGI_FORMAT_UNKNOWN, 0);
    if (SUCCEEDED(status))
        status =
            chain.swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), chain.backBuffer.outVoid());
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(area.width());
    desc.Height = static_cast<UINT>(area.height());
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    if (SUCCEEDED(status))
        status = chain.device->CreateTexture2D(&desc, nullptr, chain.prepared.out());
    if (FAILED(status)) {
        copyFromNowOn(reason(QStringLiteral("the swap chain cannot take the timed area's size (%1)")
                                 .arg(statusText(status)),
                             QStringLiteral("swap chain не принимает размер области показа (%1)")
                                 .arg(statusText(status))));
        return false;
    }
    chain.size = area.size();
    return true;
}

void DxgiFlipPresenter::prepare(const Screen& screen) {
    m_preparedScreen.reset();
    m_preparedByCopy = false;
    if (copying()) {
        m_copy->prepare(screen);
        return;
    }
    m_copy->discard();
    if (!m_window.isVisible() || screen.region.isEmpty())
        return;
    const double ratio = m_window.devicePixelRatioF();
    // The child's area in logical pixels, and the device pixels it covers in the client area.
    const QRect logical = screen.region.boundingRect();
    const QRect area = devicePixels(QRegion(logical), ratio).boundingRect() &
                       QRect(QPoint(0, 0), m_window.size() * ratio);
    if (area.isEmpty())
        return;
    // The timed screens place the child window; another screen goes through it only where it
    // lies wholly within, and is copied otherwise (the rest of the practice screen).
    if (!isTimedPhase(screen.phase) && !(m_placed && m_area.contains(area))) {
        m_preparedByCopy = true;
        m_copy->prepare(screen);
        return;
    }
    m_preparedScreen = screen;
    if (isTimedPhase(screen.phase)) {
        if (!placeAt(area))
            return; // now copied
        m_logicalArea = logical;
    }
    // The whole of the child's area as the step will leave it: the panel's background under
    // the screen's widgets. Nothing is taken from the backing store, which may still hold the
    // step before.
    Screen whole = screen;
    whole.region = QRegion(m_logicalArea);
    m_preparedImage = QImage(m_area.size(), QImage::Format_RGB32);
    m_preparedImage.setDevicePixelRatio(ratio);
    m_preparedImage.fill(screen.surface
                             ? screen.surface->palette().color(screen.surface->backgroundRole())
                             : m_window.palette().color(m_window.backgroundRole()));
    {
        QPainter painter(&m_preparedImage);
        painter.translate(-QPointF(m_area.topLeft()) / ratio);
        paintScreen(painter, whole);
    }
    m_chain->context->UpdateSubresource(m_chain->prepared.get(), 0, nullptr,
                                        m_preparedImage.constBits(),
                                        static_cast<UINT>(m_preparedImage.bytesPerLine()), 0);
}

void DxgiFlipPresenter::discard() {
    m_preparedScreen.reset();
    m_preparedByCopy = false;
    m_copy->discard();
}

bool DxgiFlipPresenter::show(int phase, std::int64_t atFrame) {
    if (copying())
        return m_copy->show(phase, atFrame);
    if (m_preparedByCopy) {
        m_preparedByCopy = false;
        return m_copy->show(phase, atFrame);
    }
    if (!m_preparedScreen)
        return false;
    const Screen screen = *m_preparedScreen;
    m_preparedScreen.reset();
    if (screen.phase != phase) {
        // Made for another step: the widgets draw that part again, and it is flipped up.
        m_window.update();
        return false;
    }
    if (m_pending) {
        // The last screen's report is still out (its wait is far shorter than a phase): its
        // onset is the refresh it was presented at.
        const Pending last = *m_pending;
        m_pending.reset();
        m_poll.stop();
        presented(gridOnset(last.phase, last.madeAtTicks), FromGrid);
    }
    QString why;
    m_grid = m_refreshes->grid(why);
    std::int64_t madeAt = m_refreshes->nowTicks();
    if (m_grid) {
        // Right at a refresh: the compositor has the whole refresh to take it.
        madeAt = m_grid->firstRefreshFrom(madeAt);
        m_refreshes->waitUntil(madeAt);
    }
    m_chain->context->CopyResource(m_chain->backBuffer.get(), m_chain->prepared.get());
    const HRESULT status = m_chain->swapChain->Present(1, 0);
    if (presentFailed(static_cast<std::uint32_t>(status))) {
        m_preparedScreen = screen;
        copyFromNowOn(reason(QStringLiteral("Present failed (%1)").arg(statusText(status)),
                             QStringLiteral("Present не удался (%1)").arg(statusText(status))));
        return m_copy->show(phase, atFrame);
    }
    if (!m_childShown) {
        // Shown with its first screen already presented.
        ShowWindow(m_chain->child, SW_SHOWNA);
        m_childShown = true;
    }
    if (!m_unreported.empty()) {
        presented(gridOnset(phase, madeAt), FromGrid);
        return true;
    }
    UINT count = 0;
    m_chain->swapChain->GetLastPresentCount(&count);
    m_pending = Pending{count, phase, madeAt, m_nowUs()};
    m_lastOnset.reset(); // until the statistics tell it
    m_poll.start();
    return true;
}

void DxgiFlipPresenter::pollStatistics() {
    if (!m_pending || copying()) {
        m_poll.stop();
        return;
    }
    const Pending pending = *m_pending;
    DXGI_FRAME_STATISTICS stats{};
    const HRESULT status = m_chain->swapChain->GetFrameStatistics(&stats);
    const FlipReport report =
        m_reports.read({pending.presentCount, pending.madeAtTicks, pending.waitedUs},
                       static_cast<std::uint32_t>(status),
                       {stats.PresentCount, stats.PresentRefreshCount, stats.SyncRefreshCount,
                        stats.SyncQPCTime.QuadPart},
                       m_grid ? m_grid->periodTicks : 0, m_nowUs());
    if (report.awaiting == Awaiting::Still)
        return;
    m_pending.reset();
    m_poll.stop();
    if (report.awaiting == Awaiting::GiveUp) {
        // The screen's onset is then the refresh it was presented at.
        copyFromNowOn(giveUpReason(report));
        presented(gridOnset(pending.phase, pending.madeAtTicks), FromGrid);
        return;
    }
    if (report.refreshesLate > 0)
        qInfo("Timing: a screen went up %lld refresh(es) later than the others after its present",
              static_cast<long long>(report.refreshesLate));
    presented(Onset{ticksToUs(report.match.onsetTicks, m_ticksPerSecond), true,
                    report.match.refresh, refreshHz(), pending.phase,
                    m_grid ? ticksToUs(pending.madeAtTicks, m_ticksPerSecond) : 0},
              FromStatistics);
    if (m_mirrorDue)
        mirror();
}

Onset DxgiFlipPresenter::gridOnset(int phase, std::int64_t madeAtTicks) {
    const std::int64_t us = ticksToUs(madeAtTicks, m_ticksPerSecond);
    if (!m_grid)
        return Onset{us, false, -1, 0, phase, 0};
    m_gridFrame =
        m_gridFrame < 0 ? 0 : m_gridFrame + m_grid->refreshesBetween(m_gridFrameTicks, madeAtTicks);
    m_gridFrameTicks = madeAtTicks;
    return Onset{us, false, m_gridFrame, m_grid->rateHz(), phase, 0};
}

void DxgiFlipPresenter::presented(Onset onset, int source) {
    if (onset.frame >= 0) {
        // Frames counted on from the last onset, whoever counted them.
        if (source != m_frameSource) {
            m_frameOffset = 0;
            if (m_lastReported && m_lastReported->frame >= 0 && onset.refreshHz > 0)
                m_frameOffset = m_lastReported->frame +
                                std::llround(static_cast<double>(onset.monotonicUs -
                                                                 m_lastReported->monotonicUs) *
                                             onset.refreshHz / 1e6) -
                                onset.frame;
            m_frameSource = source;
        }
        onset.frame += m_frameOffset;
    }
    m_lastOnset = onset;
    m_lastReported = onset;
    if (m_onPresented)
        m_onPresented(onset);
}

void DxgiFlipPresenter::mirrorSoon() {
    if (m_mirrorPosted || copying())
        return;
    m_mirrorPosted = true;
    QTimer::singleShot(0, this, [this] { mirror(); });
}

void DxgiFlipPresenter::mirror() {
    m_mirrorPosted = false;
    if (copying() || !m_chain || !m_childShown)
        return;
    if (m_pending) {
        // Not before the screen's own present is told: the statistics match it by its count.
        m_mirrorDue = true;
        return;
    }
    m_mirrorDue = false;
    const QImage* store = storeImage(m_window);
    if (!store)
        return;
    const QImage part = store->copy(m_area).convertToFormat(QImage::Format_RGB32);
    if (part.size() != m_chain->size)
        return;
    m_chain->context->UpdateSubresource(m_chain->backBuffer.get(), 0, nullptr, part.constBits(),
                                        static_cast<UINT>(part.bytesPerLine()), 0);
    const HRESULT status = m_chain->swapChain->Present(1, 0);
    if (presentFailed(static_cast<std::uint32_t>(status)))
        copyFromNowOn(reason(QStringLiteral("Present failed (%1)").arg(statusText(status)),
                             QStringLiteral("Present не удался (%1)").arg(statusText(status))));
}

std::unique_ptr<Presenter> makeWindowsPresenter(QWidget& window,
                                                std::function<std::int64_t()> nowUs) {
    const QString asked = qEnvironmentVariable("VZP_PRESENTER");
    const FlipAsked flip = asked == QLatin1String("copy")   ? FlipAsked::Copy
                           : asked == QLatin1String("flip") ? FlipAsked::Forced
                                                            : FlipAsked::WithStatistics;
    return std::make_unique<DxgiFlipPresenter>(window, std::move(nowUs), flip);
}

QString windowsPresenterText(const Presenter& presenter, QString& note) {
    const auto* flip = dynamic_cast<const DxgiFlipPresenter*>(&presenter);
    const auto* copy =
        flip ? &flip->copy() : dynamic_cast<const BackingStorePresenter*>(&presenter);
    note.clear();
    if (flip && !flip->copying()) {
        if (flip->unreportedBecause().empty())
            return QStringLiteral("DXGI flip model: каждый экран через swap chain (Present(1, 0)) "
                                  "на обновлении композитора, время показа — из статистики кадров "
                                  "(GetFrameStatistics)");
        note = flip->unreportedBecause().report;
        return QStringLiteral("DXGI flip model (VZP_PRESENTER=flip): экраны через swap chain на "
                              "обновлении композитора, время показа — это обновление");
    }
    if (flip)
        note = flip->copyingBecause().report;
    const QString unaligned = copy ? copy->unalignedBecause() : QString();
    if (!unaligned.isEmpty())
        note = note.isEmpty() ? unaligned : note + QStringLiteral("; ") + unaligned;
    if (presenter.copiesAtRefresh() && unaligned.isEmpty())
        return QStringLiteral("копия в окно на обновлении композитора (DWM), время показа — "
                              "это обновление");
    return QStringLiteral("копия в окно сразу, время показа — часы копии");
}

} // namespace vzp
