// SPDX-License-Identifier: GPL-3.0-or-later
// Sounds through Qt Multimedia, the keyboard layout through XKB, the panels and focus on X11.
#include "X11DesktopServices.h"

#include <QApplication>
#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <utility>

// Xlib after Qt: its macros (None, Bool, Status, ...) would break Qt's headers.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XKBrules.h>
#include <cstdlib>

namespace vzp {

namespace {

Display* x11Display() {
    if (qGuiApp == nullptr)
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->display() : nullptr;
}

// A window property as raw items; empty when absent or of another type.
template <typename Item>
std::vector<Item> readProperty(Display* display, Window window, Atom property, Atom type,
                               int format) {
    std::vector<Item> items;
    if (property == 0)
        return items;
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, 4096, False, type,
                                          &actualType, &actualFormat, &count, &remaining, &data);
    if (status == Success && data != nullptr && actualType == type && actualFormat == format) {
        // Xlib hands 32-bit items out as longs.
        const auto* first = reinterpret_cast<const Item*>(data);
        items.assign(first, first + count);
    }
    if (data != nullptr)
        XFree(data);
    return items;
}

bool windowExists(Display* display, Window window, bool* viewable = nullptr) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0)
        return false;
    if (viewable != nullptr)
        *viewable = attributes.map_state == IsViewable;
    return true;
}

// The root's children and the window manager's client list: docks are seldom framed, but a
// window manager that frames them still lists them.
std::vector<Window> topLevelWindows(Display* display) {
    const Window root = DefaultRootWindow(display);
    std::vector<Window> windows;
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) != 0 &&
        children != nullptr) {
        windows.assign(children, children + count);
    }
    if (children != nullptr)
        XFree(children);
    const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", True);
    for (const unsigned long w :
         readProperty<unsigned long>(display, root, clientList, XA_WINDOW, 32))
        windows.push_back(w);
    std::sort(windows.begin(), windows.end());
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    return windows;
}

bool isDock(Display* display, Window window, Atom windowType, Atom dock) {
    const auto types = readProperty<unsigned long>(display, window, windowType, XA_ATOM, 32);
    return std::find(types.begin(), types.end(), dock) != types.end();
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == ',')
            parts.emplace_back();
        else if (c != ' ')
            parts.back() += c;
    }
    return parts;
}

struct GroupLayout {
    std::string layout;
    std::string variant;
};

// The configured groups from the root's _XKB_RULES_NAMES: rules, model, layouts, variants,
// options, each NUL-terminated; layouts and variants are comma lists, one entry per group.
std::vector<GroupLayout> configuredGroups(Display* display) {
    const Atom rulesNames = XInternAtom(display, "_XKB_RULES_NAMES", True);
    const auto raw =
        readProperty<char>(display, DefaultRootWindow(display), rulesNames, XA_STRING, 8);
    std::vector<std::string> fields(1);
    for (const char c : raw) {
        if (c == '\0')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    fields.resize(5);
    const auto layouts = splitList(fields[2]);
    const auto variants = splitList(fields[3]);
    std::vector<GroupLayout> groups;
    for (std::size_t i = 0; i < layouts.size() && i < std::size_t{XkbNumKbdGroups}; ++i) {
        GroupLayout group{layouts[i], i < variants.size() ? variants[i] : std::string()};
        // Some tools write "us(intl)" into the layout list itself.
        if (const auto paren = group.layout.find('('); paren != std::string::npos) {
            if (group.variant.empty())
                group.variant = group.layout.substr(paren + 1, group.layout.find(')') - paren - 1);
            group.layout.erase(paren);
        }
        groups.push_back(group);
    }
    if (groups.size() == 1 && groups.front().layout.empty())
        groups.clear();
    return groups;
}

// The group to lock for a Windows layout id, or -1. A plain layout beats a variant of it
// (dvorak, intl): the subject expects the keyboard the key caps show.
int groupFor(const std::vector<GroupLayout>& groups, const std::string& layoutId) {
    std::vector<std::string> wanted;
    if (layoutId == "00000409")
        wanted = {"us", "en_US", "en"};
    else if (layoutId == "00000419")
        wanted = {"ru"};
    for (const auto& name : wanted) {
        for (const bool plainOnly : {true, false}) {
            for (std::size_t i = 0; i < groups.size(); ++i) {
                if (groups[i].layout == name && (!plainOnly || groups[i].variant.empty()))
                    return static_cast<int>(i);
            }
        }
    }
    return -1;
}

constexpr char XkbRulesRoot[] = "/usr/share/X11/xkb/rules";

// The layout added for a Windows layout id the keyboard does not have.
std::string layoutNameFor(const std::string& layoutId) {
    if (layoutId == "00000409")
        return "us";
    if (layoutId == "00000419")
        return "ru";
    return {};
}

// The rules file a name from the root window stands for. Only a plain name in the system's XKB
// folder: the property is anyone's to write, and must not lead to another file.
std::optional<std::string> rulesPath(const std::string& rules) {
    const std::string name = rules.empty() ? "evdev" : rules;
    if (!std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-';
        })) {
        return std::nullopt;
    }
    return std::string(XkbRulesRoot) + "/" + name;
}

std::string text(const char* value) {
    return value != nullptr ? std::string(value) : std::string();
}

// What _XKB_RULES_NAMES says the keyboard is built from.
std::optional<KeyboardNames> currentNames(Display* display) {
    char* rulesFile = nullptr;
    XkbRF_VarDefsRec defs{};
    if (!XkbRF_GetNamesProp(display, &rulesFile, &defs))
        return std::nullopt;
    KeyboardNames names{text(rulesFile), text(defs.model), text(defs.layout), text(defs.variant),
                        text(defs.options)};
    std::free(rulesFile);
    std::free(defs.model);
    std::free(defs.layout);
    std::free(defs.variant);
    std::free(defs.options);
    return names;
}

// Builds the keyboard from these names, as setxkbmap does, and records them on the root.
[[nodiscard]] bool loadKeyboard(Display* display, const KeyboardNames& names) {
    const auto path = rulesPath(names.rules);
    if (!path)
        return false;
    XkbRF_RulesPtr rules =
        XkbRF_Load(const_cast<char*>(path->c_str()), const_cast<char*>("C"), True, True);
    if (rules == nullptr)
        return false;
    std::string model = names.model;
    std::string layout = names.layout;
    std::string variant = names.variant;
    std::string options = names.options;
    auto field = [](std::string& value) { return value.empty() ? nullptr : value.data(); };
    XkbRF_VarDefsRec defs{};
    defs.model = field(model);
    defs.layout = field(layout);
    defs.variant = field(variant);
    defs.options = field(options);
    XkbComponentNamesRec components{};
    const bool resolved = XkbRF_GetComponents(rules, &defs, &components);
    XkbDescPtr keyboard = nullptr;
    if (resolved) {
        keyboard =
            XkbGetKeyboardByName(display, XkbUseCoreKbd, &components, XkbGBN_AllComponentsMask,
                                 XkbGBN_AllComponentsMask & ~XkbGBN_GeometryMask, True);
    }
    for (char* part : {components.keymap, components.keycodes, components.types, components.compat,
                       components.symbols, components.geometry})
        std::free(part);
    XkbRF_Free(rules, True);
    if (keyboard == nullptr)
        return false;
    XkbFreeKeyboard(keyboard, XkbAllComponentsMask, True);
    std::string rulesName = names.rules.empty() ? std::string("evdev") : names.rules;
    XkbRF_SetNamesProp(display, rulesName.data(), &defs);
    XSync(display, False);
    return true;
}

// A comma list of `entries` entries, padded or cut, with one more at the end: the variants stay
// with their layouts.
std::string appended(const std::string& list, std::size_t entries, const std::string& entry) {
    std::vector<std::string> parts = splitList(list);
    parts.resize(entries);
    parts.push_back(entry);
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i)
        joined += (i == 0 ? "" : ",") + parts[i];
    return joined;
}

} // namespace

X11DesktopServices::Session X11DesktopServices::sessionOf(const std::string& sessionType,
                                                          const std::string& waylandDisplay) {
    if (sessionType == "wayland")
        return Session::Wayland;
    // A session manager that names no type, with a compositor to talk to.
    if (sessionType.empty() && !waylandDisplay.empty())
        return Session::Wayland;
    return Session::X11;
}

X11DesktopServices::Session X11DesktopServices::currentSession() {
    return sessionOf(qEnvironmentVariable("XDG_SESSION_TYPE").toStdString(),
                     qEnvironmentVariable("WAYLAND_DISPLAY").toStdString());
}

X11DesktopServices::X11DesktopServices(Session session)
    : m_session(session) {}

X11DesktopServices::~X11DesktopServices() {
    restore();
}

void X11DesktopServices::playSoundResource(const std::string& name) {
    if (m_soundsHeld)
        m_heldSounds.push_back(name);
    else
        play(name);
}

void X11DesktopServices::holdSounds() {
    m_soundsHeld = true;
}

void X11DesktopServices::releaseSounds() {
    m_soundsHeld = false;
    const std::vector<std::string> held = std::exchange(m_heldSounds, {});
    for (const std::string& name : held)
        play(name);
}

void X11DesktopServices::play(const std::string& name) {
    const QString path = QStringLiteral(":/sounds/%1.wav").arg(QString::fromStdString(name));
    // Without an output device QSoundEffect would play into nothing; the bell at least tells.
    if (!QFile::exists(path) || QMediaDevices::audioOutputs().isEmpty()) {
        QApplication::beep();
        return;
    }
    auto& effect = m_sounds[name];
    if (!effect) {
        effect = std::make_unique<QSoundEffect>();
        effect->setSource(QUrl(QStringLiteral("qrc") + path));
    }
    effect->play();
}

void X11DesktopServices::activateKeyboardLayout(const std::string& layoutId) {
    Display* display = x11Display();
    if (display == nullptr || m_session == Session::Wayland)
        return;
    int group = groupFor(configuredGroups(display), layoutId);
    if (group < 0 && addLayout(display, layoutNameFor(layoutId)))
        group = groupFor(configuredGroups(display), layoutId);
    if (group < 0)
        return;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return;
    if (!m_originalGroup)
        m_originalGroup = state.locked_group;
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned int>(group));
    XSync(display, False);
}

bool X11DesktopServices::addLayout(Display* display, const std::string& layout) {
    if (layout.empty())
        return false;
    const auto names = currentNames(display);
    const std::size_t groups = configuredGroups(display).size();
    if (!names || groups >= std::size_t{XkbNumKbdGroups})
        return false;
    KeyboardNames added = *names;
    added.layout = appended(names->layout, groups, layout);
    added.variant = appended(names->variant, groups, "");
    if (!m_userKeyboard)
        m_userKeyboard = names;
    if (loadKeyboard(display, added))
        return true;
    if (m_userKeyboard == names)
        m_userKeyboard.reset();
    return false;
}

bool X11DesktopServices::keyboardLayoutActive(const std::string& layoutId) {
    Display* display = x11Display();
    if (display == nullptr)
        return true; // no keyboard of ours to know about
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return false;
    return groupFor(configuredGroups(display), layoutId) == state.locked_group;
}

void X11DesktopServices::appendSystemMenuSeparator(NativeWindow window, int id) {
    m_menus[window].push_back(SystemMenuItem{id, {}, true});
}

void X11DesktopServices::appendSystemMenuItem(NativeWindow window, int id,
                                              const std::string& text) {
    m_menus[window].push_back(SystemMenuItem{id, text, false});
}

std::vector<SystemMenuItem> X11DesktopServices::systemMenuItems(NativeWindow window) const {
    std::vector<SystemMenuItem> items{{CloseCommandId, "Закрыть", false}};
    if (const auto it = m_menus.find(window); it != m_menus.end())
        items.insert(items.end(), it->second.begin(), it->second.end());
    return items;
}

NativeWindow X11DesktopServices::findTaskbar() {
    m_taskbar = 0;
    m_taskbarWindows.clear();
    Display* display = x11Display();
    if (display == nullptr)
        return 0;
    const Atom windowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", True);
    const Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", True);
    std::set<NativeWindow> found;
    if (windowType != 0 && dock != 0) {
        for (const Window w : topLevelWindows(display)) {
            bool viewable = false;
            // A panel that was already hidden is none of ours to show at close.
            if (isDock(display, w, windowType, dock) && windowExists(display, w, &viewable) &&
                viewable) {
                found.insert(w);
            }
        }
    }
    for (const NativeWindow w : m_hiddenWindows) {
        if (windowExists(display, w))
            found.insert(w);
    }
    m_taskbarWindows.assign(found.begin(), found.end());
    if (!m_taskbarWindows.empty())
        m_taskbar = m_taskbarWindows.front();
    return m_taskbar;
}

void X11DesktopServices::showWindow(NativeWindow window, bool show) {
    Display* display = x11Display();
    if (display == nullptr || window == 0)
        return;
    const std::vector<NativeWindow> targets =
        window == m_taskbar ? m_taskbarWindows : std::vector<NativeWindow>{window};
    for (const NativeWindow w : targets) {
        // Mapping a window that has gone would only earn an X error.
        if (!windowExists(display, w)) {
            m_hiddenWindows.erase(w);
            continue;
        }
        if (show) {
            XMapWindow(display, w);
            m_hiddenWindows.erase(w);
        } else {
            XUnmapWindow(display, w);
            m_hiddenWindows.insert(w);
        }
    }
    XSync(display, False);
}

int X11DesktopServices::showCursor(bool show) {
    m_cursorCounter += show ? 1 : -1;
    applyCursor();
    return m_cursorCounter;
}

void X11DesktopServices::applyCursor() {
    if (qGuiApp == nullptr)
        return;
    const bool hidden = m_cursorCounter < 0;
    if (hidden && !m_cursorOverridden) {
        QGuiApplication::setOverrideCursor(Qt::BlankCursor);
        m_cursorOverridden = true;
    } else if (!hidden && m_cursorOverridden) {
        QGuiApplication::restoreOverrideCursor();
        m_cursorOverridden = false;
    }
}

void X11DesktopServices::restore() {
    if (m_cursorCounter < 0) {
        m_cursorCounter = 0;
        applyCursor();
    }
    Display* display = x11Display();
    if (display == nullptr)
        return;
    for (const NativeWindow w : m_hiddenWindows) {
        if (windowExists(display, w))
            XMapWindow(display, w);
    }
    m_hiddenWindows.clear();
    // The user's own keyboard first: the groups it had keep their numbers, so the group found
    // at the first switch is still the one to lock.
    if (m_userKeyboard) {
        // Nothing else is left to try at close: the added group then stays until the keyboard
        // is set again.
        static_cast<void>(loadKeyboard(display, *m_userKeyboard));
        m_userKeyboard.reset();
    }
    if (m_originalGroup) {
        XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned int>(*m_originalGroup));
        m_originalGroup.reset();
    }
    XSync(display, False);
}

} // namespace vzp
