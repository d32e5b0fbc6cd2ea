# Further links of the tunnel_provider library (one line per need; other engineers append).
