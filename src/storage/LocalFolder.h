#pragma once

#include <QString>

#include <cstdint>

namespace tav {

namespace folder {
constexpr std::uint32_t Created = 0;
constexpr std::uint32_t PathNotFound = 3; // the parent folder is missing
constexpr std::uint32_t AccessDenied = 5;
constexpr std::uint32_t GeneralFailure = 31;
constexpr std::uint32_t AlreadyExists = 58; // a folder already stands there: no failure for callers
constexpr std::uint32_t FileExists = 80;    // a file (or another non-folder) stands there
constexpr std::uint32_t InvalidName = 123;
} // namespace folder

// Creates the last level of `path` only, never its parents. Returns folder::Created, or
// folder::AlreadyExists when a folder (or a link to one) is already there, or a failure code.
std::uint32_t createFolder(const QString& path);

} // namespace tav
