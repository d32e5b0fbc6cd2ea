#pragma once

#include <stdexcept>
#include <string>

namespace ravix::platform {

// A failed keychain operation. The message names the operation and the item, never its value.
class KeychainError : public std::runtime_error
{
public:
    enum class Kind {
        ItemNotFound,  // delete of an item that does not exist
        DuplicateItem, // add of an item that exists already
        InvalidData,   // bytes that are not a DER certificate
        Unavailable,   // no secret service (no session bus, no keyring daemon, locked, timed out)
        AccessDenied,  // the secret service refused access
        Failed,        // anything else the secret service reported
    };

    // The conventional numeric keychain status of each kind, for log texts that print a status.
    static constexpr int kStatusItemNotFound = -25300;
    static constexpr int kStatusDuplicateItem = -25299;
    static constexpr int kStatusInvalidData = -50;
    static constexpr int kStatusUnavailable = -25291;
    static constexpr int kStatusAccessDenied = -25293;
    static constexpr int kStatusFailed = -26276;

    KeychainError(Kind kind, const std::string& message)
        : std::runtime_error(message)
        , m_kind(kind)
    {
    }

    Kind kind() const { return m_kind; }

    int status() const
    {
        switch (m_kind) {
        case Kind::ItemNotFound:
            return kStatusItemNotFound;
        case Kind::DuplicateItem:
            return kStatusDuplicateItem;
        case Kind::InvalidData:
            return kStatusInvalidData;
        case Kind::Unavailable:
            return kStatusUnavailable;
        case Kind::AccessDenied:
            return kStatusAccessDenied;
        case Kind::Failed:
            return kStatusFailed;
        }
        return kStatusFailed;
    }

private:
    Kind m_kind;
};

} // namespace ravix::platform
