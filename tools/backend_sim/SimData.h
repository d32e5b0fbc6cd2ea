#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ravix::tools {

// The member the simulator knows. Login takes `id` and `password`.
struct SimMember
{
    std::string id;
    std::string password;
    std::string name;
    std::string email;
    std::string phone;
    std::string memberType; // answered in "Member-Type": "main" or "sub"
    std::int64_t point = 0;
    std::int64_t ipTicket = 0;
};

// One service of the member, in the backend's terms.
struct SimService
{
    std::int64_t no = 0;
    std::string subID;
    std::string serviceType; // "static" or "dynamic"
    std::string publicIP;
    std::string endDate;
    std::string payType;
    std::string connectType;
    std::string serviceEndedYn; // "Y" or "N"
    std::string registDate;
    bool hasUnpaidOrder = false;
};

struct SimFile
{
    std::string fileName;
    std::int64_t fileSize = 0;
    std::string url;
};

struct SimNotice
{
    std::int64_t no = 0;
    std::string title;
    std::string adminID;
    std::string registDate; // "YYYY-MM-DD HH:MM:SS"
    std::string content;    // HTML
    std::int64_t views = 0;
    std::vector<SimFile> files;
};

// The credentials of one connection kind, as the connect route answers them. An absent field is
// left out of the answer; `status` is the envelope's flag.
struct ConnectInfo
{
    std::optional<std::string> publicIP;       // "pip"
    std::optional<std::string> serverIP;       // "sip"
    std::optional<std::string> accessID;       // "aid"
    std::optional<std::string> accessPassword; // "apw"
    std::optional<std::string> cert;           // "cert": OpenVPN profile text or IKEv2 server certificate PEM
    bool status = true;
};

struct SimProduct
{
    std::int64_t code = 0;
    std::int64_t count = 0;
    double price = 0;
    double discount = 0;
    std::string serviceType;
    std::string payType;
};

struct SimPayment
{
    std::string orderID;
    std::string status;
    std::string method;
    std::string serviceType;
    double amount = 0;
    double productPrice = 0;
    std::string currency;
    std::string registDate;
    std::string receipt;
    std::int64_t quantity = 0;
};

// The data set behind the default answers. defaults() gives one member "demo" with a static, a
// dynamic and an ended service, three notices, three products and two payments.
struct SimData
{
    SimMember member;
    std::vector<SimService> services;
    std::vector<SimNotice> notices;
    std::map<std::string, ConnectInfo> connectInfo; // by connection kind: "ovpn", "ikev2"
    std::string appVersion;                         // the version every platform is offered
    std::string appFileName;
    std::string updateFeedUrl; // empty: "<baseUrl>/downloads/update-feed.json"
    std::string updateFeed;    // the JSON served at /downloads/update-feed.json
    std::string termsOfUse;
    std::string privacyPolicy;
    std::vector<SimProduct> products;
    std::vector<SimPayment> payments;

    // `caPem` is put into the default OpenVPN profile and IKEv2 server certificate, so that their
    // texts are well-formed; it may be empty.
    static SimData defaults(const std::string& caPem = {});
};

} // namespace ravix::tools
