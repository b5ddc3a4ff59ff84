#!/usr/bin/python3
# Writes pdf/PDFFontData.cpp: the seven named simple encodings, the glyph-name
# table and the widths of the ten proportional standard fonts, as packed
# UTF-8 values and glyph units.
#
# Sources, all Debian data (fetch with `apt-get download`, unpack with
# `dpkg-deb -x`; nothing needs installing):
#   aglfn              /usr/share/aglfn/glyphlist.txt, zapfdingbats.txt
#   libpdfbox2-java    Adobe's Core 14 AFM files with their notice, inside
#                      pdfbox-2.0.27.jar under org/apache/pdfbox/resources/afm/
#   python3-fonttools  fontTools.encodings.StandardEncoding
#   Python's cp1252 and mac_roman codecs.
# MacExpertEncoding and PDFDocEncoding are written out below from the PDF
# standard's tables.
#
# Usage: /usr/bin/python3 scripts/generate-pdf-font-tables.py AGLFN_DIR AFM_DIR
# from the project root.
import os, sys
from fontTools.encodings.StandardEncoding import StandardEncoding

aglfn_dir, afm_dir = sys.argv[1], sys.argv[2]

def read_glyph_list(path):
    table = {}
    for line in open(path, encoding='utf-8'):
        if line.startswith('#') or ';' not in line:
            continue
        name, values = line.strip().split(';')
        table.setdefault(name, int(values.split()[0], 16))
    return table

AGL = read_glyph_list(os.path.join(aglfn_dir, 'glyphlist.txt'))
ZAPF = read_glyph_list(os.path.join(aglfn_dir, 'zapfdingbats.txt'))

def read_afm(font):
    """Glyph name to width, and code to glyph name of the font's own encoding."""
    widths, codes = {}, {}
    for line in open(os.path.join(afm_dir, font + '.afm'), encoding='latin-1'):
        if not line.startswith('C '):
            continue
        fields = dict(f.strip().split(' ', 1) for f in line.split(';') if f.strip())
        name, width, code = fields['N'], int(fields['WX']), int(fields['C'])
        widths[name] = width
        if code >= 0:
            codes[code] = name
    return widths, codes

def packed(cp):
    if cp == 0:
        return 0
    value = 0
    for byte in chr(cp).encode('utf-8', 'surrogatepass'):
        value = value * 256 + byte
    return value

def from_names(names, mapping, overrides=None):
    table = [0] * 256
    for code, name in names.items():
        if code == 0 or name == '.notdef':
            continue
        table[code] = (overrides or {}).get(name, mapping.get(name, 0))
    return table

def standard():
    return from_names({c: n for c, n in enumerate(StandardEncoding)}, AGL)

def codec(name):
    table = [0] * 256
    for code in range(1, 256):
        try:
            table[code] = ord(bytes([code]).decode(name))
        except UnicodeDecodeError:
            table[code] = 0
    return table

MAC_EXPERT = """32 space 33 exclamsmall 34 Hungarumlautsmall 35 centoldstyle 36 dollaroldstyle
37 dollarsuperior 38 ampersandsmall 39 Acutesmall 40 parenleftsuperior 41 parenrightsuperior
42 twodotenleader 43 onedotenleader 44 comma 45 hyphen 46 period 47 fraction 48 zerooldstyle
49 oneoldstyle 50 twooldstyle 51 threeoldstyle 52 fouroldstyle 53 fiveoldstyle 54 sixoldstyle
55 sevenoldstyle 56 eightoldstyle 57 nineoldstyle 58 colon 59 semicolon 61 threequartersemdash
63 questionsmall 68 Ethsmall 71 onequarter 72 onehalf 73 threequarters 74 oneeighth
75 threeeighths 76 fiveeighths 77 seveneighths 78 onethird 79 twothirds 86 ff 87 fi 88 fl 89 ffi
90 ffl 91 parenleftinferior 93 parenrightinferior 94 Circumflexsmall 95 hypheninferior
96 Gravesmall 97 Asmall 98 Bsmall 99 Csmall 100 Dsmall 101 Esmall 102 Fsmall 103 Gsmall
104 Hsmall 105 Ismall 106 Jsmall 107 Ksmall 108 Lsmall 109 Msmall 110 Nsmall 111 Osmall
112 Psmall 113 Qsmall 114 Rsmall 115 Ssmall 116 Tsmall 117 Usmall 118 Vsmall 119 Wsmall
120 Xsmall 121 Ysmall 122 Zsmall 123 colonmonetary 124 onefitted 125 rupiah 126 Tildesmall
129 asuperior 130 centsuperior 135 Aacutesmall 136 Agravesmall 137 Acircumflexsmall
138 Adieresissmall 139 Atildesmall 140 Aringsmall 141 Ccedillasmall 142 Eacutesmall
143 Egravesmall 144 Ecircumflexsmall 145 Edieresissmall 146 Iacutesmall 147 Igravesmall
148 Icircumflexsmall 149 Idieresissmall 150 Ntildesmall 151 Oacutesmall 152 Ogravesmall
153 Ocircumflexsmall 154 Odieresissmall 155 Otildesmall 156 Uacutesmall 157 Ugravesmall
158 Ucircumflexsmall 159 Udieresissmall 161 eightsuperior 162 fourinferior 163 threeinferior
164 sixinferior 165 eightinferior 166 seveninferior 167 Scaronsmall 169 centinferior
170 twoinferior 172 Dieresissmall 174 Caronsmall 175 osuperior 176 fiveinferior
178 commainferior 179 periodinferior 180 Yacutesmall 182 dollarinferior 185 Thornsmall
187 nineinferior 188 zeroinferior 189 Zcaronsmall 190 AEsmall 191 Oslashsmall
192 questiondownsmall 193 oneinferior 194 Lslashsmall 201 Cedillasmall 207 OEsmall
208 figuredash 209 hyphensuperior 214 exclamdownsmall 216 Ydieresissmall 218 onesuperior
219 twosuperior 220 threesuperior 221 foursuperior 222 fivesuperior 223 sixsuperior
224 sevensuperior 225 ninesuperior 226 zerosuperior 228 esuperior 229 rsuperior 230 tsuperior
233 isuperior 234 ssuperior 235 dsuperior 241 lsuperior 242 Ogoneksmall 243 Brevesmall
244 Macronsmall 245 bsuperior 246 nsuperior 247 msuperior 248 commasuperior 249 periodsuperior
250 Dotaccentsmall 251 Ringsmall""".split()

def mac_expert():
    return from_names({int(c): n for c, n in zip(MAC_EXPERT[::2], MAC_EXPERT[1::2])}, AGL)

def symbol():
    # The Greek letters, not the mathematical signs the glyph list prefers.
    greek = {'Delta': 0x394, 'Omega': 0x3A9, 'mu': 0x3BC}
    return from_names(read_afm('Symbol')[1], AGL, greek)

def zapf_dingbats():
    table = from_names(read_afm('ZapfDingbats')[1], ZAPF)
    for i, code in enumerate(range(0x80, 0x8E)):
        table[code] = 0xF8D7 + i
    return table

def pdf_doc():
    table = list(range(256))
    table[0] = 0
    table[0x16] = 0x17
    table[0x18:0x20] = [0x2D8, 0x2C7, 0x2C6, 0x2D9, 0x2DD, 0x2DB, 0x2DA, 0x2DC]
    table[0x80:0x9F] = [0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x192, 0x2044, 0x2039, 0x203A,
                        0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01,
                        0xFB02, 0x141, 0x152, 0x160, 0x178, 0x17D, 0x131, 0x142, 0x153, 0x161, 0x17E]
    table[0x7F] = table[0x9F] = table[0xAD] = 0
    table[0xA0] = 0x20AC
    return table

GLYPH_NAMES = """.notdef A AE Aacute Acircumflex Adieresis Agrave Aring Aogonek Atilde B C Cacute Ccedilla D
E Eacute Ecircumflex Edieresis Egrave Eogonek Eth Euro F G H I Iacute Icircumflex Idieresis Igrave J K L
Lslash M N Nacute Ntilde O OE Oacute Ocircumflex Odieresis Ograve Oslash Otilde P Q R S Sacute Scaron T
Thorn U Uacute Ucircumflex Udieresis Ugrave V W X Y Yacute Ydieresis Z Zacute Zcaron Zdot a aacute
acircumflex acute adieresis ae agrave ampersand aogonek aring asciicircum asciitilde asterisk at atilde b
backslash bar braceleft braceright bracketleft bracketright breve brokenbar bullet c caron ccedilla
cedilla cent circumflex cacute colon comma copyright currency d dagger daggerdbl degree dieresis divide
dollar dotaccent dotlessi e eacute ecircumflex edieresis eogonek egrave eight ellipsis emdash endash
equal eth exclam exclamdown f fi five fl florin four fraction g germandbls grave greater guillemotleft
guillemotright guilsinglleft guilsinglright h hungarumlaut hyphen i iacute icircumflex idieresis igrave
j k l less logicalnot lslash m macron minus mu multiply n nine nacute ntilde numbersign o oacute
ocircumflex odieresis oe ogonek ograve one onehalf onequarter onesuperior ordfeminine ordmasculine
oslash otilde p paragraph parenleft parenright percent period periodcentered perthousand plus plusminus
q question questiondown quotedbl quotedblbase quotedblleft quotedblright quoteleft quoteright
quotesinglbase quotesingle r registered ring s sacute scaron section semicolon seven six slash space
sterling t thorn three threequarters threesuperior tilde trademark two twosuperior u uacute ucircumflex
udieresis ugrave underscore v w x y yacute ydieresis yen z zacute zcaron zdot zero""".split()
assert len(GLYPH_NAMES) == 244

FONTS = ['Helvetica', 'Helvetica-Bold', 'Helvetica-Oblique', 'Helvetica-BoldOblique', 'Times-Roman',
         'Times-Bold', 'Times-Italic', 'Times-BoldItalic', 'Symbol', 'ZapfDingbats']

def widths(font):
    by_name, own = read_afm(font)
    # Helvetica and Times use StandardEncoding as their built-in encoding;
    # Symbol and ZapfDingbats have their own.
    names = own if font in ('Symbol', 'ZapfDingbats') else dict(enumerate(StandardEncoding))
    row = [0] * 256
    for code in range(32, 256):
        name = names.get(code, '.notdef')
        row[code] = by_name.get(name, 0) if name != '.notdef' else 0
    return row

out = ['// Generated by scripts/generate-pdf-font-tables.py; do not edit.',
       '// The widths come from Adobe\'s Core 14 AFM files, Copyright (c) 1985-1999',
       '// Adobe Systems Incorporated, which may be used and distributed for any',
       '// purpose (their MustRead notice). The character values follow the Adobe',
       '// Glyph List and its ZapfDingbats list, Copyright Adobe (BSD-3-Clause).',
       '#include "pdf/PDFFontData.h"', '',
       'namespace brisel {', 'namespace pdf {', 'namespace fontdata {', '']

def emit(name, table):
    out.append('const uint32_t %s[256] = {' % name)
    for row in range(0, 256, 8):
        out.append('    ' + ', '.join('0x%X' % packed(v) for v in table[row:row + 8]) + ',')
    out.append('};')
    out.append('')

emit('kStandardEncoding', standard())
emit('kWinAnsiEncoding', codec('cp1252'))
emit('kMacRomanEncoding', codec('mac_roman'))
emit('kMacExpertEncoding', mac_expert())
emit('kSymbolEncoding', symbol())
emit('kZapfDingbatsEncoding', zapf_dingbats())
emit('kPdfDocEncoding', pdf_doc())

out.append('const GlyphNameValue kGlyphNames[kGlyphNameCount] = {')
for name in GLYPH_NAMES:
    value = 0 if name == '.notdef' else packed(AGL[name])
    out.append('    {"%s", 0x%X},' % (name, value))
out.append('};')
out.append('')

out.append('const StandardFontWidths kStandardFontWidths[kStandardFontWidthCount] = {')
for font in FONTS:
    row = widths(font)
    out.append('    {"%s",' % font)
    out.append('     {')
    for r in range(0, 256, 16):
        out.append('         ' + ', '.join(str(v) for v in row[r:r + 16]) + ',')
    out.append('     }},')
out.append('};')
out.append('')
out += ['}  // namespace fontdata', '}  // namespace pdf', '}  // namespace brisel']
open('pdf/PDFFontData.cpp', 'w').write('\n'.join(out) + '\n')
