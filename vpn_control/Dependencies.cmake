# Further links of the vpn_control library (one line per need; other engineers append).
