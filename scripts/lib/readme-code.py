#!/usr/bin/env python3
"""Prints the code of one section of a README, for CI to run as written.

    readme-code.py FILE HEADING            the indented code blocks
    readme-code.py FILE HEADING --fenced LANG   the first ```LANG (~~~LANG) block
    readme-code.py FILE HEADING --every    every code block, in order

HEADING is a heading's text without its #s ("Installing the API
libraries"); the section runs to the next heading of the same or a higher
level. An indented block is one that starts after a blank line, four
columns or more to the right of the text it belongs to (of a list item's
text too); its lines are printed without that indentation, each block
ended by a NUL byte (bash: mapfile -d ''). With --every the fenced blocks
come too, where they stand, each block's first line its kind: "indented",
or its opening fence ("```sh", "```"), its lines without the fence's
indentation. A fence is ``` or ~~~ (three or more), closed by a line of
the same character at least as long (CommonMark); a heading is a line
outside a fenced block (a "# comment" inside one is code). Fails, naming
them, when the section or the block is not there.
"""
import re
import sys


def opening_fence(line):
    """The fence a line opens, as (character, length, kind), or None; kind
    is the line without its indentation ("```sh", "~~~")."""
    m = re.match(r'^\s*(`{3,}|~{3,})(.*)$', line)
    if not m or (m.group(1)[0] == '`' and '`' in m.group(2)):
        return None
    return m.group(1)[0], len(m.group(1)), line.strip()


def closes(fence, line):
    char, length, _ = fence
    m = re.match(r'^\s*(`{3,}|~{3,})\s*$', line)
    return bool(m) and m.group(1)[0] == char and len(m.group(1)) >= length


def section(lines, heading):
    start = level = None
    fence = None
    for i, line in enumerate(lines):
        if fence is not None:
            if closes(fence, line):
                fence = None
            continue
        fence = opening_fence(line)
        if fence is not None:
            continue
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


def code_blocks(lines):
    """Every code block as (kind, text), in order: kind is "indented" or the
    opening fence."""
    blocks = []       # [kind, lines], each put here where it starts
    base = 0          # where the text the next block belongs to starts
    code = None       # the indented block being read, or None
    blank = True
    fence = None      # the fenced block being read, or None
    fence_at = 0
    opened = None     # the fence that opened it
    for line in lines:
        if fence is not None:
            if closes(opened, line):
                fence = None
            else:
                fence.append(line[min(fence_at, indent(line)):])
            continue
        opened = opening_fence(line)
        if opened is not None:
            fence_at = indent(line)
            fence = []
            blocks.append([opened[2], fence])
            code = None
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
            blocks.append(['indented', code])
        else:
            code = None
            item = re.match(r'^(\s*)(?:[-*+]|\d+[.)])\s+', line)
            base = len(item.group(0)) if item else at
        blank = False
    out = []
    for kind, block in blocks:
        while block and not block[-1]:
            block.pop()
        out.append((kind, '\n'.join(block) + '\n'))
    return out


def indented_blocks(lines):
    return [text for kind, text in code_blocks(lines) if kind == 'indented']


def fenced_block(lines, lang):
    for kind, text in code_blocks(lines):
        if kind != 'indented' and kind.lstrip('`~').strip() == lang:
            return text
    return None


def main():
    args = sys.argv[1:]
    lang = None
    every = len(args) == 3 and args[2] == '--every'
    if every:
        args = args[:2]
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
    if every:
        blocks = [kind + '\n' + text for kind, text in code_blocks(part)]
        if not blocks:
            sys.exit(f'readme-code: {path}, "{heading}": no code')
    else:
        blocks = indented_blocks(part)
        if not blocks:
            sys.exit(f'readme-code: {path}, "{heading}": no indented code')
    sys.stdout.write(''.join(b + '\0' for b in blocks))


if __name__ == '__main__':
    main()
