#pragma once

#include <QString>

#include <cstdint>

namespace tav {

// What an error number of the FTP layer means to a user, as a short phrase ("login refused (wrong
// login or password?)"); empty for a number without a known meaning.
QString errorMeaning(std::uint32_t error);

// A failure of the local file system in words, with the file it concerns:
// "No space left on device (/home/tech/Line1/a.bin)". Without a path, the text alone.
QString localFailureText(int errnoValue, const QString& path = QString());

} // namespace tav
