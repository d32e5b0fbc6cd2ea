/*
 * Holds the data of a notice list and of a single opened notice. Each record pairs its members
 * with a static fields() table that ties a member name, a JSON key and a member pointer together,
 * so adding a member also means adding a table entry. The detail record embeds the attachment
 * record and the short neighbour record by value, while the list record stands alone. The
 * backend's values are optional, which keeps an absent value apart from empty text or 0.
 */
#pragma once

#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/json/JsonRecord.h"

// Records of the notice answers.
namespace ravix {

// One notice in a list. `id` is new whenever a record is created or decoded; never read or written.
struct AnnouncementModel
{
    // Neither constructor names id, so this initializer runs for both. A copy keeps the id of its
    // source, while decoding the same notice twice gives two different ids; compare `no` to
    // recognise the same notice.
    QUuid id = QUuid::createUuid();
    std::optional<std::int64_t> no{};
    std::optional<std::string> title{};
    std::optional<std::string> adminID{};
    std::optional<std::int64_t> views{};
    std::optional<std::string> registDate{};

    // Has to be declared, because the constructor below suppresses the implicit one and an empty
    // record could then not be created.
    AnnouncementModel() = default;
    AnnouncementModel(std::optional<std::int64_t> no, std::optional<std::string> title,
            std::optional<std::string> adminID, std::optional<std::int64_t> views,
            std::optional<std::string> registDate)
        : no(no)
        , title(std::move(title))
        , adminID(std::move(adminID))
        , views(views)
        , registDate(std::move(registDate))
    {
    }

    static constexpr std::string_view recordName = "AnnouncementModel";
    static constexpr auto fields()
    {
        // Two keys differ from their member names: "regAdmId" fills adminID and "regDate" fills
        // registDate. Renaming a member leaves the JSON unchanged as long as the second argument
        // stays.
        return std::tuple{
                json::field("id", "id", &AnnouncementModel::id).localOnly(),
                json::field("no", "no", &AnnouncementModel::no),
                json::field("title", "title", &AnnouncementModel::title),
                json::field("adminID", "regAdmId", &AnnouncementModel::adminID),
                json::field("views", "views", &AnnouncementModel::views),
                json::field("registDate", "regDate", &AnnouncementModel::registDate),
        };
    }
};

// A neighbouring notice inside the detail.
struct AnnouncementSimpleModel
{
    std::optional<std::string> title{};
    std::optional<std::string> registDate{};
    std::optional<std::int64_t> views{};
    // `no` comes last here but first after the id in AnnouncementModel, so positional
    // initialisation does not carry over between the two.
    std::optional<std::int64_t> no{};

    static constexpr std::string_view recordName = "AnnouncementSimpleModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("title", "title", &AnnouncementSimpleModel::title),
                json::field("registDate", "regDate", &AnnouncementSimpleModel::registDate),
                json::field("views", "views", &AnnouncementSimpleModel::views),
                json::field("no", "no", &AnnouncementSimpleModel::no),
        };
    }
};

// An attachment of a notice. `id` is new whenever a record is decoded, may be reassigned; never read or
// written.
struct FileInfoModel
{
    // First member of an aggregate: in positional initialisation the first value goes to id, not
    // to fileName.
    QUuid id = QUuid::createUuid();
    std::optional<std::string> fileName{};
    std::optional<std::int64_t> fileSize{};
    std::optional<std::string> url{};

    static constexpr std::string_view recordName = "FileInfoModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("id", "id", &FileInfoModel::id).localOnly(),
                json::field("fileName", "fileName", &FileInfoModel::fileName),
                json::field("fileSize", "fileSize", &FileInfoModel::fileSize),
                json::field("url", "url", &FileInfoModel::url),
        };
    }
};

// One notice in full; its content is HTML from the backend.
struct AnnouncementDetailModel
{
    // The detail has no `no` of its own, unlike its neighbours; a caller that needs the number
    // must keep the one it asked with.
    std::optional<std::string> title{};
    std::optional<std::string> adminID{};
    std::optional<std::string> registDate{};
    std::optional<std::string> content{};
    std::optional<std::int64_t> views{};
    // No value and an empty vector are different states, so test the optional before iterating.
    std::optional<std::vector<FileInfoModel>> fileInfos{};
    // The short type keeps the nesting one level deep. A record cannot hold an optional of its own
    // type by value, since that type is still incomplete here.
    std::optional<AnnouncementSimpleModel> preNotiData{};
    std::optional<AnnouncementSimpleModel> nextNotiData{};

    static constexpr std::string_view recordName = "AnnouncementDetailModel";
    static constexpr auto fields()
    {
        return std::tuple{
                json::field("title", "title", &AnnouncementDetailModel::title),
                json::field("adminID", "regAdmId", &AnnouncementDetailModel::adminID),
                json::field("registDate", "regDate", &AnnouncementDetailModel::registDate),
                json::field("content", "content", &AnnouncementDetailModel::content),
                json::field("views", "views", &AnnouncementDetailModel::views),
                json::field("fileInfos", "fileInfos", &AnnouncementDetailModel::fileInfos),
                json::field("preNotiData", "preNotiData", &AnnouncementDetailModel::preNotiData),
                json::field("nextNotiData", "nextNotiData", &AnnouncementDetailModel::nextNotiData),
        };
    }
};

} // namespace ravix
