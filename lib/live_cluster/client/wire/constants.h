// Fixed texts and limits of the cluster client's wire layer, shared by the
// message codec, the node socket and the raw-info mode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/utils/constants.h"  // ZVINFO_RESPONSE_OK

namespace zv {

// The detail used when a reason cannot be found in a reply.
inline constexpr std::string_view GENERIC_ERROR_MSG = "Unknown error occurred";

// Seconds every network step of a socket may take unless told otherwise.
inline constexpr double DEFAULT_SOCKET_TIMEOUT = 5.0;

// A reply larger than this is treated as a broken frame, not buffered.
inline constexpr uint64_t MAX_REPLY_SIZE = uint64_t{1} << 30;

// Header sizes of the two message kinds.
inline constexpr size_t PROTO_HEADER_SIZE = 8;
inline constexpr size_t ADMIN_HEADER_SIZE = 16;
inline constexpr size_t FIELD_HEADER_SIZE = 5;

inline constexpr uint8_t INFO_MSG_VERSION = 2;
inline constexpr uint8_t INFO_MSG_TYPE = 1;
inline constexpr uint8_t ADMIN_MSG_VERSION = 0;
inline constexpr uint8_t ADMIN_MSG_TYPE = 2;

// The fixed bcrypt salt every password is hashed with (the server compares
// hashes, so it must be the same for every client).
inline constexpr std::string_view BCRYPT_SALT = "$2a$10$Qm3Rt5Vx8Zb1Nd4Kp6Ls2e";

// Names of the usage values of a user's read-info and write-info, in wire order.
inline constexpr std::array<std::string_view, 4> READ_WRITE_INFO_VALUES = {
    "quota", "single-record-tps", "scan-query-rps-limited", "scan-query-limitless"};

}  // namespace zv
