#pragma once

#include <optional>
#include <string>

#include "api_client/APIType.h"
#include "platform/json/Json.h"

namespace ravix {

// The body of a request as its route's body rule makes it from the payload's table, and the same body for
// debug logs with its secrets hidden. Holds a reference: the request must outlive it.
class APIRequestBody
{
public:
    explicit APIRequestBody(const APIType& route);

    // The JSON body; nothing for routes without a body. custom sends its members as they are.
    std::optional<json::Json> document() const;

    // The body as compact UTF-8 text.
    std::optional<std::string> text() const;

    // The text with the values of secret fields (passwords, tokens, the identity service's keys) replaced by
    // "<redacted>"; an empty value stays empty. A custom body hides members named like a secret field of a
    // request record.
    std::optional<std::string> loggableText() const;

private:
    // The body; for a log, the fields the records' tables mark secret show "<redacted>".
    std::optional<json::Json> build(bool forLog) const;

    const APIType& m_route;
};

} // namespace ravix
