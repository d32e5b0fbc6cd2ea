#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json/JsonRecord.h"

// The envelopes in which the backend wraps its answers, the header/body pair every request delivers, and the
// decode step that turns a raw answer into that pair. All records follow the rules of
// platform/json/JsonRecord.h.
namespace ravix {

// The raw answer handed to the decode step: the header fields as compact JSON text of one object (name in
// lower case -> value text; the pipeline reads names case-insensitively) and the body bytes exactly as
// received, possibly none.
struct HeaderBodyDataModel
{
    QByteArray header{};
    QByteArray body{};

    static constexpr std::string_view recordName = "HeaderBodyDataModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("header", "header", &HeaderBodyDataModel::header),
                json::field("body", "body", &HeaderBodyDataModel::body)};
    }
};

// What every request delivers: the decoded header record (always present when the decode step built the
// pair) and the decoded body record (absent when the body did not decode).
template <class H, class B>
struct HeaderBodyModel
{
    std::optional<H> header{};
    std::optional<B> body{};

    static constexpr std::string_view recordName = "HeaderBodyModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("header", "header", &HeaderBodyModel::header),
                json::field("body", "body", &HeaderBodyModel::body)};
    }
};

// One payload and the backend's status flag, passed on as sent.
template <class T>
struct BodyModel
{
    bool status = false;
    std::optional<T> data{};

    static constexpr std::string_view recordName = "BodyModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("status", "status", &BodyModel::status),
                json::field("data", "data", &BodyModel::data)};
    }
};

// A list; one element that does not decode fails the whole envelope.
template <class T>
struct ListBodyModel
{
    bool status = false;
    std::optional<std::vector<T>> data{};

    static constexpr std::string_view recordName = "ListBodyModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("status", "status", &ListBodyModel::status),
                json::field("data", "data", &ListBodyModel::data)};
    }
};

// The counts of a paged list.
struct PaginationModel
{
    std::int64_t totalElements = 0;
    std::int64_t totalPages = 0;

    static constexpr std::string_view recordName = "PaginationModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("totalElements", "totalElements", &PaginationModel::totalElements),
                json::field("totalPages", "totalPages", &PaginationModel::totalPages)};
    }

    friend bool operator==(const PaginationModel&, const PaginationModel&) = default;
};

// One page of a longer list; "pagination" is a sibling of "data", not inside it.
template <class T>
struct PageBodyModel
{
    bool status = false;
    std::optional<std::vector<T>> data{};
    std::optional<PaginationModel> pagination{};

    static constexpr std::string_view recordName = "PageBodyModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("status", "status", &PageBodyModel::status),
                json::field("data", "data", &PageBodyModel::data),
                json::field("pagination", "pagination", &PageBodyModel::pagination)};
    }
};

// An answer body that is nothing but the status flag (not a payload inside BodyModel).
struct StatusModel
{
    bool status = false;

    static constexpr std::string_view recordName = "StatusModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("status", "status", &StatusModel::status)};
    }
};

// Reads from any well-formed JSON document (object, array, string, number, Boolean or null) and looks at
// nothing; only a body that is not JSON at all fails. Written as the empty object.
struct EmptyModel
{
    static constexpr std::string_view recordName = "EmptyModel";
    static constexpr auto fields() { return std::tuple<>{}; }
    static EmptyModel fromJson(const json::Json& /*value*/) { return {}; }
};

// The payload of answers that report only an outcome.
struct CodeMessageModel
{
    std::optional<std::string> code{};
    std::optional<std::string> message{};

    static constexpr std::string_view recordName = "CodeMessageModel";
    static constexpr auto fields()
    {
        return std::tuple{json::field("code", "code", &CodeMessageModel::code),
                json::field("message", "message", &CodeMessageModel::message)};
    }

    friend bool operator==(const CodeMessageModel&, const CodeMessageModel&) = default;
};

// The decode step: reads the header text as H and the body as B. A header that does not decode fails the step
// (json::DecodeError; the pipeline turns it into NetworkError::decodeError); a body that does not decode, a
// body of zero bytes included, gives an absent body and no error, and its DecodeError (where and which rule,
// never a value) goes to `bodyFailure` when given. Logs nothing: the pipeline writes the "Header: " and
// "Body: " entries with json::describe().
template <class H, class B>
HeaderBodyModel<H, B> decodeHeaderBody(const HeaderBodyDataModel& raw,
        std::optional<json::DecodeError>* bodyFailure = nullptr)
{
    HeaderBodyModel<H, B> pair;
    pair.header =
            json::decodeText<H>(std::string_view(raw.header.constData(), std::size_t(raw.header.size())));
    try {
        pair.body = json::decodeText<B>(std::string_view(raw.body.constData(), std::size_t(raw.body.size())));
    } catch (const json::DecodeError& error) {
        if (bodyFailure)
            *bodyFailure = error; // the body stays absent: not a failure of the step
    }
    return pair;
}

} // namespace ravix
