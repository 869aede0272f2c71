#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Milliseconds since the epoch of an RFC 3339 time as Go writes it:
// "2024-03-05T09:01:09.25+01:00", "2024-03-05T08:01:09Z".
std::optional<std::int64_t> rfc3339Ms(std::string_view s);
