// Standard-alphabet Base64 (RFC 4648, with padding): the form in which index
// contexts, expressions and user-agent texts travel in info commands.
// Decoding is strict, because its input comes from servers and users alike.
#pragma once

#include <string>
#include <string_view>

#include "lib/utils/errors.h"

namespace zv {

// Text that is not canonical Base64; the message says what is wrong with it.
class Base64Error : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

std::string base64_encode(std::string_view bytes);

// Refuses characters outside the alphabet (blanks and line feeds included),
// a length that is not a multiple of four, padding anywhere but at the end,
// and pad bits that are not zero.
std::string base64_decode(std::string_view text);

}  // namespace zv
