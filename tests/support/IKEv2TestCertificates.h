/*
 * Holds fixed PEM texts for tests that need a certificate to pin or to compare, so that no test
 * has to generate keys at run time. The constants are inline, so several sources of one test
 * program can include them without duplicate definitions.
 */
#pragma once

// Two self-signed EC certificates made for these tests only.
namespace ravix::test {

// Each line keeps its \n because PEM is read line by line; the text ends with a null, so
// QByteArray(kServerCertificatePem) finds the length itself.
inline constexpr const char* kServerCertificatePem =
        "-----BEGIN CERTIFICATE-----\n"
        "MIIBfTCCASOgAwIBAgIUB1rypZYGOfE2G+WtQXHSPjQumBkwCgYIKoZIzj0EAwIw\n"
        "EzERMA8GA1UEAwwIdnBuLnRlc3QwIBcNMjYxMjE0MTAxMjIzWhgPMjEyNjExMjAx\n"
        "MDEyMjNaMBMxETAPBgNVBAMMCHZwbi50ZXN0MFkwEwYHKoZIzj0CAQYIKoZIzj0D\n"
        "AQcDQgAEecH4YVBNPfY4oUixjcaI4r03sDA8uFWZIjICfRpsD2ufr5mzetF+gL/r\n"
        "hb5lASGsevWVrK9pI0SxJ7nzhh95+KNTMFEwHQYDVR0OBBYEFLfI87XqJd1e8ZHg\n"
        "8VTqvNIf56EdMB8GA1UdIwQYMBaAFLfI87XqJd1e8ZHg8VTqvNIf56EdMA8GA1Ud\n"
        "EwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIhAIkeJyS4QBkLEQ9F3zndH0wm\n"
        "+r7vD7J3xlSywQLz0/I4AiAJ9oAVbGPaGP7ElhB3vJ1PjxIGeHRahzPwJ3nWkJii\n"
        "1g==\n"
        "-----END CERTIFICATE-----\n";

// Differs from kServerCertificatePem in name and key, so the DER forms of the two never compare
// equal.
inline constexpr const char* kOtherCertificatePem =
        "-----BEGIN CERTIFICATE-----\n"
        "MIIBgTCCASegAwIBAgIUFNHqCjTRXCBAxwx0alzke1EOCNIwCgYIKoZIzj0EAwIw\n"
        "FTETMBEGA1UEAwwKb3RoZXIudGVzdDAgFw0yNjEyMTQxMDEyMjRaGA8yMTI2MTEy\n"
        "MDEwMTIyNFowFTETMBEGA1UEAwwKb3RoZXIudGVzdDBZMBMGByqGSM49AgEGCCqG\n"
        "SM49AwEHA0IABNbHIy+imc3kf6tmYq+eEIBpFGeGE7w1x98b3+ssrCDYz8EtIEJj\n"
        "ZDSz3bhnr5FaKZMmit1wDj//SOaZC6YeG5GjUzBRMB0GA1UdDgQWBBQMZgeJ8w8F\n"
        "/JY91apCiUuNR/GsVzAfBgNVHSMEGDAWgBQMZgeJ8w8F/JY91apCiUuNR/GsVzAP\n"
        "BgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUCIFejvnQCQArCuctAU2mO\n"
        "W5FwF+Wjd2ssBUTLoOFsSKsuAiEAvwPBlH7HW2gd+uMApfflO6jGjPo9MbbP5ijl\n"
        "E9XU5bQ=\n"
        "-----END CERTIFICATE-----\n";

} // namespace ravix::test
