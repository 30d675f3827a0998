#!/usr/bin/env python3
"""Turns a PC console font (PSF 1 or 2, gzipped, from Debian's console-setup) into a C++
include for the web console: every 8x16 glyph with the Unicode code points it shows.

make_web_font.py FONT.psf.gz OUT.inc: without the font (or with one that is not 8x16),
OUT.inc holds no glyph and the page draws its text with the browser's own font instead.
"""
import gzip
import struct
import sys


def load(path):
    data = gzip.open(path).read()
    if data[:4] == b'\x72\xb5\x4a\x86':
        _, header, _, count, size, height, width = struct.unpack('<7I', data[4:32])
        glyphs = [data[header + i * size:header + (i + 1) * size] for i in range(count)]
        table, codes, g, j = data[header + count * size:], {}, 0, 0
        while g < count and j < len(table):
            end = table.index(b'\xff', j)
            single = table[j:end].split(b'\xfe')[0].decode('utf-8', 'replace')
            for ch in single:
                codes.setdefault(ord(ch), g)
            j, g = end + 1, g + 1
        return width, height, glyphs, codes
    if data[:2] == b'\x36\x04':
        mode, size = data[2], data[3]
        count = 512 if mode & 1 else 256
        glyphs = [data[4 + i * size:4 + (i + 1) * size] for i in range(count)]
        table, codes, g, j = data[4 + count * size:], {}, 0, 0
        while g < count and j + 1 < len(table):
            (u,) = struct.unpack('<H', table[j:j + 2])
            j += 2
            if u == 0xFFFF:
                g += 1
            elif u != 0xFFFE:
                codes.setdefault(u, g)
        return 8, size, glyphs, codes
    raise ValueError('not a PSF font')


def main():
    font, out = sys.argv[1], sys.argv[2]
    lines = ['// Made by make_web_font.py from ' + font.split('/')[-1] + '; do not edit.']
    entries = []
    try:
        width, height, glyphs, codes = load(font)
        if width == 8 and height == 16:
            entries = sorted(codes.items())
    except (OSError, ValueError) as e:
        print('make_web_font: %s: %s (the page draws with the browser font)' % (font, e))
    lines.append('constexpr WebGlyph kWebGlyphs[] = {')
    for cp, g in entries:
        bits = ', '.join('0x%02X' % b for b in glyphs[g][:16])
        lines.append('    {0x%04X, {%s}},' % (cp, bits))
    if not entries:
        lines.append('    {0xFFFFFFFF, {}},')
    lines.append('};')
    with open(out, 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
