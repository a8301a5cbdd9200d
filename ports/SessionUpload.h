// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace vzp {

// Where ended sessions are pooled besides the results folder. Every call returns at once: the
// sending is done in the background, never while the subject waits for a screen.
class SessionUpload {
public:
    virtual ~SessionUpload() = default;
    // A session has begun under this protocol file: from now on it waits to be sent, so that
    // not even a kill loses it.
    virtual void sessionBegun(const QString& protocolFilePath) = 0;
    // Its files are written: what waits is sent now.
    virtual void sessionEnded(const QString& protocolFilePath) = 0;
    // How many ended sessions wait and why, for the operator; empty when none does. With
    // `settle` a send under way is waited for first, as long as its own limit allows.
    virtual QString waitingText(bool settle) = 0;
};

} // namespace vzp
