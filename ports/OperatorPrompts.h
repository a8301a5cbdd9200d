// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <optional>

namespace vzp {

// What the window asks of the operator when results cannot be saved; dialogs in the program,
// a recorder in tests.
class OperatorPrompts {
public:
    virtual ~OperatorPrompts() = default;
    virtual void warn(const QString& message) = 0;
    // Offers to save the session's files in another folder; the chosen folder, or nothing
    // when declined.
    virtual std::optional<QString> askOtherFolder(const QString& message) = 0;
};

} // namespace vzp
