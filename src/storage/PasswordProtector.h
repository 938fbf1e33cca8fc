#pragma once

#include <QString>

#include <optional>

namespace tav {

// Turns a password into a form that only the same user can turn back, and back again.
class PasswordProtector {
public:
    virtual ~PasswordProtector() = default;
    // nullopt when the password cannot be protected (no usable key, a text that is no valid
    // Unicode); never the password itself.
    virtual std::optional<QString> protect(const QString& password) = 0;
    virtual bool isProtected(const QString& stored) const = 0;
    // nullopt when a protected value cannot be recovered (another user's key, damaged text).
    virtual std::optional<QString> recover(const QString& stored) = 0;
    // What is wrong with the key, as a sentence for the report; empty while it is usable.
    virtual QString problem() const = 0;
};

} // namespace tav
