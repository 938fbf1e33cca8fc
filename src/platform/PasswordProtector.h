#pragma once

#include <QString>

#include <optional>

namespace tav {

// Turns a password into a form that only the same user can turn back, and back again.
class PasswordProtector {
public:
    virtual ~PasswordProtector() = default;
    virtual QString protect(const QString& password) = 0;
    virtual bool isProtected(const QString& stored) const = 0;
    // nullopt when a protected value cannot be recovered (another user's key, damaged text).
    virtual std::optional<QString> recover(const QString& stored) = 0;
};

} // namespace tav
