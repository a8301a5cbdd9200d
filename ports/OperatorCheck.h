// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace vzp {

// Decides whether a user name and password typed on the entry panel sign the operator in.
class OperatorCheck {
public:
    virtual ~OperatorCheck() = default;
    virtual bool accepts(const std::string& user, const std::string& password) const = 0;
};

} // namespace vzp
