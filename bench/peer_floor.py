#!/usr/bin/python3
"""A floor under the cost of a Python + ReportLab program printing kolva's statements.

A peer that prints the same statements in Python with ReportLab would read the company's database,
work out each loan's schedule, lay out its pages and draw them. This script only draws: it is
given, for every statement, the finished pages (each text run with its font, size, colour and
position, each rule with its width) and draws exactly those pages with ReportLab, one PDF per
statement with the same document information. Everything before the drawing is left out: the
database reads, the schedule, the layout, and also the interpreter's start-up, the imports and the
parsing of the TrueType fonts (registered once, before the clock starts). A real peer pays for all
of that too, so its cost per statement can only be higher than what this measures, and a ratio
against this floor is a lower bound of the ratio against the peer.

    peer_floor.py prepare PDF_DIR PLAN      read kolva's PDFs in PDF_DIR, write the pages to PLAN
    peer_floor.py draw PLAN OUT_DIR         draw every statement of PLAN into OUT_DIR with ReportLab;
                                            prints "statements milliseconds" of the drawing alone

The pages come from kolva's own PDF files, the most faithful record of what it drew: their page
contents are glyph runs set by text matrices, one per text, plus stroked rules; each glyph is
mapped back to its character through the font's ToUnicode map, and the font file is the one whose
glyph ids and advances match the embedded subset (so ReportLab sets the same glyphs with the same
advances at the same origins). Preparing runs before the timing and is not part of the floor.
"""

import json
import os
import re
import subprocess
import sys
import time
import zlib


# ---- Reading kolva's PDFs (prepare; not timed).

def _objects(data):
    """Object number -> (dictionary text, stream bytes or None), found through the xref table."""
    start = int(re.search(rb"startxref\s+(\d+)\s+%%EOF\s*$", data).group(1))
    m = re.compile(rb"xref\s+0\s+(\d+)\s+").match(data, start)
    count, at = int(m.group(1)), m.end()
    offsets = {}
    for number in range(count):
        entry = data[at + 20 * number: at + 20 * number + 20]
        if entry[17:18] == b"n":
            offsets[number] = int(entry[:10])
    trailer = data[at + 20 * count: data.index(b"startxref", at)]
    objects = {}
    for number, offset in offsets.items():
        head = re.compile(rb"\d+ 0 obj\s*").match(data, offset)
        body_start = head.end()
        stream_at = data.find(b"stream\n", body_start)
        end_at = data.find(b"endobj", body_start)
        if 0 <= stream_at < end_at:
            dictionary = data[body_start:stream_at]
            length = int(re.search(rb"/Length (\d+)", dictionary).group(1))
            raw = data[stream_at + 7: stream_at + 7 + length]
            if b"/FlateDecode" in dictionary:
                raw = zlib.decompress(raw)
            objects[number] = (dictionary.decode("latin-1"), raw)
        else:
            objects[number] = (data[body_start:end_at].decode("latin-1"), None)
    return objects, trailer.decode("latin-1")


def _ref(text, key):
    return int(re.search(r"/%s (\d+) 0 R" % key, text).group(1))


def _text_string(dictionary, key):
    """A document-information string: a literal, or UTF-16BE hex with its byte order mark."""
    m = re.search(r"/%s (\((?:\\.|[^\\)])*\)|<[0-9A-Fa-f]*>)" % key, dictionary)
    if not m:
        return None
    s = m.group(1)
    if s.startswith("<"):
        return bytes.fromhex(s[1:-1])[2:].decode("utf-16-be")
    return re.sub(r"\\(.)", r"\1", s[1:-1])


def _to_unicode(cmap):
    glyphs = {}
    text = cmap.decode("latin-1")
    for block in re.findall(r"beginbfchar\n(.*?)endbfchar", text, re.S):
        for glyph, chars in re.findall(r"<([0-9A-F]{4})> <([0-9A-F]+)>", block):
            glyphs[int(glyph, 16)] = bytes.fromhex(chars).decode("utf-16-be")
    return glyphs


def _widths(cid_font):
    """Glyph id -> advance in thousandths of the em, from a /W array of "g [w]" entries."""
    w = re.search(r"/W \[(.*)\]", cid_font, re.S).group(1)
    return {int(g): float(a) for g, a in re.findall(r"(\d+) \[([-0-9.]+)\]", w)}


def _font_file(postscript, glyph_chars, widths):
    """The installed file of `postscript` whose glyph ids and advances are the embedded ones."""
    from reportlab.pdfbase.ttfonts import TTFontFile
    listed = subprocess.run(["fc-list", ":postscriptname=" + postscript, "file"],
                            capture_output=True, text=True, check=True).stdout
    candidates = sorted({line.split(":")[0] for line in listed.splitlines() if line.strip()})
    for path in candidates:
        ttf = TTFontFile(path)
        scale = 1000.0 / ttf.unitsPerEm
        if all(ttf.charToGlyph.get(ord(c)) == g for g, c in glyph_chars.items() if len(c) == 1) \
                and all(abs(ttf.hmetrics[g][0] * scale - a) < 0.01
                        for g, a in widths.items() if g < len(ttf.hmetrics)):
            return path
    raise SystemExit("peer_floor: no installed font file matches %s (tried %s)"
                     % (postscript, ", ".join(candidates) or "none"))


_NUMBER = r"-?[0-9.]+"


def _page(content, fonts):
    """The text runs and rules of one page's content stream, in the order they are drawn."""
    texts, lines = [], []
    font = size = None
    fill = stroke = (0.0, 0.0, 0.0)
    width, origin, point = 1.0, (0.0, 0.0), None
    for line in content.decode("latin-1").splitlines():
        parts = line.split()
        if not parts or parts[-1] in ("BT", "ET", "J"):
            continue
        op = parts[-1]
        if op == "Tf":
            font, size = fonts[parts[0][1:]], float(parts[1])
        elif op == "rg":
            fill = tuple(float(v) for v in parts[:3])
        elif op == "RG":
            stroke = tuple(float(v) for v in parts[:3])
        elif op == "Tm":
            origin = (float(parts[4]), float(parts[5]))
        elif op == "Tj":
            name, chars = font
            hexes = parts[0][1:-1]
            text = "".join(chars[int(hexes[i:i + 4], 16)] for i in range(0, len(hexes), 4))
            texts.append([name, size, fill, origin[0], origin[1], text])
        elif op == "w":
            width = float(parts[0])
        elif op == "m":
            point = (float(parts[0]), float(parts[1]))
        elif op == "l":
            lines.append([width, stroke, point[0], point[1], float(parts[0]), float(parts[1])])
        elif op == "S":
            point = None
        else:
            raise SystemExit("peer_floor: unexpected page operator %r" % line)
    return {"texts": texts, "lines": lines}


def prepare(pdf_dir, plan_path):
    statements, font_files = [], {}
    for name in sorted(os.listdir(pdf_dir)):
        if not name.endswith(".pdf"):
            continue
        with open(os.path.join(pdf_dir, name), "rb") as f:
            objects, trailer = _objects(f.read())
        info = objects[_ref(trailer, "Info")][0]
        catalog = objects[_ref(trailer, "Root")][0]
        kids = re.search(r"/Kids \[([^\]]*)\]", objects[_ref(catalog, "Pages")][0]).group(1)
        pages, size = [], None
        for page_number in (int(n) for n in re.findall(r"(\d+) 0 R", kids)):
            page = objects[page_number][0]
            box = [float(v) for v in re.search(r"/MediaBox \[([^\]]*)\]", page).group(1).split()]
            size = [box[2] - box[0], box[3] - box[1]]
            fonts = {}
            for resource, number in re.findall(r"/(F\d+) (\d+) 0 R", page):
                type0 = objects[int(number)][0]
                postscript = re.search(r"/BaseFont /[A-Z]{6}\+(\S+)", type0).group(1)
                chars = _to_unicode(objects[_ref(type0, "ToUnicode")][1])
                if postscript not in font_files:
                    cid_font = objects[int(re.search(r"/DescendantFonts \[(\d+) 0 R\]",
                                                     type0).group(1))][0]
                    font_files[postscript] = _font_file(postscript, chars, _widths(cid_font))
                fonts[resource] = (postscript, chars)
            pages.append(_page(objects[_ref(page, "Contents")][1], fonts))
        created = _text_string(info, "CreationDate")
        statements.append({
            "file": name,
            "size": size,
            "info": {key.lower(): _text_string(info, key)
                     for key in ("Title", "Creator", "Producer")},
            "created": created,
            "pages": pages,
        })
    if not statements:
        raise SystemExit("peer_floor: no PDF in " + pdf_dir)
    with open(plan_path, "w", encoding="utf-8") as f:
        json.dump({"fonts": font_files, "statements": statements}, f, ensure_ascii=False)
    texts = sum(len(p["texts"]) for s in statements for p in s["pages"])
    pages = sum(len(s["pages"]) for s in statements)
    print("peer_floor: %d statements, %d pages, %d text runs, fonts %s"
          % (len(statements), pages, texts, ", ".join(sorted(font_files))))


# ---- Drawing the same pages with ReportLab (the timed part).

def draw(plan_path, out_dir):
    from reportlab.pdfbase import pdfmetrics
    from reportlab.pdfbase.ttfonts import TTFont
    from reportlab.pdfgen.canvas import Canvas

    with open(plan_path, encoding="utf-8") as f:
        plan = json.load(f)
    for name, path in plan["fonts"].items():
        pdfmetrics.registerFont(TTFont(name, path))
    os.makedirs(out_dir, exist_ok=True)
    statements = plan["statements"]

    start = time.perf_counter()
    for s in statements:
        c = Canvas(os.path.join(out_dir, s["file"]), pagesize=tuple(s["size"]), invariant=1)
        c.setTitle(s["info"]["title"])
        c.setCreator(s["info"]["creator"])
        c.setProducer(s["info"]["producer"])
        c.setAuthor("")
        c.setSubject("")
        if s["created"]:
            created = s["created"]
            c.setDateFormatter(lambda *_: created)
        for page in s["pages"]:
            t = c.beginText()
            font = fill = None
            for name, size, rgb, x, y, text in page["texts"]:
                if (name, size) != font:
                    t.setFont(name, size)
                    font = (name, size)
                if rgb != fill:
                    t.setFillColorRGB(*rgb)
                    fill = rgb
                t.setTextOrigin(x, y)
                t.textOut(text)
            c.drawText(t)
            c.setLineCap(0)
            stroke = width = None
            for w, rgb, x1, y1, x2, y2 in page["lines"]:
                if rgb != stroke:
                    c.setStrokeColorRGB(*rgb)
                    stroke = rgb
                if w != width:
                    c.setLineWidth(w)
                    width = w
                c.line(x1, y1, x2, y2)
            c.showPage()
        c.save()
    elapsed = time.perf_counter() - start
    print("%d %.3f" % (len(statements), elapsed * 1000.0))


def main(argv):
    if len(argv) == 4 and argv[1] == "prepare":
        prepare(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == "draw":
        draw(argv[2], argv[3])
    else:
        sys.stderr.write(__doc__.split("\n\n")[2] + "\n")
        return 0 if len(argv) == 2 and argv[1] in ("-h", "--help") else 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
