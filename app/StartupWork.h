// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <thread>

class QWidget;

namespace vzp {

// Reads the system's font configuration on a thread of its own, so that it is ready when the
// first window lays out its text instead of being read then. Construct before the
// QApplication: the connection to the display is made meanwhile. Does nothing where Qt does
// not use fontconfig. Waits for the thread when it goes.
class FontConfigurationAhead {
public:
    FontConfigurationAhead();
    ~FontConfigurationAhead();
    FontConfigurationAhead(const FontConfigurationAhead&) = delete;
    FontConfigurationAhead& operator=(const FontConfigurationAhead&) = delete;

private:
    std::thread m_reader;
};

// Runs `work` once, from the event loop, after `window` has first been drawn: for what the
// first frame need not wait for. Nobody can have started anything in the window by then.
void afterFirstFrame(QWidget& window, std::function<void()> work);

} // namespace vzp
