#!/usr/bin/env python3
"""Writes the WebVTT benchmark file: a REGION and a STYLE block, then N
cues (default 200,000) with settings, identifiers and styled spans over
one or two lines, about 108 bytes a cue.

    gen-webvtt-bench.py OUTPUT [N] [--no-blocks] [--style-bytes B]

--no-blocks leaves the REGION and STYLE blocks out (the cues stay the
same): ffmpeg's WebVTT demuxer returns no cue at all from a file with them.
--style-bytes pads the STYLE block with rules to about B bytes (the
style sheet cases of the benchmark).
--style-rules R writes a STYLE block of R rules of every selector form,
several of which match the cues' spans (the cost of applying sheets);
--no-style leaves the STYLE block out and keeps the REGION.
"""
import sys

HEADER = """WEBVTT - generated benchmark file

REGION
id:fred width:40% lines:3 regionanchor:0%,100% viewportanchor:10%,90% scroll:up

STYLE
::cue(.yellow) { color: yellow; }
::cue(v[voice="Fred"]) { font-weight: bold; }

"""

# Settings and text cycle independently, so that every combination occurs.
SETTINGS = [
    " align:start line:80%",
    " region:fred",
    " position:10%,line-left size:80% align:left",
    " line:-2 vertical:rl",
    "",
]
TEXTS = [
    "<v Fred>Hello <b>world</b>, this is cue {n}</v>",
    "<i>Caf\u00e9</i> &amp; <c.yellow>cr\u00e8me</c> {n}\nsecond line",
    "Plain text, line after line: number {n}",
    "<b><i>nested</i> spans</b> <u>{n}</u>",
]


def timestamp(ms):
    h, ms = divmod(ms, 3600000)
    m, ms = divmod(ms, 60000)
    s, ms = divmod(ms, 1000)
    return "%02d:%02d:%02d.%03d" % (h, m, s, ms)


# Every selector form the mapping applies, most matching the cues' spans.
STYLE_RULES = [
    "::cue { color: #eeeeee; font-family: sans-serif }",
    "::cue(.yellow) { color: yellow }",
    "::cue(v[voice=\"Fred\"]) { font-weight: bold }",
    "::cue(b) { color: rgb(255 200 0) }",
    "::cue(i) { background: rgba(0, 0, 0, 0.5) }",
    "::cue(u) { text-decoration: underline red }",
    "::cue(v b) { font-style: italic }",
    "::cue(b > i) { color: hsl(120, 100%, 50%) }",
    "::cue(i + c) { opacity: 0.8 }",
    "::cue(#c7) { color: lime !important }",
    "::cue(c.yellow) { font-size: 120% }",
    "::cue(lang[lang|=\"en\"]) { color: cyan }",
    "::cue(:past) { color: gray }",
    "::cue(:future) { color: white }",
    "::cue(*) { text-shadow: 1px 1px black }",
    "::cue(.a.b) { outline: 1px solid red }",
    "::cue(ruby) { ruby-position: over }",
    "::cue(rt) { font-size: 50% }",
    "::cue(v) { white-space: pre-wrap }",
    "::cue-region(#fred) { color: red }",
]


def main():
    argv = sys.argv[1:]
    style_rules = None
    if "--style-rules" in argv:
        at = argv.index("--style-rules")
        style_rules = int(argv[at + 1])
        del argv[at:at + 2]
    style_bytes = 0
    if "--style-bytes" in argv:
        at = argv.index("--style-bytes")
        style_bytes = int(argv[at + 1])
        del argv[at:at + 2]
    args = [a for a in argv if a not in ("--no-blocks", "--no-style")]
    out, n = args[0], int(args[1]) if len(args) > 1 else 200000
    header = HEADER
    if style_bytes:
        rule = "::cue(.c%d) { color: #123456; font-weight: bold; }\n"
        rules, size, i = [], 0, 0
        while size < style_bytes:
            rules.append(rule % i)
            size += len(rules[-1])
            i += 1
        marker = "STYLE\n"
        at = header.index(marker) + len(marker)
        header = header[:at] + "".join(rules) + header[at:]
    if style_rules is not None or "--no-style" in sys.argv:
        block = header[header.index("STYLE\n"):]
        block = block[:block.index("\n\n") + 2]
        rules = "".join(STYLE_RULES[i % len(STYLE_RULES)] + "\n" for i in range(style_rules or 0))
        header = header.replace(block, "STYLE\n" + rules + "\n" if style_rules else "")
    if "--no-blocks" in sys.argv:
        header = header[:header.index("REGION")]
    parts = [header]
    for i in range(n):
        start = i * 1500
        parts.append("c%d\n%s --> %s%s\n%s\n\n" % (
            i, timestamp(start), timestamp(start + 1400),
            SETTINGS[i % len(SETTINGS)], TEXTS[i % len(TEXTS)].format(n=i)))
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write("".join(parts))


if __name__ == "__main__":
    main()
