#!/usr/bin/env python3
"""Makes the Windows zip's adapter.html from docs/adapter.md, with Debian's
python3-markdown, so that the wiring guide reads in any browser. Its picture,
adapter-wiring.svg, lies beside the page in the zip, as beside the guide in
docs/. A link to another page of the source tree, which the zip does not
hold, becomes its text with the page's name after it.

usage: adapter_page.py TITLE docs/adapter.md OUT.html
"""
import html
import re
import sys

import markdown

STYLE = """body { font-family: sans-serif; max-width: 60em; margin: 1em auto; padding: 0 1em; line-height: 1.4 }
table { border-collapse: collapse } th, td { border: 1px solid #999; padding: 0.2em 0.5em; vertical-align: top }
code, pre { background: #f2f2f2 } pre { padding: 0.5em; overflow-x: auto } img { max-width: 100% }"""


def main():
    title, source, out = sys.argv[1:]
    text = open(source, encoding="utf-8").read()
    text = re.sub(r"(?<!!)\[([^\]]+)\]\(([\w.-]+\.md)(#[\w-]*)?\)", r"\1 (\2 in Tarvik's source)", text)
    body = markdown.markdown(text, extensions=["tables", "toc", "fenced_code"], output_format="html")
    page = ('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n<title>%s</title>\n'
            "<style>\n%s\n</style>\n</head>\n<body>\n%s\n</body>\n</html>\n" % (html.escape(title), STYLE, body))
    with open(out, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(page)


if __name__ == "__main__":
    main()
