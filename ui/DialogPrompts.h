// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/OperatorPrompts.h"

// Puts warnings and the folder question to the operator in modal boxes; declining the question or
// cancelling the folder choice gives nullopt.
class QWidget;

namespace vzp {

class DialogPrompts final : public OperatorPrompts {
public:
    void setParentWindow(QWidget* parent) { m_parent = parent; }
    void warn(const QString& message) override;
    std::optional<QString> askOtherFolder(const QString& message) override;

private:
    QWidget* m_parent = nullptr;
};

} // namespace vzp
