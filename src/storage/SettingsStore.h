#pragma once

#include <QString>

namespace tav {

// String values by application, section and key. Keys are compared without regard to letter case:
// reading "IdxProgHmi" finds a stored "IdxProgHMI", and writing a key that exists in another case
// replaces that value instead of adding a second key.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual QString getSetting(const QString& application, const QString& section, const QString& key,
                               const QString& defaultValue) const = 0;
    virtual void saveSetting(const QString& application, const QString& section, const QString& key,
                             const QString& value) = 0;
    // Writes what is pending to disk. Empty on success, otherwise a sentence for the user.
    virtual QString flush() = 0;
    // What went wrong while the store was opened (empty when nothing did), for the report.
    virtual QString openProblem() const = 0;
};

} // namespace tav
