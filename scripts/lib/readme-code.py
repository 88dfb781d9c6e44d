#!/usr/bin/env python3
"""Prints the code of one section of a README, for CI to run as written.

    readme-code.py FILE HEADING            the indented code blocks
    readme-code.py FILE HEADING --fenced LANG   the first ```LANG (~~~LANG) block
    readme-code.py FILE HEADING --every    every code block, in order

HEADING is a heading's text without its #s ("Installing the API
libraries"); the section runs to the next heading of the same or a higher
level. The blocks are those a CommonMark reader shows as code: indented
ones (four columns past the text they belong to, a tab reaching the next
multiple of four) and fenced ones (``` or ~~~), wherever they stand: at the
top, inside a block quote (">"), a list item, or both. Each block is
printed without its indentation and its containers' markers, ended by a
NUL byte (bash: mapfile -d ''). With --every each block's first line is
"LINE KIND": the README's line where it starts, and "indented" or its
opening fence as written ("```sh", "```"). Fails, naming them, when the
section or the block is not there.
"""
import re
import sys

CODE_INDENT = 4

# The block structure of CommonMark (0.31), after the reference parser's
# "parsing strategy": each line first continues the open containers it can,
# then opens new blocks; only the leaves that hold code and the headings
# that bound a section are kept.
BULLET = re.compile(r'[*+-]')
ORDERED = re.compile(r'(\d{1,9})([.)])')
ATX = re.compile(r'#{1,6}(?:[ \t]+|$)')
FENCE = re.compile(r'`{3,}(?!.*`)|~{3,}')
CLOSING_FENCE = re.compile(r'(?:`{3,}|~{3,})(?=[ \t]*$)')
SETEXT = re.compile(r'(?:=+|-+)[ \t]*$')
THEMATIC_BREAK = re.compile(r'(?:\*[ \t]*){3,}$|(?:_[ \t]*){3,}$|(?:-[ \t]*){3,}$')
MAYBE_SPECIAL = re.compile(r'[#`~*+_=<>0-9-]')
NON_SPACE = re.compile(r'[^ \t\f\v\r\n]')

_TAGNAME = r'[A-Za-z][A-Za-z0-9-]*'
_ATTRIBUTE = (r'(?:\s+[a-zA-Z_:][a-zA-Z0-9:._-]*'
              r'(?:\s*=\s*(?:[^"\'=<>`\x00-\x20]+|\'[^\']*\'|"[^"]*"))?)')
_OPENTAG = '<' + _TAGNAME + _ATTRIBUTE + r'*\s*/?>'
_CLOSETAG = '</' + _TAGNAME + r'\s*>'
HTML_OPEN = [
    None,
    re.compile(r'<(?:script|pre|textarea|style)(?:\s|>|$)', re.I),
    re.compile(r'<!--'),
    re.compile(r'<[?]'),
    re.compile(r'<![A-Za-z]'),
    re.compile(r'<!\[CDATA\['),
    re.compile(r'</?(?:address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|'
               r'dialog|dir|div|dl|dt|fieldset|figcaption|figure|footer|form|frame|frameset|h[123456]|head|header|'
               r'hr|html|iframe|legend|li|link|main|menu|menuitem|nav|noframes|ol|optgroup|option|p|param|search|'
               r'section|summary|table|tbody|td|tfoot|th|thead|title|tr|track|ul)(?:\s|/?>|$)', re.I),
    re.compile(r'(?:' + _OPENTAG + '|' + _CLOSETAG + r')\s*$', re.I),
]
HTML_CLOSE = [None, re.compile(r'</(?:script|pre|textarea|style)>', re.I), re.compile(r'-->'),
              re.compile(r'\?>'), re.compile(r'>'), re.compile(r'\]\]>')]

CONTAINERS = ('document', 'block_quote', 'list', 'item')
ACCEPTS_LINES = ('paragraph', 'code', 'html')


class Block:
    def __init__(self, kind, parent, line):
        self.kind = kind
        self.parent = parent
        self.children = []
        self.open = True
        self.line = line
        self.content = []
        self.fenced = False
        self.fence = ''
        self.list_data = None
        self.html_type = 0
        self.level = 0

    def can_contain(self, kind):
        if self.kind == 'list':
            return kind == 'item'
        return self.kind in CONTAINERS and kind != 'item'


def peek(line, pos):
    return line[pos] if pos < len(line) else ''


class Parser:
    def __init__(self):
        self.doc = Block('document', None, 1)
        self.tip = self.doc
        self.old_tip = self.doc
        self.last_matched = self.doc
        self.all_closed = True
        self.line_no = 0
        self.line = ''
        self.offset = self.column = 0
        self.next_nonspace = self.next_nonspace_column = 0
        self.indent = 0
        self.indented = self.blank = self.partial_tab = False

    # -- position on the line, tabs counted to the next multiple of 4 --
    def find_next_nonspace(self):
        i, cols = self.offset, self.column
        while i < len(self.line) and self.line[i] in ' \t':
            cols += 1 if self.line[i] == ' ' else 4 - cols % 4
            i += 1
        self.blank = i >= len(self.line)
        self.next_nonspace, self.next_nonspace_column = i, cols
        self.indent = cols - self.column
        self.indented = self.indent >= CODE_INDENT

    def advance_next_nonspace(self):
        self.offset, self.column = self.next_nonspace, self.next_nonspace_column
        self.partial_tab = False

    def advance_offset(self, count, columns):
        while count > 0 and self.offset < len(self.line):
            if self.line[self.offset] == '\t':
                to_tab = 4 - self.column % 4
                if columns:
                    self.partial_tab = to_tab > count
                    step = min(to_tab, count)
                    self.column += step
                    self.offset += 0 if self.partial_tab else 1
                    count -= step
                else:
                    self.partial_tab = False
                    self.column += to_tab
                    self.offset += 1
                    count -= 1
            else:
                self.partial_tab = False
                self.offset += 1
                self.column += 1
                count -= 1

    # -- the tree --
    def add_line(self):
        text = ''
        if self.partial_tab:
            self.offset += 1
            text = ' ' * (4 - self.column % 4)
        self.tip.content.append(text + self.line[self.offset:])

    def add_child(self, kind):
        while not self.tip.can_contain(kind):
            self.finalize(self.tip)
        block = Block(kind, self.tip, self.line_no)
        self.tip.children.append(block)
        self.tip = block
        return block

    def finalize(self, block):
        block.open = False
        self.tip = block.parent

    def close_unmatched(self):
        if not self.all_closed:
            while self.old_tip is not self.last_matched:
                parent = self.old_tip.parent
                self.finalize(self.old_tip)
                self.old_tip = parent
            self.all_closed = True

    # -- continuing an open block: 0 matched, 1 not, 2 the line is done --
    def continues(self, block):
        line = self.line
        if block.kind == 'block_quote':
            if self.indented or peek(line, self.next_nonspace) != '>':
                return 1
            self.advance_next_nonspace()
            self.advance_offset(1, False)
            if peek(line, self.offset) in (' ', '\t'):
                self.advance_offset(1, True)
            return 0
        if block.kind == 'item':
            data = block.list_data
            if self.blank:
                if not block.children:
                    return 1
                self.advance_next_nonspace()
            elif self.indent >= data['marker_offset'] + data['padding']:
                self.advance_offset(data['marker_offset'] + data['padding'], True)
            else:
                return 1
            return 0
        if block.kind in ('heading', 'thematic_break'):
            return 1
        if block.kind == 'code':
            if block.fenced:
                m = None
                if self.indent <= 3 and peek(line, self.next_nonspace) == block.fence[0]:
                    m = CLOSING_FENCE.match(line, self.next_nonspace)
                if m and len(m.group(0)) >= len(block.fence):
                    self.finalize(block)
                    return 2
                i = block.fence_offset
                while i > 0 and peek(line, self.offset) in (' ', '\t'):
                    self.advance_offset(1, True)
                    i -= 1
            elif self.indent >= CODE_INDENT:
                self.advance_offset(CODE_INDENT, True)
            elif self.blank:
                self.advance_next_nonspace()
            else:
                return 1
            return 0
        if block.kind == 'html':
            return 1 if self.blank and block.html_type in (6, 7) else 0
        if block.kind == 'paragraph':
            return 1 if self.blank else 0
        return 0  # document, list

    # -- opening a block: 0 none, 1 a container, 2 a leaf --
    def list_marker(self, container):
        if self.indent >= 4:
            return None
        rest = self.line[self.next_nonspace:]
        data = {'marker_offset': self.indent}
        m = BULLET.match(rest)
        if m:
            data.update(type='bullet', char=m.group(0))
        else:
            m = ORDERED.match(rest)
            if not m or (container.kind == 'paragraph' and int(m.group(1)) != 1):
                return None
            data.update(type='ordered', char=m.group(2))
        after = self.next_nonspace + len(m.group(0))
        if peek(self.line, after) not in ('', ' ', '\t'):
            return None
        if container.kind == 'paragraph' and not NON_SPACE.search(self.line[after:]):
            return None
        self.advance_next_nonspace()
        self.advance_offset(len(m.group(0)), True)
        start_col, start_off = self.column, self.offset
        while True:
            self.advance_offset(1, True)
            if not (self.column - start_col < 5 and peek(self.line, self.offset) in (' ', '\t')):
                break
        spaces = self.column - start_col
        if spaces >= 5 or spaces < 1 or self.offset >= len(self.line):
            data['padding'] = len(m.group(0)) + 1
            self.column, self.offset = start_col, start_off
            if peek(self.line, self.offset) in (' ', '\t'):
                self.advance_offset(1, True)
        else:
            data['padding'] = len(m.group(0)) + spaces
        return data

    def block_start(self, container):
        line, rest = self.line, self.line[self.next_nonspace:]
        if not self.indented:
            if peek(line, self.next_nonspace) == '>':
                self.advance_next_nonspace()
                self.advance_offset(1, False)
                if peek(line, self.offset) in (' ', '\t'):
                    self.advance_offset(1, True)
                self.close_unmatched()
                self.add_child('block_quote')
                return 1
            m = ATX.match(rest)
            if m:
                self.advance_next_nonspace()
                self.advance_offset(len(m.group(0)), False)
                self.close_unmatched()
                heading = self.add_child('heading')
                heading.level = len(m.group(0).strip())
                text = re.sub(r'^[ \t]*#+[ \t]*$', '', line[self.offset:])
                heading.content = [re.sub(r'[ \t]+#+[ \t]*$', '', text)]
                self.offset = len(line)
                return 2
            m = FENCE.match(rest)
            if m:
                self.close_unmatched()
                code = self.add_child('code')
                code.fenced = True
                code.fence = m.group(0)
                code.fence_offset = self.indent
                code.opening = rest.strip()
                self.advance_next_nonspace()
                self.advance_offset(len(m.group(0)), False)
                return 2
            if peek(line, self.next_nonspace) == '<':
                lazy = not self.all_closed and not self.blank and self.tip.kind == 'paragraph'
                for kind in range(1, 8):
                    if HTML_OPEN[kind].match(rest) and (kind < 7 or (container.kind != 'paragraph' and not lazy)):
                        self.close_unmatched()
                        self.add_child('html').html_type = kind
                        return 2
            m = SETEXT.match(rest) if container.kind == 'paragraph' else None
            if m:
                self.close_unmatched()
                container.kind = 'heading'
                container.level = 1 if m.group(0)[0] == '=' else 2
                self.tip = container
                self.offset = len(line)
                return 2
            if THEMATIC_BREAK.match(rest):
                self.close_unmatched()
                self.add_child('thematic_break')
                self.offset = len(line)
                return 2
        if not self.indented or container.kind == 'list':
            data = self.list_marker(container)
            if data:
                self.close_unmatched()
                tip = self.tip.list_data if self.tip.kind == 'list' else None
                if tip is None or (tip['type'], tip['char']) != (data['type'], data['char']):
                    self.add_child('list').list_data = data
                self.add_child('item').list_data = data
                return 1
        if self.indented and self.tip.kind != 'paragraph' and not self.blank:
            self.advance_offset(CODE_INDENT, True)
            self.close_unmatched()
            self.add_child('code')
            return 2
        return 0

    def incorporate(self, line):
        self.line_no += 1
        self.line = line.replace('\0', '\ufffd')
        self.offset = self.column = 0
        self.blank = self.partial_tab = False
        self.old_tip = self.tip
        container = self.doc
        all_matched = True
        while container.children and container.children[-1].open:
            container = container.children[-1]
            self.find_next_nonspace()
            result = self.continues(container)
            if result == 2:
                return
            if result == 1:
                all_matched = False
                container = container.parent
                break
        self.all_closed = container is self.old_tip
        self.last_matched = container
        matched_leaf = container.kind in ('code', 'html')
        while not matched_leaf:
            self.find_next_nonspace()
            if not self.indented and not MAYBE_SPECIAL.match(self.line, self.next_nonspace):
                self.advance_next_nonspace()
                break
            result = self.block_start(container)
            if result == 0:
                self.advance_next_nonspace()
                break
            container = self.tip
            matched_leaf = result == 2
        if not self.all_closed and not self.blank and self.tip.kind == 'paragraph':
            self.add_line()  # a lazy continuation
            return
        self.close_unmatched()
        if container.kind in ACCEPTS_LINES:
            self.add_line()
            if container.kind == 'html' and 1 <= container.html_type <= 5 and \
                    HTML_CLOSE[container.html_type].search(self.line, self.offset):
                self.finalize(container)
        elif self.offset < len(self.line) and not self.blank:
            self.add_child('paragraph')
            self.advance_next_nonspace()
            self.add_line()


def parse(text):
    """The document's headings and code blocks in order: ("heading", line,
    level, text) and ("code", line, kind, code)."""
    parser = Parser()
    lines = re.split(r'\r\n|\n|\r', text)
    if lines and lines[-1] == '':
        lines.pop()
    for line in lines:
        parser.incorporate(line)
    out = []

    def walk(block):
        if block.kind == 'heading':
            out.append(('heading', block.line, block.level, ' '.join(block.content).strip()))
        elif block.kind == 'code' and block.fenced:
            # (its first line is the opening fence's info string)
            out.append(('code', block.line, block.opening, ''.join(c + '\n' for c in block.content[1:])))
        elif block.kind == 'code':
            lines = list(block.content)
            while lines and not lines[-1].strip(' \t'):
                lines.pop()
            out.append(('code', block.line, 'indented', ''.join(c + '\n' for c in lines)))
        for child in block.children:
            walk(child)
    walk(parser.doc)
    return out


def section(items, heading):
    """The code blocks of a heading's section as (line, kind, code), or None
    when there is no such heading."""
    level = None
    blocks = []
    for item in items:
        if item[0] == 'heading':
            if level is None:
                if item[3] == heading:
                    level = item[2]
            elif item[2] <= level:
                break
        elif level is not None:
            blocks.append(item[1:])
    return blocks if level is not None else None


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
        blocks = section(parse(f.read()), heading)
    if blocks is None:
        sys.exit(f'readme-code: {path} has no section "{heading}"')
    if lang is not None:
        for _, kind, code in blocks:
            if kind != 'indented' and kind.lstrip('`~').split(maxsplit=1)[:1] == [lang]:
                sys.stdout.write(code)
                return
        sys.exit(f'readme-code: {path}, "{heading}": no ```{lang} block')
    if every:
        out = [f'{line} {kind}\n{code}' for line, kind, code in blocks]
        if not out:
            sys.exit(f'readme-code: {path}, "{heading}": no code')
    else:
        out = [code for _, kind, code in blocks if kind == 'indented']
        if not out:
            sys.exit(f'readme-code: {path}, "{heading}": no indented code')
    sys.stdout.write(''.join(b + '\0' for b in out))


if __name__ == '__main__':
    main()
