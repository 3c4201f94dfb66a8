// Whether this build runs under the address sanitizer: g++ and clang tell it
// in different ways. ZV_ADDRESS_SANITIZED is defined to 1 when it does.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZV_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_ADDRESS_SANITIZED 1
#endif
#endif
