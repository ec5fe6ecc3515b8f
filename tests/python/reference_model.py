"""A plain reference model of what parse answers, for the differential tests.

It builds the element tree that the open-element rules give (tags found byte
by byte, implied end tags, end-tag scopes, raw-text and void elements), then
matches a small selector subset on that tree with ordinary tree walks.  It is
written for clarity, not speed: nothing here shares code or data layout with
the streaming engine.
"""

import re

WHITESPACE = b"\t\n\x0c\r "
CLASS_SPLIT = re.compile(rb"[\t\n\x0c\r ]+")

VOID = 0x1
CLOSES_P = 0x2
P = 0x4
BUTTON = 0x8
LI = 0x10
DD_DT = 0x20
OPTION = 0x40
OPTGROUP = 0x80
TR = 0x100
TD_TH = 0x200
TABLE_PART = 0x400
SCOPE_BOUNDARY = 0x800
LIST_BOUNDARY = 0x1000
TABLE_BOUNDARY = 0x2000
HARD_BOUNDARY = 0x4000
SCRIPT = 0x8000
STYLE = 0x10000
TEXTAREA = 0x20000
TITLE = 0x40000

_CLASSES = [
    (VOID, "area base br col embed hr img input link meta param source track wbr"),
    (CLOSES_P, "address article aside blockquote div dl fieldset footer form h1 h2 h3 h4 h5 h6 "
               "header hr main nav ol p pre section table ul"),
    (P, "p"),
    (BUTTON, "button"),
    (LI, "li"),
    (DD_DT, "dd dt"),
    (OPTION, "option"),
    (OPTGROUP, "optgroup"),
    (TR, "tr"),
    (TD_TH, "td th"),
    (TABLE_PART, "caption colgroup tbody tfoot thead tr"),
    (SCOPE_BOUNDARY, "applet marquee object table td th"),
    (LIST_BOUNDARY, "ol ul"),
    (TABLE_BOUNDARY, "html table template"),
    (HARD_BOUNDARY, "html template"),
    (SCRIPT, "script"),
    (STYLE, "style"),
    (TEXTAREA, "textarea"),
    (TITLE, "title"),
]
FLAGS = {}
for _bit, _names in _CLASSES:
    for _name in _names.split():
        FLAGS[_name.encode()] = FLAGS.get(_name.encode(), 0) | _bit

RAW_TEXT = [(SCRIPT, b"script"), (STYLE, b"style"), (TEXTAREA, b"textarea"), (TITLE, b"title")]
RAW_TEXT_END = {
    name: re.compile(b"</" + name + rb"(?=[\t\n\x0c\r />]|\Z)", re.IGNORECASE) for _, name in RAW_TEXT
}
START_NAME_END = re.compile(rb"[\t\n\x0c\r \"'=>]")
QUOTE_OR_GT = re.compile(rb"[\"'>]")
UNQUOTED_END = START_NAME_END


def classify(name):
    # bytes.lower() folds A-Z only, as the element table does.
    return FLAGS.get(name.lower(), 0)


def same_name(a, b):
    return len(a) == len(b) and a.lower() == b.lower()


# ---------------------------------------------------------------- tokenizer


def skip_quoted(data, pos, quote):
    """Position of the quote that closes a section opened just before pos."""
    while True:
        q = data.find(quote, pos)
        if q < 0:
            return -1
        run = 0
        while q - 1 - run >= 0 and data[q - 1 - run] == 0x5C:
            run += 1
        if run % 2 == 0:
            return q
        pos = q + 1


def tag_end(data, pos):
    """Just past the first '>' outside quotes, or the input length."""
    while True:
        m = QUOTE_OR_GT.search(data, pos)
        if m is None:
            return len(data)
        if data[m.start()] == 0x3E:
            return m.start() + 1
        close = skip_quoted(data, m.start() + 1, data[m.start():m.start() + 1])
        if close < 0:
            return len(data)
        pos = close + 1


def comment_end(data, n0):
    size = len(data)
    if n0 < size and data[n0] == 0x3E:
        return n0 + 1
    if data[n0:n0 + 2] == b"->":
        return n0 + 2
    g = data.find(b">", n0)
    while g >= 0:
        if data[g - 2:g] == b"--" or data[g - 3:g] == b"--!":
            return g + 1
        g = data.find(b">", g + 1)
    return size


def scan_attributes(data, pos):
    """Attribute pairs of a start tag from after its name, and the tag end."""
    size = len(data)
    pairs = []
    pending = None
    equals = False
    while True:
        while pos < size and data[pos] in WHITESPACE:
            pos += 1
        if pos >= size:
            break
        c = data[pos]
        if c == 0x3D:
            equals = True
            pos += 1
            continue
        if c == 0x3E:
            pos += 1
            break
        if c in (0x22, 0x27):
            close = skip_quoted(data, pos + 1, data[pos:pos + 1])
            if close < 0:
                token, pos = data[pos + 1:], size
            else:
                token, pos = data[pos + 1:close], close + 1
        else:
            m = UNQUOTED_END.search(data, pos)
            stop = m.start() if m else size
            token = data[pos:stop]
            pos = stop
            if not equals and pos < size and data[pos] == 0x3E and token.endswith(b"/"):
                token = token[:-1]
                if not token:
                    pos += 1
                    break
        if pending is None:
            pending = token
        elif equals:
            pairs.append((pending, token))
            pending = None
        else:
            pairs.append((pending, None))
            pending = token
        equals = False
    if pending is not None:
        pairs.append((pending, None))
    return pairs, pos


def next_token(data, pos):
    """The next tag at or after pos: ('start', lt, name, after_name), ('end', lt, name, end),
    ('markup', lt, end) or None."""
    size = len(data)
    while True:
        lt = data.find(b"<", pos)
        if lt < 0 or lt == size - 1:
            return None
        p = lt + 1
        while p < size and (data[p] in WHITESPACE or data[p] == 0x3C):
            p += 1
        if p >= size:
            return None
        c = data[p]
        if c == 0x21:
            if data[p + 1:p + 3] == b"--":
                return ("markup", lt, comment_end(data, p + 3))
            g = data.find(b">", p + 1)
            return ("markup", lt, g + 1 if g >= 0 else size)
        if c == 0x2F:
            g = data.find(b">", p + 1)
            e = g if g >= 0 else size
            return ("end", lt, data[p + 1:e].strip(WHITESPACE), g + 1 if g >= 0 else size)
        m = START_NAME_END.search(data, p)
        after = m.start() if m else size
        name_end = after
        if after < size and data[after] == 0x3E and data[after - 1] == 0x2F:
            name_end = after - 1
        if name_end > p:
            return ("start", lt, data[p:name_end], after)
        pos = max(lt + 1, tag_end(data, after))


# ---------------------------------------------------------------- tree


class Node:
    def __init__(self, index, name, attributes, parent, void, start):
        self.index = index
        self.name = name
        self.lower = name.lower()
        self.attributes = attributes
        self.parent = parent
        self.children = []
        self.void = void
        self.start = start  # just past the start tag
        self.close = None  # the '<' of what closed it, or the input length
        self.id = next((v for k, v in attributes if k.lower() == b"id" and v is not None), None)
        self.class_value = next((v for k, v in attributes if k.lower() == b"class" and v is not None), None)
        self.classes = set(w for w in CLASS_SPLIT.split(self.class_value) if w) if self.class_value else set()
        self.flags = classify(name)
        self.position = len(parent.children) if parent is not None else 0
        self.last = index  # index of its last descendant, set when the tree is built

    def other_attributes(self):
        """The attributes besides the first valued id and the first valued class."""
        out, seen_id, seen_class = [], False, False
        for name, value in self.attributes:
            if name.lower() == b"id" and value is not None and not seen_id:
                seen_id = True
            elif name.lower() == b"class" and value is not None and not seen_class:
                seen_class = True
            else:
                out.append((name, value))
        return out

    def inner_html(self, data):
        if self.void:
            return None
        return data[self.start:self.close]

    def ancestors(self):
        node = self.parent
        while node is not None and node.index >= 0:
            yield node
            node = node.parent

    def previous_siblings(self):
        return self.parent.children[:self.position]


class Document:
    def __init__(self, data):
        self.data = data
        self.root = Node(-1, b"", [], None, False, 0)
        self.nodes = []
        self.build()

    def build(self):
        data, size = self.data, len(self.data)
        stack = [self.root]
        pos = 0
        while True:
            token = next_token(data, pos)
            if token is None:
                break
            if token[0] == "markup":
                pos = token[2]
                continue
            if token[0] == "end":
                _, lt, name, pos = token
                self.close_by_name(stack, name, lt)
                continue
            _, lt, name, after = token
            flags = classify(name)
            self.implied_end_tags(stack, flags, lt)
            attributes, pos = scan_attributes(data, after)
            node = Node(len(self.nodes), name, attributes, stack[-1], bool(flags & VOID), pos)
            self.nodes.append(node)
            stack[-1].children.append(node)
            if node.void:
                continue
            stack.append(node)
            for bit, raw_name in RAW_TEXT:
                if flags & bit:
                    m = RAW_TEXT_END[raw_name].search(data, pos)
                    if m is None:
                        pos = size
                    else:
                        self.close_by_name(stack, raw_name, m.start())
                        g = data.find(b">", m.start())
                        pos = g + 1 if g >= 0 else size
                    break
        for node in stack[1:]:
            node.close = size
        for node in reversed(self.nodes):
            if node.children:
                node.last = node.children[-1].last
        self.root.last = len(self.nodes) - 1

    @staticmethod
    def close_from(stack, at, position):
        for node in stack[at:]:
            node.close = position
        del stack[at:]

    def implied_end_tags(self, stack, flags, lt):
        def walk(target, stops):
            # Index of the nearest open entry with the target bit, searching down
            # from the top until an entry with a stop bit.
            for i in range(len(stack) - 1, 0, -1):
                entry = stack[i].flags
                if entry & target:
                    return i
                if entry & stops:
                    return None
            return None

        def close(target, stops):
            i = walk(target, stops)
            if i is not None:
                self.close_from(stack, i, lt)

        if flags & CLOSES_P:
            close(P, HARD_BOUNDARY | SCOPE_BOUNDARY)
        if flags & BUTTON:
            close(BUTTON, HARD_BOUNDARY | SCOPE_BOUNDARY)
        elif flags & LI:
            close(LI, HARD_BOUNDARY | SCOPE_BOUNDARY | LIST_BOUNDARY)
        elif flags & DD_DT:
            close(DD_DT, HARD_BOUNDARY | SCOPE_BOUNDARY | LIST_BOUNDARY)
        elif flags & (OPTION | OPTGROUP):
            self.close_option(stack, OPTION, lt)
            if flags & OPTGROUP:
                self.close_option(stack, OPTGROUP, lt)
        elif flags & TR:
            close(TR, HARD_BOUNDARY | TABLE_BOUNDARY)
        elif flags & TD_TH:
            close(TD_TH, HARD_BOUNDARY | TABLE_BOUNDARY)

    def close_option(self, stack, target, lt):
        for i in range(len(stack) - 1, 0, -1):
            entry = stack[i].flags
            if entry & target:
                self.close_from(stack, i, lt)
                return
            if entry & HARD_BOUNDARY or not entry & (OPTION | OPTGROUP):
                return

    def close_by_name(self, stack, name, lt):
        if len(stack) > 1 and same_name(stack[-1].name, name):
            self.close_from(stack, len(stack) - 1, lt)
            return
        flags = classify(name)
        if flags & (LI | DD_DT):
            stops, select = SCOPE_BOUNDARY | LIST_BOUNDARY, False
        elif flags & BUTTON:
            stops, select = SCOPE_BOUNDARY | BUTTON, False
        elif flags & (TR | TD_TH | TABLE_PART):
            stops, select = TABLE_BOUNDARY, False
        elif flags & (OPTION | OPTGROUP):
            stops, select = 0, True
        else:
            stops, select = SCOPE_BOUNDARY, False
        for i in range(len(stack) - 1, 0, -1):
            entry = stack[i]
            if same_name(entry.name, name):
                self.close_from(stack, i, lt)
                return
            if entry.flags & (HARD_BOUNDARY | stops):
                return
            if select and not entry.flags & (OPTION | OPTGROUP):
                return


# ---------------------------------------------------------------- selectors


class Compound:
    """type, #id, .class, [attr] and [attr=value]; all optional (empty is *)."""

    def __init__(self, tag=None, id=None, classes=(), attributes=()):
        self.tag = tag
        self.id = id
        self.classes = tuple(classes)
        self.attributes = tuple(attributes)

    def text(self):
        out = self.tag or ""
        if self.id:
            out += "#" + self.id
        out += "".join("." + c for c in self.classes)
        for name, value in self.attributes:
            if value is None:
                out += "[%s]" % name
            else:
                out += "[%s=%s]" % (name, value if value.isalnum() else '"%s"' % value)
        return out or "*"

    def matches(self, node):
        if self.tag is not None and self.tag.encode().lower() != node.lower:
            return False
        if self.id is not None and node.id != self.id.encode():
            return False
        if any(c.encode() not in node.classes for c in self.classes):
            return False
        for name, value in self.attributes:
            wanted = None if value is None else value.encode()
            if not any(k.lower() == name.encode().lower() and (wanted is None or v == wanted)
                       for k, v in node.attributes):
                return False
        return True


class Alternative:
    """Compounds linked by ' ', '>', '+' or '~'.  The combinator of the first
    compound says how it relates to the anchor of a child part, or to the
    document in a root part: ' ' unless written after :scope or a leading '>'."""

    def __init__(self, steps, scope=False, lead=False):
        self.steps = steps  # [(combinator, Compound)]
        self.scope = scope
        self.lead = lead  # written with a leading '>' (and no :scope)

    def text(self, spaced=True):
        out = []
        for i, (combinator, compound) in enumerate(self.steps):
            if i or self.scope:
                out.append(" " if combinator == " " else (" %s " % combinator if spaced else combinator))
            out.append(compound.text())
        text = "".join(out)
        if self.lead:
            return "> " + text
        return ":scope" + text if self.scope else text


def related(combinator, earlier, later):
    if combinator == " ":
        return any(a is earlier for a in later.ancestors())
    if combinator == ">":
        return later.parent is earlier
    siblings = later.previous_siblings()
    if combinator == "+":
        return bool(siblings) and siblings[-1] is earlier
    return any(s is earlier for s in siblings)


def candidates(combinator, node):
    if combinator == " ":
        return list(node.ancestors())
    if combinator == ">":
        return [node.parent] if node.parent.index >= 0 else []
    siblings = node.previous_siblings()
    if combinator == "+":
        return siblings[-1:]
    return siblings


def alternative_matches(alternative, node, anchor, memo):
    """Does node match the whole alternative, the first compound relating to
    anchor (None: the document, where any element qualifies)?"""

    def at(i, n):
        key = (i, n.index)
        if key not in memo:
            combinator, compound = alternative.steps[i]
            if not compound.matches(n):
                memo[key] = False
            elif i == 0:
                if anchor is None:
                    # At the document a leading '>' asks for a top-level element.
                    memo[key] = combinator != ">" or n.parent.index < 0
                else:
                    memo[key] = related(combinator, anchor, n)
            else:
                memo[key] = any(at(i - 1, c) for c in candidates(combinator, n))
        return memo[key]

    return at(len(alternative.steps) - 1, node)


# ---------------------------------------------------------------- query parts


class Part:
    def __init__(self, kind, alternatives, save="only_inner_html", children=(), spaced=True):
        self.kind = kind  # "all" or "first"
        self.alternatives = alternatives
        self.save = save  # a Save preset name
        self.children = list(children)
        self.spaced = spaced

    def text(self):
        return ", ".join(a.text(self.spaced) for a in self.alternatives)

    def describe(self):
        out = "%s(%r, %s)" % (self.kind, self.text(), self.save)
        if self.children:
            out += ".then([%s])" % ", ".join(c.describe() for c in self.children)
        return out


def matches_of(document, part, anchor=None):
    """The model's answer for one part under one anchor node (None at the
    root): a list of (node, [answer of each child part]) in document order."""
    alternatives = part.alternatives
    memo = [{} for _ in alternatives]
    found = []
    nodes = document.nodes
    if anchor is not None:
        # Child parts look inside the anchor, or also after it for :scope + and ~.
        siblings = any(a.scope and a.steps[0][0] in "+~" for a in alternatives)
        nodes = nodes[anchor.index + 1:(anchor.parent.last if siblings else anchor.last) + 1]
    for node in nodes:
        if any(alternative_matches(a, node, anchor, m) for a, m in zip(alternatives, memo)):
            found.append(node)
            if part.kind == "first":
                break
    return [(node, [matches_of(document, c, node) for c in part.children]) for node in found]
