// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <utility>
#include <variant>

namespace vzp {

// Why something failed, for the person at the keyboard: Russian, naming the file or folder and
// the cause.
struct Failure {
    QString text;
};

// What an operation that can fail returns: its value, or the failure's text. Ignoring it is a
// compile error, so no failure goes unreported.
template <class T = void> class [[nodiscard]] Result {
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure)
        : m_state(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<0>(m_state); }
    T& value() & { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    const T* operator->() const { return &value(); }

    // Empty on success.
    QString failure() const { return ok() ? QString() : std::get<1>(m_state).text; }

private:
    std::variant<T, Failure> m_state;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure)
        : m_failed(true)
        , m_failure(std::move(failure.text)) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }

    QString failure() const { return m_failure; }

private:
    bool m_failed = false;
    QString m_failure;
};

// Success of an operation that returns nothing.
inline Result<> success() {
    return {};
}

} // namespace vzp
