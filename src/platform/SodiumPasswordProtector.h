#pragma once

#include "platform/PasswordProtector.h"

#include <QString>

namespace tav {

// The per-user key file, "key" in defaultConfigFolder().
QString defaultKeyPath();

// Protects passwords with libsodium's secretbox under a random key of the user's own.
//
// - The key is 32 random bytes in a key file that only its owner may read (mode 0600). protect()
//   creates it when there is none; recover() never does.
// - The protected form is "sbx1:" followed by the base64 of the 24-byte nonce and the ciphertext.
//   Any other text is a password in the clear (so a clear-text password that starts with "sbx1:"
//   would be taken as protected and could not be recovered).
// - When the key file cannot be read or created, or is damaged, nothing can be protected or
//   recovered: protect() returns an empty string (never the password itself), recover() nullopt,
//   and problem() tells what is wrong. A damaged key file is left as it is, since replacing it
//   would lose the passwords that it still protects once it is repaired.
class SodiumPasswordProtector final : public PasswordProtector {
public:
    explicit SodiumPasswordProtector(const QString& keyPath);

    QString protect(const QString& password) override;
    bool isProtected(const QString& stored) const override;
    std::optional<QString> recover(const QString& stored) override;

    // What is wrong with the key, as a sentence for the report; empty while it is usable.
    QString problem() const { return m_problem; }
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
