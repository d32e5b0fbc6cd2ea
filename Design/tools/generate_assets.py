#!/usr/bin/env python3
"""Writes the asset catalogue's colours (Colors.json), line icons (Images/*.svg) and the "Loading" animation
(Images/Loading.gif) from the palette and drawings below. Run it after changing them; its output is committed."""
import colorsys
import json
import math
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Resources", "Assets")

BRAND = {
    "Primary_Main": "#3D5AFE", "Primary_Dark": "#2A3EB1", "Primary_Light": "#8C9EFF", "Primary_Base": "#EEF0FF",
    "Secondary_Main": "#12B5A6", "Secondary_Dark": "#0B8076", "Secondary_Light": "#7FDCD2", "Secondary_Base": "#E6F8F6",
    "Tertiary_Main": "#FFB020", "Tertiary_Dark": "#C77E00", "Tertiary_Light": "#FFD37A", "Tertiary_Base": "#FFF6E0",
}


def gray(step):
    # A cool neutral ramp: lightness falls from 98 % at step 5 to 8 % at step 95.
    lightness = 0.98 - (step - 5) / 90 * 0.90
    r, g, b = colorsys.hls_to_rgb(220 / 360, lightness, 0.10)
    return "#%02X%02X%02X" % (round(r * 255), round(g * 255), round(b * 255))


def colors():
    table = {}
    for name in ["Primary_Base", "Primary_Dark", "Primary_Light", "Primary_Main", "Secondary_Base", "Secondary_Dark",
                 "Secondary_Light", "Secondary_Main", "Tertiary_Base", "Tertiary_Dark", "Tertiary_Light",
                 "Tertiary_Main"]:
        table[name] = BRAND[name]
    for step in range(10, 100, 10):
        table["Dim_%d" % step] = "#%02X000000" % round(step / 100 * 255)  # black at step % opacity (#AARRGGBB)
    for step in range(5, 100, 5):
        table["Gray_%02d" % step] = gray(step)
    table["Error"] = "#E5484D"
    table["Shadow"] = "#29101828"  # 16 % of a blue-black
    return table


STROKE = 'fill="none" stroke="{c}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"'


def svg(body, color="#1F2430", size=24):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 24 24">\n'
            '<g %s>\n%s\n</g>\n</svg>\n') % (size, size, STROKE.format(c=color), body)


MENU = {
    "Service": '<path d="M12 3l7 3v5c0 4.5-3 8-7 10-4-2-7-5.5-7-10V6z"/><path d="M9 12l2 2 4-4"/>',
    "Notice": '<path d="M4 10v4h3l6 4V6L7 10z"/><path d="M16.5 9a4 4 0 010 6"/><path d="M19 6.5a8 8 0 010 11"/>',
    "Homepage": '<path d="M4 11l8-7 8 7"/><path d="M6 9.5V20h4.5v-5h3v5H18V9.5"/>',
    "Setting": '<circle cx="12" cy="12" r="3"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1'
               'M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/>',
    "Logout": '<path d="M14 4h4a2 2 0 012 2v12a2 2 0 01-2 2h-4"/><path d="M10 8l-4 4 4 4"/><path d="M6 12h10"/>',
}

ICONS = {
    "Arrow_Left": '<path d="M19 12H5"/><path d="M11 6l-6 6 6 6"/>',
    "Arrow_Right": '<path d="M5 12h14"/><path d="M13 6l6 6-6 6"/>',
    "Arrow_Up": '<path d="M12 19V5"/><path d="M6 11l6-6 6 6"/>',
    "Check": '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
    "Check_Circle": '<circle cx="12" cy="12" r="9"/><path d="M8 12.5l3 3 5-6"/>',
    "Chevron_Down": '<path d="M6 9l6 6 6-6"/>',
    "Chevron_Right": '<path d="M9 6l6 6-6 6"/>',
    "Chevron_Up": '<path d="M6 15l6-6 6 6"/>',
    "Clock": '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/>',
    "Close": '<path d="M6 6l12 12M18 6L6 18"/>',
    "Eye_Disable": '<path d="M3 12s3.5-6 9-6c1.6 0 3 .5 4.2 1.2M21 12s-3.5 6-9 6c-1.6 0-3-.5-4.2-1.2"/>'
                   '<path d="M9.9 14.1a3 3 0 014.2-4.2"/><path d="M4 20L20 4"/>',
    "Eye_Enable": '<path d="M3 12s3.5-6 9-6 9 6 9 6-3.5 6-9 6-9-6-9-6z"/><circle cx="12" cy="12" r="3"/>',
    "Hamburger": '<path d="M4 7h16M4 12h16M4 17h16"/>',
    "Info": '<circle cx="12" cy="12" r="9"/><path d="M12 11v5"/><path d="M12 8h.01"/>',
    "Link": '<path d="M10 14a4 4 0 005.7 0l3-3a4 4 0 00-5.7-5.7l-1 1"/><path d="M14 10a4 4 0 00-5.7 0l-3 3a4 4 0 005.7 5.7l1-1"/>',
    "List_Item": '<path d="M9 7h11M9 12h11M9 17h11"/><path d="M4.5 7h.01M4.5 12h.01M4.5 17h.01"/>',
    "OK": '<circle cx="12" cy="12" r="9"/><path d="M8 12.5l3 3 5-6"/>',
    "Receipt": '<path d="M6 3h12v18l-3-2-3 2-3-2-3 2z"/><path d="M9 8h6M9 12h6M9 16h3"/>',
    "Refresh": '<path d="M20 11a8 8 0 00-14.5-4.5L4 8"/><path d="M4 4v4h4"/><path d="M4 13a8 8 0 0014.5 4.5L20 16"/>'
               '<path d="M20 20v-4h-4"/>',
    "Triangle_Down": '<path d="M6 9h12l-6 7z" fill="{c}"/>',
    "Triangle_Right": '<path d="M9 6v12l7-6z" fill="{c}"/>',
}

# Icons drawn smaller than 24: the card's link icon sits in a row of 13-point text 22 high.
ICON_SIZES = {"Link": 18}

FULL_COLOR = {
    "New": '<circle cx="12" cy="12" r="10" fill="#E5484D" stroke="none"/>'
           '<path d="M9 16V8l6 8V8" stroke="#FFFFFF" stroke-width="2"/>',
    "Radio_Disable": '<circle cx="12" cy="12" r="9" fill="{g20}" stroke="{g30}" stroke-width="1.5"/>',
    "Radio_Enable": '<circle cx="12" cy="12" r="9" fill="#FFFFFF" stroke="{g40}" stroke-width="1.5"/>',
    "Radio_Selected": '<circle cx="12" cy="12" r="9" fill="#FFFFFF" stroke="{main}" stroke-width="1.5"/>'
                      '<circle cx="12" cy="12" r="5" fill="{main}" stroke="none"/>',
    "Success": '<circle cx="12" cy="12" r="10" fill="#2EAD67" stroke="none"/>'
               '<path d="M7.5 12.5l3 3 6-6.5" stroke="#FFFFFF"/>',
    "VPN_Dynamic": '<path d="M12 3l7 3v5c0 4.5-3 8-7 10-4-2-7-5.5-7-10V6z" fill="{base}" stroke="{main}"/>'
                   '<path d="M9 10.5h6l-2-2M15 13.5H9l2 2" stroke="{main}"/>',
    "VPN_Static": '<path d="M12 3l7 3v5c0 4.5-3 8-7 10-4-2-7-5.5-7-10V6z" fill="{base}" stroke="{dark}"/>'
                  '<rect x="9" y="11" width="6" height="5" rx="1" fill="{dark}" stroke="{dark}"/>'
                  '<path d="M10 11V9.5a2 2 0 014 0V11" stroke="{dark}"/>',
}

MARK = ('<rect x="1" y="1" width="22" height="22" rx="6" fill="{main}" stroke="none"/>'
        '<path d="M12 5l5.5 2.3v3.9c0 3.5-2.3 6.2-5.5 7.8-3.2-1.6-5.5-4.3-5.5-7.8V7.3z" fill="none" '
        'stroke="#FFFFFF" stroke-width="1.8"/><path d="M10 14V9.5h2.2a1.6 1.6 0 010 3.2H10l3 1.3" '
        'fill="none" stroke="#FFFFFF" stroke-width="1.6"/>')


def logo(width, with_mark, color):
    mark = '<g>%s</g>' % MARK.format(main=BRAND["Primary_Main"]) if with_mark else ''
    x = 30 if with_mark else 0
    word = ('<text x="%d" y="18" font-family="Pretendard, sans-serif" font-weight="700" font-size="17" '
            'letter-spacing="1" fill="%s">RAVIX</text>') % (x, color)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="24" viewBox="0 0 %d 24">\n%s%s\n</svg>\n'
            % (width, width, mark, word))


def images(table):
    out = {}
    ink = table["Gray_80"]
    for name, body in ICONS.items():
        out[name] = svg(body.format(c=ink), ink, ICON_SIZES.get(name, 24))
    for item, body in MENU.items():
        out["Menu_%s_Enable" % item] = svg(body, BRAND["Primary_Main"])
        out["Menu_%s_Disable" % item] = svg(body, table["Gray_40"])
    palette = dict(main=BRAND["Primary_Main"], dark=BRAND["Primary_Dark"], base=BRAND["Primary_Base"],
                   g20=table["Gray_20"], g30=table["Gray_30"], g40=table["Gray_40"])
    for name, body in FULL_COLOR.items():
        out[name] = svg(body.format(**palette), ink)
    out["App_Icon"] = ('<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">\n%s\n'
                       '</svg>\n') % MARK.format(main=BRAND["Primary_Main"])
    out["App_Full_Icon"] = out["App_Icon"].replace('width="24" height="24"', 'width="128" height="128"')
    out["App_Logo"] = logo(80, False, BRAND["Primary_Dark"])
    out["App_Full_Logo"] = logo(110, True, BRAND["Primary_Dark"])
    return out


def gif_frames(size=48, count=12):
    """A ring of twelve dots whose brightness runs around it, one frame per step."""
    main = tuple(int(BRAND["Primary_Main"][i:i + 2], 16) for i in (1, 3, 5))
    levels = 32
    palette = [(0, 0, 0)]  # 0: transparent
    for level in range(1, levels + 1):
        t = 0.18 + 0.82 * level / levels
        palette.append(tuple(round(255 + (c - 255) * t) for c in main))
    frames = []
    centre = (size - 1) / 2
    ring, dot = size * 0.34, size * 0.085
    for frame in range(count):
        pixels = bytearray(size * size)
        for i in range(count):
            angle = 2 * math.pi * i / count - math.pi / 2
            cx, cy = centre + ring * math.cos(angle), centre + ring * math.sin(angle)
            age = (frame - i) % count
            level = max(1, round(levels * (1 - age / count)))
            for y in range(int(cy - dot - 1), int(cy + dot + 2)):
                for x in range(int(cx - dot - 1), int(cx + dot + 2)):
                    if math.hypot(x - cx, y - cy) <= dot:
                        pixels[y * size + x] = level
        frames.append(bytes(pixels))
    return palette, frames


def lzw_literal(pixels, min_code_size=8):
    """Image data as literal 9-bit codes with a clear code often enough that the code size never grows."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    codes = [clear]
    for n, p in enumerate(pixels):
        if n and n % 250 == 0:
            codes.append(clear)
        codes.append(p)
    codes.append(end)
    bits, nbits, out = 0, 0, bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += 9
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xFF)
    blocks = bytearray([min_code_size])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks + b"\x00")


def gif(size=48, count=12, delay_cs=8):
    palette, frames = gif_frames(size, count)
    palette += [(0, 0, 0)] * (256 - len(palette))
    data = bytearray(b"GIF89a" + struct.pack("<HHBBB", size, size, 0xF7, 0, 0))
    data += b"".join(bytes(c) for c in palette)
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop forever
    for pixels in frames:
        data += b"\x21\xF9\x04" + struct.pack("<BHBB", 0x09, delay_cs, 0, 0)  # restore to background, index 0 clear
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, size, size, 0)
        data += lzw_literal(pixels)
    return bytes(data + b"\x3B")


def main():
    table = colors()
    os.makedirs(os.path.join(ROOT, "Images"), exist_ok=True)
    with open(os.path.join(ROOT, "Colors.json"), "w") as f:
        json.dump(table, f, indent=2)
        f.write("\n")
    for name, text in images(table).items():
        with open(os.path.join(ROOT, "Images", name + ".svg"), "w") as f:
            f.write(text)
    with open(os.path.join(ROOT, "Images", "Loading.gif"), "wb") as f:
        f.write(gif())
    return 0


if __name__ == "__main__":
    sys.exit(main())
