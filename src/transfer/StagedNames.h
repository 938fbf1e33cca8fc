#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace tav {

// The temporary names of a staged download: "~TV", five hexadecimal digits, ".TMP" ("~TV0A3F1.TMP").
// Twelve characters in the 8.3 form, so that a terminal with the shortest name limit takes them; upper
// case, so that a terminal that folds case keeps them as they are; ".TMP", which no terminal loads as a
// project or INI file; and a form that no project name of ours is given, so that a later download can
// tell a cut download's leftovers from the terminal's own files.
bool isStagedName(const QString& name);

// Hands out temporary names that are none of `taken` (compared without regard to case), starting at
// a random place so that two cut downloads do not pick the same names.
class StagedNames {
public:
    explicit StagedNames(const QStringList& taken);
    // Also keeps clear of these (a directory listed later).
    void take(const QStringList& names);
    // A fresh name; empty once all 2^20 are taken.
    QString next();

private:
    QSet<QString> m_taken; // upper-cased
    std::uint32_t m_next = 0;
    std::uint32_t m_given = 0;
};

} // namespace tav
