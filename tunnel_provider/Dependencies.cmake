# Further links of the tunnel_provider library (one line per need; other engineers append).
target_link_libraries(tunnel_provider PUBLIC OpenSSL::Crypto) # AES-GCM of the token file
