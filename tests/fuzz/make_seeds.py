#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into corpus/<target>/. Run it again after changing a
seed here; inputs that once found a fault are added to corpus/<target>/ by hand (named regress-*)
and are not touched by this script."""

import json
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent


def write(target, name, data):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    (folder / name).write_bytes(data)


def frame(value):
    body = value if isinstance(value, bytes) else json.dumps(value, separators=(",", ":")).encode()
    return struct.pack(">I", len(body)) + body


# --- netd_wire: frames from an app, from a provider, and netd's answers ------------------------------
tunnel_profile = {
    "id": "b4314490-4147-4936-a90e-2cb97b7941a2", "localizedDescription": "RAVIX", "isEnabled": True,
    "isOnDemandEnabled": True, "onDemandRules": [{"action": "connect", "interfaceTypeMatch": 0}],
    "protocolConfiguration": {
        "serverAddress": "vpn.example.com", "username": None, "providerBundleIdentifier": "com.ravix.tunnel",
        "providerConfiguration": {"subID": "SUB-1", "secAutoConnect": 0, "cryptionKey": {"base64": "AAEC"}},
        "disconnectOnSleep": False, "includeAllNetworks": False, "excludeLocalNetworks": True}}
ikev2_profile = {
    "localizedDescription": "RAVIX IKEv2", "isEnabled": True, "isOnDemandEnabled": False, "onDemandRules": [],
    "protocolConfiguration": {
        "serverAddress": "198.51.100.7", "remoteIdentifier": "vpn.example.com", "username": "member",
        "passwordReference": "cmVm", "serverCertificate": "MIIB", "disconnectOnSleep": True,
        "deadPeerDetectionRate": 2, "authenticationMethod": 0, "useExtendedAuthentication": True}}
settings = {
    "interfaceName": "tun7", "tunnelRemoteAddress": "203.0.113.5", "mtu": 1400,
    "ipv4": {"addresses": ["10.8.0.6"], "subnetMasks": ["255.255.255.0"],
             "includedRoutes": [{"destinationAddress": "0.0.0.0", "destinationSubnetMask": "0.0.0.0"}],
             "excludedRoutes": [{"destinationAddress": "192.0.2.77", "destinationSubnetMask": "255.255.255.0",
                                 "gatewayAddress": "192.0.2.1"}],
             "coveredRoutes": [{"destinationAddress": "192.168.0.0", "destinationSubnetMask": "255.255.0.0"}]},
    "ipv6": {"addresses": ["fd00:8::6"], "networkPrefixLengths": [64],
             "includedRoutes": [{"destinationAddress": "::", "destinationNetworkPrefixLength": 0}]},
    "dns": {"servers": ["10.8.0.1", "fd00:8::1"], "searchDomains": ["corp.example"], "matchDomains": [""]}}
write("netd_wire", "hello", frame({"id": 1, "op": "hello"}))
write("netd_wire", "save-tunnel", frame({"id": 2, "op": "save", "profile": tunnel_profile}))
write("netd_wire", "save-ikev2", frame({"id": 3, "op": "ikev2Save", "profile": ikev2_profile}))
write("netd_wire", "message", frame({"id": 4, "op": "message", "profileId": "x", "data": "InN0YXR1cyI="}))
write("netd_wire", "set-network-settings", frame({"id": 5, "op": "setNetworkSettings", "settings": settings}))
write("netd_wire", "error-answer", frame({"id": 6, "error": {"code": "not_found", "message": "no such profile"}}))
write("netd_wire", "status-event",
      frame({"event": "status", "profileId": "x", "status": 3, "connectedDate": 1797235899000}))
write("netd_wire", "two-frames", frame({"id": 7, "op": "loadAll"}) + frame({"id": 8, "op": "reasserting", "value": True}))
write("netd_wire", "too-large", struct.pack(">I", 1024 * 1024 + 1) + b"{}")
write("netd_wire", "not-json", frame(b"{\"id\":1,"))
write("netd_wire", "provider-start",
      frame({"id": 1, "op": "start", "protocolConfiguration": tunnel_profile["protocolConfiguration"], "options": {}}))
write("netd_wire", "provider-ops",
      frame({"id": 2, "op": "sleep"}) + frame({"op": "wake"}) + frame({"op": "stop", "reason": 1})
      + frame({"op": "cancel", "error": {"domain": "ravix.engine", "code": 3, "message": "no server"}}))
write("netd_wire", "provider-answers",
      frame({"id": 1, "result": {}}) + frame({"id": 2, "result": {"data": "AP8="}})
      + frame({"id": 3, "error": {"code": "provider_failed", "message": "no server"}}))

# --- provider_message: requests (a JSON string) and the provider's tagged answers ---------------------
for word in ["status", "resume", "pause", "connectInfo", "kill"]:
    write("provider_message", "request-" + word, json.dumps(word))
answers = {
    "idle": {"idle": {}},
    "connecting": {"connecting": {"step": "info", "count": 2}},
    "reassarting": {"reassarting": {"count": 1}},
    "disconnected": {"disconnected": {}},
    "stop": {"stop": {}},
    "error": {"error": {"error": {"moduleError": {"message": "engine failed"}}}},
    "error-timeout": {"error": {"error": {"timeout": {}}}},
    "connect-info": {"connectInfo": {"info": {"pip": "198.51.100.2", "sip": "203.0.113.5", "aid": "id",
                                               "apw": "pw", "cert": "-----BEGIN CERTIFICATE-----"}}},
    "count-as-float": {"connecting": {"step": "done", "count": 1e3}},
    "two-cases": {"idle": {}, "stop": {}},
}
for name, answer in answers.items():
    write("provider_message", "answer-" + name, json.dumps(answer))

# --- management_line: what openvpn's management interface prints -------------------------------------
write("management_line", "session", "\n".join([
    ">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info",
    ">HOLD:Waiting for hold release:0",
    "SUCCESS: hold release succeeded",
    ">PASSWORD:Need 'Auth' username/password",
    ">LOG:1797235899,I,PUSH: Received control message: 'PUSH_REPLY,redirect-gateway def1 ipv6,route-gateway 10.8.0.1'",
    ">STATE:1797235899,CONNECTED,SUCCESS,10.8.0.2,203.0.113.5,1194,,",
    ">BYTECOUNT:1024,2048",
    "ERROR: unknown command",
    "END"]) + "\r\n")
write("management_line", "auth-failed", ">PASSWORD:Verification Failed: 'Auth'\r\n>FATAL:auth-failure\r\n")
write("management_line", "auth-token", ">PASSWORD:Auth-Token:dG9rZW4=\n")
write("management_line", "quote", "a \"quoted\" \\ value\n")

# --- up_hook_environment: NUL-separated NAME=value entries ----------------------------------------------
def environment(entries):
    return b"\0".join(f"{k}={v}".encode() for k, v in entries.items())

write("up_hook_environment", "subnet", environment({
    "dev": "ravix0", "tun_mtu": "1500", "trusted_ip": "203.0.113.5", "ifconfig_local": "10.8.0.2",
    "ifconfig_netmask": "255.255.255.0", "route_vpn_gateway": "10.8.0.1",
    "route_network_1": "10.9.0.0", "route_netmask_1": "255.255.0.0", "route_gateway_1": "10.8.0.1",
    "route_metric_1": "5", "foreign_option_1": "dhcp-option DNS 10.8.0.1",
    "foreign_option_2": "dhcp-option DOMAIN corp.example", "foreign_option_3": "dhcp-option DNS6 fd00::1"}))
write("up_hook_environment", "p2p-ipv6", environment({
    "dev": "ravix0", "trusted_ip6": "2001:db8::5", "ifconfig_local": "10.8.0.6", "ifconfig_remote": "10.8.0.5",
    "ifconfig_ipv6_local": "fd00::2", "ifconfig_ipv6_netbits": "64", "ifconfig_ipv6_remote": "fd00::1",
    "route_ipv6_network_1": "2001:db8:1::/48", "route_ipv6_gateway_1": "fd00::1",
    "dns_server_1_address_1": "10.8.0.1", "dns_server_1_address_2": "fd00::53",
    "dns_search_domain_1": "example.org"}))
write("up_hook_environment", "tap-netmask-in-remote", environment({
    "dev": "ravix0", "ifconfig_local": "10.8.0.6", "ifconfig_remote": "255.255.255.0"}))
write("up_hook_environment", "bad-values", environment({
    "dev": "ravix0", "ifconfig_local": "10.8.0.6", "tun_mtu": "9999999", "route_network_1": "10.9.0.0/16",
    "foreign_option_1": "dhcp-option DOMAIN bad..domain", "trusted_ip": "not-an-address"}))
write("up_hook_environment", "missing-dev", environment({"ifconfig_local": "10.8.0.6"}))

# --- vici_packet: length-prefixed packets as charon sends them ----------------------------------------
def vici_name(name):
    return bytes([len(name)]) + name

def vici_value(value):
    return struct.pack(">H", len(value)) + value

example = (b"\x03" + vici_name(b"key1") + vici_value(b"value1")
           + b"\x01" + vici_name(b"section1")
           + b"\x01" + vici_name(b"sub-section") + b"\x03" + vici_name(b"key2") + vici_value(b"value2") + b"\x02"
           + b"\x04" + vici_name(b"list1") + b"\x05" + vici_value(b"item1") + b"\x05" + vici_value(b"item2") + b"\x06"
           + b"\x02")

def vici_packet(body):
    return struct.pack(">I", len(body)) + body

write("vici_packet", "cmd-response", vici_packet(b"\x01" + example))
write("vici_packet", "cmd-request", vici_packet(b"\x00" + vici_name(b"list-sas") + b"\x03" + vici_name(b"ike")
                                                + vici_value(b"ravix")))
write("vici_packet", "event", vici_packet(b"\x07" + vici_name(b"ike-updown") + b"\x03" + vici_name(b"up")
                                          + vici_value(b"yes") + b"\x01" + vici_name(b"ravix") + b"\x03"
                                          + vici_name(b"state") + vici_value(b"ESTABLISHED") + b"\x02"))
write("vici_packet", "confirm-and-unknown", vici_packet(b"\x05") + vici_packet(b"\x02") + vici_packet(b"\x06"))
write("vici_packet", "register", vici_packet(b"\x03" + vici_name(b"ike-updown")))

# --- token_file: a sealed file's bytes, and the Base64 text a sealed file holds ------------------------
write("token_file", "base64-token", "ZXlKaGJHY2lPaUpJVXpJMU5pSjkuZXlKemRXSWlPaUl4SW4wLnNpZw==")
write("token_file", "base64-korean", "7Yag7YGwLe2FjOyKpO2KuA==")
write("token_file", "base64-no-padding", "YWJj")
write("token_file", "short-file", bytes(range(27)))
write("token_file", "sealed-size", bytes(range(64)))

# --- http_request: what a client sends backend_sim ---------------------------------------------------
write("http_request", "get", "GET /v1/service?page=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer x\r\n\r\n")
write("http_request", "post-body", "POST /v1/login HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
      "Content-Length: 27\r\n\r\n{\"id\":\"a\",\"password\":\"b\"}\n")
write("http_request", "pipelined", "\r\nGET /a HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
      "DELETE /b HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}GET /c HTTP/1.0\r\n\r\n")
write("http_request", "chunked", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
write("http_request", "bad-length", "POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n")

# --- profile_sanitizer: profiles as the backend sends them ----------------------------------------------
def fixture(name):
    """A C++ string constant of tests/openvpn_adapter/ProfileTricks.h, as bytes."""
    import re
    text = (HERE.parent / "openvpn_adapter" / "ProfileTricks.h").read_text()
    body = re.search(r"\b" + name + r"\s*=\s*((?:\"(?:[^\"\\]|\\.)*\"\s*)+);", text).group(1)
    return "".join(bytes(part, "utf-8").decode("unicode_escape") for part in re.findall(r"\"((?:[^\"\\]|\\.)*)\"", body))

ca_pem = fixture("kFixtureCaPem")
static_key = fixture("kFixtureStaticKey")
base = "client\ndev tun\nproto udp\nremote 10.99.0.1 1194\n"
write("profile_sanitizer", "plain", base + "nobind\nauth-user-pass\ncipher AES-256-GCM\nverb 3\n")
write("profile_sanitizer", "inline-blocks", base + "<ca>\n" + ca_pem + "</ca>\n<tls-crypt>\n" + static_key
      + "</tls-crypt>\n<cert>\n" + ca_pem + "</cert>\n<tls-auth>\n" + static_key + "</tls-auth>\nkey-direction 1\n")
write("profile_sanitizer", "quotes-and-escapes", base + "remote \"vpn example.com\" 'udp'\nverb 3 # comment\n"
      "auth-user-pass\nredirect-gateway def1 ipv6\nroute 10.8.0.0 255.255.0.0\n")
write("profile_sanitizer", "crlf-comments", "# up /bin/sh\r\n; plugin x.so\r\n\r\n" + base.replace("\n", "\r\n"))
write("profile_sanitizer", "refused-up", base + "script-security 2\nup /tmp/evil.sh\n")
write("profile_sanitizer", "double-dash", base + "--remote 10.99.0.2 1195 tcp\n--up x\n")
write("profile_sanitizer", "real-service", "client\ndev tun\nproto udp\nremote vpn.example.com 1194\nfast-io\n"
      "setenv CLIENT_CERT 0\nsetenv opt block-outside-dns\nroute-method exe\nkeysize 256\nca ca.crt\n"
      "tls-auth ta.key 1\nignore-unknown-option frobnicate\nfrobnicate\n<ca>\nsubject=/CN=Fixture CA\n" + ca_pem
      + "</ca>\n<tls-auth>\n" + static_key + "</tls-auth>\n<crl-verify>\n-----BEGIN X509 CRL-----\nTUlJQg==\n"
      "-----END X509 CRL-----\n</crl-verify>\n<auth-user-pass>\nalice\nsecret\n</auth-user-pass>\n")
write("profile_sanitizer", "connection-blocks", "client\nhttp-proxy proxy.example.com 8080 auto-nct\n<connection>\n"
      "remote vpn.example.com 443 tcp-client\nbind\n</connection>\nsocks-proxy 192.0.2.9\n<connection>\n"
      "remote 192.0.2.1 1194 udp\n</connection>\nremote-random-hostname\nresolv-retry 30\n")

# --- backend_answer: header fields, an empty line, the body ---------------------------------------------
def answer(headers, body):
    return "".join(f"{name}: {value}\n" for name, value in headers) + "\n" + body

write("backend_answer", "login", answer([("Authorization", "Bearer a.b.c"), ("ZELK-RT", "r-token"), ("Member-Type", "main")],
      json.dumps({"status": True, "code": "0000", "message": "ok"})))
write("backend_answer", "service-page", answer([("content-type", "application/json")], json.dumps(
      {"status": True, "data": [{"subID": "SUB-1", "serviceName": "RAVIX", "vpnType": "openvpn", "price": 9900.5,
                                 "startDate": "2026-01-01 00:00:00"}],
       "pagination": {"page": 1, "total": 1}})))
write("backend_answer", "connect-info", answer([], json.dumps(
      {"status": True, "data": {"pip": "198.51.100.2", "sip": "203.0.113.5", "aid": "id", "apw": "pw"}})))
write("backend_answer", "error-body", answer([("Authorization", "a"), ("authorization", "b")],
      json.dumps({"status": False, "code": "E401", "message": "토큰이 만료되었습니다"})))
write("backend_answer", "not-json", b"X-Odd: \xff\xfe\n\n<html>502 Bad Gateway</html>")
write("backend_answer", "numbers", answer([], '{"status":true,"data":{"price":1e400,"count":18446744073709551616}}'))
