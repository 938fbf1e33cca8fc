#pragma once

#include "storage/PasswordProtector.h"

#include <QString>

namespace tav {

// The per-user key file, "key" in defaultConfigFolder().
QString defaultKeyPath();

// Protects passwords with libsodium's secretbox under a random key of the user's own.
//
// - The key is 32 random bytes in a key file that only its owner may read (mode 0600). protect()
//   creates it when there is none; recover() never does. A key file that is a symbolic link,
//   belongs to another user or gives any rights to others is not used: a key that others can read
//   or have planted protects nothing.
// - The protected form is "sbx1:" followed by the base64 of the 24-byte nonce and the ciphertext.
//   Any other text is a password in the clear (so a clear-text password that starts with "sbx1:"
//   would be taken as protected and could not be recovered).
// - When the key file cannot be read or created, is refused or damaged, nothing can be protected
//   or recovered: protect() and recover() give nullopt, and problem() tells what is wrong (from
//   the construction on, for a key file that is there). The key file is never replaced, since
//   that would lose the passwords that it still protects once it is repaired.
// - Every valid Unicode text is kept exactly (as UTF-8); a text with a lone UTF-16 surrogate,
//   which UTF-8 cannot hold, is not protected.
class SodiumPasswordProtector final : public PasswordProtector {
public:
    explicit SodiumPasswordProtector(const QString& keyPath);

    std::optional<QString> protect(const QString& password) override;
    bool isProtected(const QString& stored) const override;
    std::optional<QString> recover(const QString& stored) override;
    QString problem() const override { return m_problem; }
    QString keyPath() const { return m_keyPath; }

    static constexpr const char* kPrefix = "sbx1:";

private:
    struct Key;
    bool loadKey(Key& key, bool createMissing);
    bool createKey();

    QString m_keyPath;
    QString m_problem;
    bool m_ready = false;
};

} // namespace tav
