#pragma once

#include <cstdint>

// Error numbers that the platform layers set; the program shows them in decimal.
namespace tav::err {
constexpr std::uint32_t Success = 0;
constexpr std::uint32_t FileNotFound = 2;
constexpr std::uint32_t AccessDenied = 5;
constexpr std::uint32_t InvalidHandle = 6;
constexpr std::uint32_t NotEnoughMemory = 8; // a listing longer than the program holds
constexpr std::uint32_t InvalidData = 13;    // a received file that its check refused
constexpr std::uint32_t NoMoreFiles = 18;
constexpr std::uint32_t InvalidParameter = 87;
constexpr std::uint32_t BufferOverflow = 111;
constexpr std::uint32_t Timeout = 12002;
constexpr std::uint32_t ExtendedError = 12003; // the server answered with an error text
constexpr std::uint32_t NameNotResolved = 12007;
constexpr std::uint32_t OperationCancelled = 12017;
constexpr std::uint32_t LoginFailure = 12013;    // user name refused
constexpr std::uint32_t PasswordFailure = 12014; // password refused
constexpr std::uint32_t CannotConnect = 12029;
constexpr std::uint32_t ConnectionAborted = 12030;
constexpr std::uint32_t ConnectionReset = 12031;
constexpr std::uint32_t TransferInProgress = 12110; // a call made while another one runs
} // namespace tav::err
