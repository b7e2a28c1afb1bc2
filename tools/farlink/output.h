// How farlink shows a reply: readable text by default, one JSON object with
// --json. The texts of device status and device information are split into
// labelled fields and tables; the API version is shown as its number; any
// other reply data is shown as it came.
#pragma once

#include <cstdint>
#include <string>

#include "remote/frame.h"

namespace farlink_tool {

// The readable form of `r`, the reply to command `code`, ending in "\n".
std::string format_text(uint32_t code, const velkor::farlink::reply& r);

// The JSON form of `r` on one line, ending in "\n".
std::string format_json(uint32_t code, const std::string& name, const velkor::farlink::reply& r);

// JSON string literal of arbitrary bytes (bytes outside printable ASCII as
// \u00XX escapes), with the quotes.
std::string json_string(std::string_view bytes);

}  // namespace farlink_tool
