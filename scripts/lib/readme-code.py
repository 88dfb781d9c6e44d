#!/usr/bin/env python3
"""Prints the code of one section of a README, for CI to run as written.

    readme-code.py FILE HEADING            the indented code blocks
    readme-code.py FILE HEADING --fenced LANG   the first ```LANG block

HEADING is a heading's text without its #s ("Installing the API
libraries"); the section runs to the next heading of the same or a higher
level. An indented block is one that starts after a blank line, four
columns or more to the right of the text it belongs to (of a list item's
text too); its lines are printed without that indentation, each block
ended by a NUL byte (bash: mapfile -d ''). Fails, naming them, when the
section or the block is not there.
"""
import re
import sys


def section(lines, heading):
    start = level = None
    for i, line in enumerate(lines):
        m = re.match(r'^(#+)\s+(.*?)\s*$', line)
        if not m:
            continue
        if start is None:
            if m.group(2) == heading:
                start, level = i + 1, len(m.group(1))
        elif len(m.group(1)) <= level:
            return lines[start:i]
    if start is None:
        return None
    return lines[start:]


def indent(line):
    return len(line) - len(line.lstrip(' '))


def indented_blocks(lines):
    blocks = []
    base = 0          # where the text the next block belongs to starts
    code = None       # the block being read, or None
    blank = True
    fenced = False
    for line in lines:
        if line.lstrip().startswith('```'):
            fenced = not fenced
            continue
        if fenced:
            continue
        if not line.strip():
            if code is not None:
                code.append('')
            blank = True
            continue
        at = indent(line)
        if code is not None and at >= base + 4:
            code.append(line[base + 4:])
        elif code is None and blank and at >= base + 4:
            code = [line[base + 4:]]
        else:
            if code is not None:
                blocks.append(code)
                code = None
            item = re.match(r'^(\s*)(?:[-*+]|\d+[.)])\s+', line)
            base = len(item.group(0)) if item else at
        blank = False
    if code is not None:
        blocks.append(code)
    out = []
    for block in blocks:
        while block and not block[-1]:
            block.pop()
        out.append('\n'.join(block) + '\n')
    return out


def fenced_block(lines, lang):
    body = None
    for line in lines:
        if body is None:
            if line.strip() == '```' + lang:
                body = []
        elif line.strip() == '```':
            return ''.join(l + '\n' for l in body)
        else:
            body.append(line)
    return None


def main():
    args = sys.argv[1:]
    lang = None
    if len(args) == 4 and args[2] == '--fenced':
        lang = args[3]
        args = args[:2]
    if len(args) != 2:
        sys.exit(__doc__)
    path, heading = args
    with open(path, encoding='utf-8') as f:
        lines = f.read().splitlines()
    part = section(lines, heading)
    if part is None:
        sys.exit(f'readme-code: {path} has no section "{heading}"')
    if lang is not None:
        code = fenced_block(part, lang)
        if code is None:
            sys.exit(f'readme-code: {path}, "{heading}": no ```{lang} block')
        sys.stdout.write(code)
        return
    blocks = indented_blocks(part)
    if not blocks:
        sys.exit(f'readme-code: {path}, "{heading}": no indented code')
    sys.stdout.write(''.join(b + '\0' for b in blocks))


if __name__ == '__main__':
    main()
