#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/json/JsonRecord.h"

// Records of the application-information and version answers.
namespace ravix {

// The current release.
struct AppVersionModel
{
    std::optional<std::string> platform{};
    std::optional<std::string> fileName{};
    std::optional<std::string> version{};  // dotted, like the application's short version string
    std::optional<std::string> filePath{}; // the update feed's address

    static constexpr std::string_view recordName = "AppVersionModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("platform", "platform", &AppVersionModel::platform),
                json::field("fileName", "fileName", &AppVersionModel::fileName),
                json::field("version", "version", &AppVersionModel::version),
                json::field("filePath", "filePath", &AppVersionModel::filePath),
        };
    }
};

// The terms entries.
struct AppInfoModel
{
    std::optional<std::string> termsOfUse{};
    std::optional<std::string> privacyPolicy{};

    static constexpr std::string_view recordName = "AppInfoModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("termsOfUse", "tos", &AppInfoModel::termsOfUse),
                json::field("privacyPolicy", "pp", &AppInfoModel::privacyPolicy),
        };
    }
};

} // namespace ravix
