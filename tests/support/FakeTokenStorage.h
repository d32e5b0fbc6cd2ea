#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api_client/TokenStorage.h"

namespace ravix::test {

// A refresh-token store in memory that records every call.
class FakeTokenStorage final : public TokenStorage
{
public:
    std::optional<std::string> stored;
    std::vector<std::optional<std::string>> saves; // every saveToken() argument, in order
    int reads = 0;

    void saveToken(std::optional<std::string> token) override
    {
        saves.push_back(token);
        stored = std::move(token);
    }

    std::optional<std::string> readToken() override
    {
        ++reads;
        return stored;
    }
};

} // namespace ravix::test
