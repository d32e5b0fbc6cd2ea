#pragma once

#include <stdexcept>
#include <string>

namespace ravix {

// Why a provider message or answer could not be decoded. The kinds mirror what a strict JSON
// decoder distinguishes; `what()` is the description, for example
// "Invalid number of keys found, expected one.".
class MessageDecodingError : public std::runtime_error
{
public:
    enum class Kind {
        typeMismatch,  // a value of another JSON type than the field needs
        keyNotFound,   // a payload field is missing
        valueNotFound, // a payload field is null
        dataCorrupted, // not JSON at all, or a text that names no case
    };

    MessageDecodingError(Kind kind, const std::string& description)
        : std::runtime_error(description)
        , m_kind(kind)
    {
    }

    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

} // namespace ravix
