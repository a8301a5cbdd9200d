// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/DesktopServices.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vzp::test {

// Logs every call, in order, as readable text; tests compare whole sequences.
class RecordingDesktopServices final : public DesktopServices {
public:
    static constexpr NativeWindow Taskbar = 0x7a5b;

    void playSoundResource(const std::string& name) override {
        calls.push_back("playSoundResource(" + name + ")");
    }
    void activateKeyboardLayout(const std::string& layoutId) override {
        calls.push_back("activateKeyboardLayout(" + layoutId + ")");
    }
    bool keyboardLayoutActive(const std::string& layoutId) override {
        return missingLayouts.count(layoutId) == 0;
    }
    void appendSystemMenuSeparator(NativeWindow window, int id) override {
        calls.push_back("appendSystemMenuSeparator(" + std::to_string(id) + ")");
        m_menus[window].push_back({id, {}, true});
    }
    void appendSystemMenuItem(NativeWindow window, int id, const std::string& text) override {
        calls.push_back("appendSystemMenuItem(" + std::to_string(id) + "," + text + ")");
        m_menus[window].push_back({id, text, false});
    }
    std::vector<SystemMenuItem> systemMenuItems(NativeWindow window) const override {
        std::vector<SystemMenuItem> items{{CloseCommandId, "Закрыть", false}};
        if (const auto it = m_menus.find(window); it != m_menus.end())
            items.insert(items.end(), it->second.begin(), it->second.end());
        return items;
    }
    NativeWindow findTaskbar() override {
        calls.push_back("findTaskbar");
        return taskbar;
    }
    void showWindow(NativeWindow window, bool show) override {
        calls.push_back(std::string("showWindow(") +
                        (window == Taskbar ? "taskbar" : std::to_string(window)) + "," +
                        (show ? "true" : "false") + ")");
    }
    int showCursor(bool show) override {
        calls.push_back(std::string("showCursor(") + (show ? "true" : "false") + ")");
        cursorCounter += show ? 1 : -1;
        return cursorCounter;
    }
    bool hidesPanels() const override { return panelsHidable; }
    bool holdsKeyboardLayout() const override { return layoutsHeld; }

    std::vector<std::string> calls;
    NativeWindow taskbar = Taskbar; // 0: no taskbar on this desktop
    int cursorCounter = 0;
    std::set<std::string> missingLayouts; // layouts the keyboard cannot be switched to
    bool panelsHidable = true;            // false: a desktop whose panels stay (Wayland)
    bool layoutsHeld = true;              // false: a compositor that resets the layout

private:
    std::map<NativeWindow, std::vector<SystemMenuItem>> m_menus;
};

} // namespace vzp::test
