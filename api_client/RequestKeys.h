#pragma once

#include <string_view>

// The body and query member names that several request records share.
namespace ravix::requestKey {

inline constexpr std::string_view memberID = "mberId";
inline constexpr std::string_view memberPassword = "mberPw";
inline constexpr std::string_view memberName = "mberNm";
inline constexpr std::string_view email = "email";
inline constexpr std::string_view phone = "phone";
inline constexpr std::string_view contact = "contact"; // the phone or, without one, the e-mail address
inline constexpr std::string_view subID = "subId";
inline constexpr std::string_view deviceID = "deviceId";
inline constexpr std::string_view orderID = "ordId";
inline constexpr std::string_view page = "page";
inline constexpr std::string_view size = "size";
inline constexpr std::string_view sort = "sort";

} // namespace ravix::requestKey
