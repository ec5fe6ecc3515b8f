"""parse against a plain reference model: tree by the open-element rules, selectors by tree walks.

Random small documents (omitted and stray end tags, void elements, comments,
odd markup) and random query trees from a small selector subset are run
through both: element names, ids, classes, other attributes, order (see
agrees for the one order the model leaves open), nesting and inner HTML must
agree, and so must the number of stored elements.  Every
corpus page gets two fixed sets of queries over well-structured tags.
"""

import random
from pathlib import Path

import pytest

from reference_model import Alternative, Compound, Document, Part, matches_of
from tezu import Query, Save, parse

PAGES = Path(__file__).resolve().parents[2].parent / "shared" / "corpus" / "pages"

SAVES = {"only_inner_html": Save.only_inner_html, "all": Save.all, "none": Save.none, "name_only": Save.name_only}
HAS_ATTRIBUTES = {"only_inner_html": True, "all": True, "none": True, "name_only": False}
HAS_INNER_HTML = {"only_inner_html": True, "all": True, "none": False, "name_only": False}


def builder(factory, part):
    made = getattr(factory, part.kind)(part.text(), SAVES[part.save]())
    if part.children:
        made.then(lambda f: [builder(f, child) for child in part.children])
    return made


def child_texts(group):
    """Child part texts of a group of parts that share one hit list, each once."""
    return list(dict.fromkeys(c.text() for part in group for c in part.children))


def tezu_view(elements, group):
    view = []
    for element in elements:
        children = {}
        for text in child_texts(group):
            try:
                found = element.get(text)
            except ValueError:
                found = []
            else:
                assert found, "get never answers an empty list"
            children[text] = tezu_view(found, [c for part in group for c in part.children if c.text() == text])
        view.append((element.name, element.id, element.class_name, element.attributes, element.inner_html, children))
    return view


def model_view(document, entries):
    """The expected view of one hit list filled by the (part, answer) entries:
    parts with the same text under the same parent share a list, in the order
    of the start tags.  The view is a list of groups, one per element, holding
    that element's records in query order."""

    def text(value):
        return None if value is None else value.decode()

    records = sorted(((node.index, order, part, node, children)
                      for order, (part, answer) in enumerate(entries) for node, children in answer),
                     key=lambda record: record[:2])
    texts = child_texts([part for part, _ in entries])
    groups = []
    for index, _, part, node, children in records:
        saves_attributes = HAS_ATTRIBUTES[part.save]
        # The first valued id and class are read through id and class_name only.
        others = node.other_attributes() if saves_attributes else []
        nested = {t: model_view(document, [(c, a) for c, a in zip(part.children, children) if c.text() == t])
                  for t in texts}
        if not groups or groups[-1][0] != index:
            groups.append((index, []))
        groups[-1][1].append((node.name.decode(), text(node.id) if saves_attributes else None,
                              text(node.class_value) if saves_attributes else None,
                              {k.decode(): text(v) for k, v in others},
                              text(node.inner_html(document.data)) if HAS_INNER_HTML[part.save] else None, nested))
    return [group for _, group in groups]


def agrees(expected, got, ordered=False):
    """Does tezu's flat list got hold the expected groups, element by element?

    Records of one element in a child list come from sibling parts with the
    same text; they are stored in the order the executor holds its states,
    which scoped copies and removals reshuffle, so a tree model cannot predict
    it and they are compared as a set.  Records of one element in a top-level
    list come from different queries and keep query order (ordered)."""
    if len(got) != sum(len(group) for group in expected):
        return False
    position = 0
    for group in expected:
        pending = list(group)
        for item in got[position:position + len(group)]:
            found = next((k for k, wanted in enumerate(pending[:1] if ordered else pending)
                          if record_agrees(wanted, item)), None)
            if found is None:
                return False
            del pending[found]
        position += len(group)
    return True


def record_agrees(expected, got):
    return (expected[:-1] == got[:-1] and expected[-1].keys() == got[-1].keys()
            and all(agrees(expected[-1][t], got[-1][t]) for t in expected[-1]))


def count(view):
    return sum(1 + sum(count(c) for c in item[-1].values()) for group in view for item in group)


def check(html, parts):
    document = Document(html.encode())
    store = parse(html, [builder(Query, part).build() for part in parts])
    expected_total = 0
    for text in dict.fromkeys(part.text() for part in parts):
        group = [part for part in parts if part.text() == text]
        expected = model_view(document, [(part, matches_of(document, part)) for part in group])
        got = tezu_view(store.get(text) or [], group)
        assert agrees(expected, got, ordered=True), "%s\nqueries: %s\nexpected: %r\ngot: %r" % (
            html, ", ".join(part.describe() for part in group), expected, got)
        expected_total += count(expected)
    assert len(store) == expected_total


# ---------------------------------------------------------------- random cases

TAGS = ["div", "p", "span", "a", "li", "ul", "section", "b"]
VOIDS = ["img", "br"]
BOUNDARY_TAGS = ["table", "td", "tr", "button", "dd", "dt", "option", "optgroup", "ul"]
# Markup that the tokenizer must pass over, or read in a less obvious way.
ODD_MARKUP = ["<!-- <p> -->", "<!---->", "<!--->", "<!--!>", "<!DOCTYPE html>", "<![CDATA[<p>]]>", "<>", "<'x>y'>",
              "< div>", "<<span>", "</ span >", "</div foo>", "</>", "a < b", "<a/b>", "<p/>",
              "<script>'<div>'</p></script>", "<script><!--</SCRIPT >", "<style>p{}</style>",
              "<title><b>t</title >", "<textarea></div></textarea/>", "<scripts>"]
UNCLOSED_ENDS = ["<!-- <p>", "<div title='x", "<span", "</div", "<script><p>", "<"]
ATTRIBUTE_TESTS = [("title", None), ("title", "t1"), ("TITLE", "x>y"), ("id", "a"), ("id", None), ("class", None),
                   ("class", "z")]
WORDS = ["x", "hi ", " a b ", "&amp;", "\n"]


def random_attributes(rng):
    out = []
    if rng.random() < 0.3:
        out.append("id=%s" % rng.choice("abc"))
    if rng.random() < 0.4:
        out.append('class="%s"' % " ".join(rng.sample("xyz", rng.randint(1, 2))))
    if rng.random() < 0.2:
        out.append(rng.choice(["title", "title=t1", "title='t2'", 'TITLE="t1"', "title='x>y'"]))
    if rng.random() < 0.15:
        # Repeated and valueless ids and classes: only the first valued one is the
        # element's id or class; the others are plain attributes.
        out.append(rng.choice(["id", "ID=a", "id=b", "class", "class=z", "CLASS='x'"]))
    rng.shuffle(out)
    return "".join(" " + a for a in out)


def cased(rng, name):
    return name.upper() if rng.random() < 0.05 else name


def random_document(rng):
    out, stack = [], []
    for _ in range(rng.randint(10, 60)):
        r = rng.random()
        if r < 0.42 and len(stack) < 8:
            name = rng.choice(TAGS) if rng.random() < 0.88 else rng.choice(BOUNDARY_TAGS)
            out.append("<%s%s>" % (cased(rng, name), random_attributes(rng)))
            stack.append(name)
        elif r < 0.52:
            out.append("<%s%s%s>" % (rng.choice(VOIDS), random_attributes(rng), rng.choice(["", "/", " /"])))
        elif r < 0.75 and stack:
            name = stack.pop()
            if rng.random() < (0.5 if name in ("p", "li") else 0.1):
                continue  # left to implied end tags, an enclosing end tag or the end of input
            out.append("</%s>" % cased(rng, name))
        elif r < 0.82:
            out.append("</%s>" % rng.choice(TAGS))  # stray, or closing an ancestor early
        elif r < 0.86:
            out.append(rng.choice(ODD_MARKUP))
        else:
            out.append(rng.choice(WORDS))
    if rng.random() < 0.5:
        out.extend("</%s>" % name for name in reversed(stack))
    elif rng.random() < 0.2:
        out.append(rng.choice(UNCLOSED_ENDS))
    return "".join(out)


def random_compound(rng, plain=False):
    tag = rng.choice(TAGS + VOIDS + ["div", "span", "p", "li"]) if rng.random() < 0.8 else None
    extra = rng.random() * (2 if plain else 1)
    element_id = rng.choice("abc") if extra < 0.06 else None
    classes = rng.sample("xyz", 1) if 0.06 <= extra < 0.2 or (tag is None and extra < 0.8) else []
    attributes = [rng.choice(ATTRIBUTE_TESTS)] if 0.2 <= extra < 0.26 else []
    if tag and rng.random() < 0.05:
        tag = tag.upper()
    return Compound(tag, element_id, classes, attributes)


def random_alternative(rng, child, chains=False, then_steps=False, descendants=False, then_child=False,
                       child_last=False):
    """With chains, mostly `~` steps, more of them; with then_steps too, a
    step after a `~` step mostly goes inside the element it matched or to
    its next sibling; with descendants, mostly descendant steps, two or more
    of them; with then_child too, a step after a descendant one is often a
    child one; with child_last, the last step is a child one."""
    steps = [(" ", random_compound(rng, plain=child))]
    lengths = [1, 1, 2] if chains or descendants else [7, 2, 1] if child else [5, 3, 1]
    for _ in range(rng.choices([0, 1, 2], lengths)[0] + (chains or descendants)):
        after_sibling = then_steps and (steps[-1][0] == "~" or (len(steps) == 1 and child))
        after_descendant = then_child and steps[-1][0] == " "
        weights = ([3, 3, 3, 1] if after_sibling else [1, 1, 1, 6] if chains
                   else [4, 5, 1, 1] if after_descendant else [8, 1, 1, 1] if descendants else [4, 3, 2, 2])
        combinator = rng.choices([" ", ">", "+", "~"], weights)[0]
        if combinator in " >" and steps[-1][1].tag in VOIDS:
            steps[-1][1].tag = rng.choice(TAGS)  # a void element has no children
        steps.append((combinator, random_compound(rng, plain=child)))
    if child_last and len(steps) > 1:
        steps[-1] = (">", steps[-1][1])
        if steps[-2][1].tag in VOIDS:
            steps[-2][1].tag = rng.choice(TAGS)
    scope = child and rng.random() < (0.15 if descendants else 0.4)
    lead = not scope and rng.random() < 0.08
    if scope:
        steps[0] = ("~" if chains and rng.random() < 0.7 else rng.choice([" ", ">", "+", "~"]), steps[0][1])
    elif lead:
        steps[0] = (">", steps[0][1])
    return Alternative(steps, scope, lead)


def random_part(rng, level, child=False, chains=False, then_steps=False, descendants=False, then_child=False,
                sections=False, shared_keys=False, child_last=False):
    """With sections, a top part has two or three child parts and the others
    up to three; with shared_keys, a child part repeats the text of one
    before it more often."""
    alternatives = [random_alternative(rng, child, chains, then_steps, descendants, then_child, child_last)
                    for _ in range(rng.choices([1, 2], [4, 1])[0])]
    part = Part(rng.choice(["all", "first"]), alternatives, rng.choice(sorted(SAVES)), spaced=rng.random() < 0.7)
    if level < 2:
        count = (rng.choices([0, 1, 2], [3, 2, 1])[0] if not sections else rng.choice([2, 3]) if level == 0
                 else rng.choices([0, 1, 2, 3], [2, 2, 1, 1])[0])
        part.children = random_siblings(rng, count, level + 1, child=True, chains=chains, then_steps=then_steps,
                                        descendants=descendants, then_child=then_child, sections=sections,
                                        shared_keys=shared_keys, child_last=child_last)
    return part


def random_siblings(rng, count, level, child, chains=False, then_steps=False, descendants=False, then_child=False,
                    sections=False, shared_keys=False, child_last=False):
    parts = []
    for _ in range(count):
        part = random_part(rng, level, child, chains, then_steps, descendants, then_child, sections, shared_keys,
                           child_last)
        if parts and rng.random() < (0.4 if shared_keys else 0.15):
            # The same selector text again: both parts fill one hit list.
            shared = rng.choice(parts)
            part.alternatives, part.spaced = shared.alternatives, shared.spaced
        parts.append(part)
    return parts


@pytest.mark.parametrize("seed", range(1500))
def test_random_document_and_queries(seed):
    rng = random.Random(seed)
    html = random_document(rng)
    parts = random_siblings(rng, rng.choices([1, 2, 3], [3, 2, 1])[0], 0, child=False)
    check(html, parts)


def many_anchor_document(rng, nested_units=False):
    """Runs of siblings of one name (li and p often left to implied ends) and
    nested spines of one name, inside each other: child parts wait under
    dozens of parent matches at once. With nested_units, an element often
    holds a short chain of elements mostly of its own name (`<span><span>`,
    `<span><b><b>`), where a step matches again inside its match."""
    out = []

    def nested_unit(name):
        inner = name if rng.random() < 0.6 else rng.choice(["span", "b", "div", "a"])
        chain = [inner if i == 0 or rng.random() < 0.75 else rng.choice(["b", "a", "span"])
                 for i in range(rng.randint(1, 3))]
        out.extend("<%s>" % n for n in chain)
        if rng.random() < 0.2:
            out.append("<a>z</a>")
        out.extend("</%s>" % n for n in reversed(chain))

    def run(depth):
        name = rng.choice(["li", "p", "div", "section", "span"])
        for _ in range(rng.randint(2, 12)):
            out.append("<%s%s>" % (name, random_attributes(rng)))
            r = rng.random()
            if depth < 4 and r < 0.07:
                run(depth + 1)
            elif depth < 4 and r < 0.14:
                spine(depth + 1)
            elif r < 0.4:
                out.append(rng.choice(WORDS + ["<b>x</b>", "<img>", "<a>y</a>"]))
            if nested_units and rng.random() < 0.5:
                nested_unit(name)
            if name not in ("li", "p") or rng.random() < 0.5:
                out.append("</%s>" % name)

    def spine(depth):
        name = rng.choice(["div", "section", "span", "b", "ul"])
        levels = rng.randint(2, 15)
        out.extend("<%s>" % name for _ in range(levels))
        if depth < 4 and rng.random() < 0.5:
            run(depth + 1)
        if nested_units and rng.random() < 0.5:
            nested_unit(name)
        out.extend("</%s>" % name for _ in range(levels if rng.random() < 0.8 else rng.randint(0, levels)))

    for _ in range(rng.randint(1, 3)):
        (run if rng.random() < 0.5 else spine)(0)
    return "".join(out)


# Many-anchor cases: (seed offset, seeds, generator switches).
MANY_ANCHOR_CASES = [
    (200_000, 600, {}),
    # Chains of `~` steps waiting under many parent matches, whose last step
    # keeps watching the siblings that the steps before it match again.
    (300_000, 400, dict(chains=True)),
    # Descendant steps waiting under many nested parent matches: the states
    # of all the anchors suspend inside one match together and owe their
    # next step there, which matches, is cut short by a first part, or
    # closes.
    (400_000, 400, dict(descendants=True)),
    # Descendant steps followed by child steps: each anchor also keeps
    # testing the step inside its match, which a nested match of the step
    # finds.
    (700_000, 400, dict(descendants=True, then_child=True)),
    # `~` steps followed by child, descendant or next-sibling steps: a run
    # of sibling matches owes the element it matched the steps inside it,
    # made only where they can match.
    (400_000, 400, dict(chains=True, then_steps=True)),
    # Both at once: `~` steps owing their next steps to the element they
    # matched, followed by descendant steps that advance as a group.
    (500_000, 200, dict(chains=True, then_steps=True, descendants=True)),
    # Two or three child parts under each parent part, with each kind of
    # step above: their states are made and visited in other orders and
    # store under one record at one tag, in lists of their own or, for parts
    # of one text, in one list.
    (800_000, 200, dict(sections=True)),
    (810_000, 200, dict(sections=True, chains=True, then_steps=True)),
    (820_000, 200, dict(sections=True, descendants=True)),
    (830_000, 200, dict(sections=True, descendants=True, then_child=True)),
    (840_000, 200, dict(sections=True, chains=True, then_steps=True, descendants=True)),
    (850_000, 200, dict(sections=True, shared_keys=True)),
    (860_000, 200, dict(sections=True, shared_keys=True, chains=True, then_steps=True, descendants=True)),
]


@pytest.mark.parametrize("offset, switches, seed",
                         [(offset, switches, seed) for offset, seeds, switches in MANY_ANCHOR_CASES
                          for seed in range(seeds)],
                         ids=lambda value: ",".join(value) or "plain" if isinstance(value, dict) else str(value))
def test_many_parent_matches(offset, switches, seed):
    rng = random.Random(seed + offset)
    html = many_anchor_document(rng)
    parts = random_siblings(rng, rng.choices([1, 2], [3, 1])[0], 0, child=False, **switches)
    check(html, parts)


@pytest.mark.parametrize("seed", range(400))
def test_child_steps_after_held_groups_in_nested_units(seed):
    """Descendant steps ending in a child step (`span > a`, `span b > a`)
    over elements that nest their own kind: the scoped copies and next steps
    owed inside a match match again inside it, advance as groups of their
    own, are cut short by a first part, or close."""
    rng = random.Random(seed + 800_000)
    html = many_anchor_document(rng, nested_units=True)
    parts = random_siblings(rng, rng.choices([1, 2], [3, 1])[0], 0, child=False, descendants=True, child_last=True)
    check(html, parts)


# ---------------------------------------------------------------- fixed cases


def alt(*steps, scope=False):
    """alt("div", ">", "p") is div > p; with scope the steps start with the
    combinator after :scope.  Compounds are tag names or Compound objects."""
    if not scope:
        steps = (" ",) + steps
    pairs = [(steps[i], Compound(steps[i + 1]) if isinstance(steps[i + 1], str) else steps[i + 1])
             for i in range(0, len(steps), 2)]
    return Alternative(pairs, scope)


SIBLINGS_WITH_ONE_TEXT = Part("all", [alt("div")], children=[
    Part("all", [alt(Compound())], save="all", children=[Part("all", [alt(" ", "b", scope=True)], save="name_only")]),
    Part("all", [alt(Compound())], save="name_only"),
])


@pytest.mark.parametrize(
    "html, part",
    [
        # The open-element rules that shape the tree.
        ("<div><p>a<div>b</div>c</p></div>", Part("all", [alt("div", ">", "p")])),
        ("<ul><li>a<li>b<ul><li>c</ul></ul>", Part("all", [alt("li")])),
        ("<div><span><b>x</div>y</b>", Part("all", [alt("span"), alt("b")])),
        ("<p>a</span>b</P><p>c", Part("all", [alt("p")])),
        # Siblings across implied closes and void elements.
        ("<li>a<li>b<li>c", Part("all", [alt("li", "+", "li")])),
        ("<div><img><br/><span>x</span></div>", Part("all", [alt("img", "~", "span"), alt("br", "+", "span")])),
        # A first part per anchor; child parts inside and beside the anchor.
        ("<ul><ul><li>A</li></ul><li>B</li></ul>",
         Part("all", [alt("ul")], children=[Part("first", [alt("li")])])),
        ("<div>1</div><p>a</p><div>2</div><p>b</p><p>c</p>",
         Part("all", [alt("div")], children=[Part("all", [alt("+", "p", scope=True)]),
                                             Part("first", [alt("~", "p", scope=True)])])),
        # The first match of a first root still collects its following siblings.
        ("<div>1</div><p>a</p>",
         Part("first", [alt("div")], save="none", children=[Part("all", [alt("+", "p", scope=True)], save="none")])),
        ("<img><p>a</p>", Part("first", [alt("img")], children=[Part("all", [alt("+", "p", scope=True)])])),
        # Raw text and comments hide tags.
        ("<div><script>'<div>'</script><!-- <div> --><div>x</div></div>", Part("all", [alt("div")])),
        # Two sibling parts with one text fill one list; only the first has a child part.
        ("<div><span><i></i></span></div>", SIBLINGS_WITH_ONE_TEXT),
    ],
)
def test_fixed_case(html, part):
    check(html, [part])


FIRST_WITH_SIBLING_CHILD = Part("first", [alt("div")], children=[Part("all", [alt("+", "p", scope=True)])])


def test_sibling_child_of_a_first_root_keeps_its_inner_html_beside_a_running_query():
    check("<div>1</div><p>a</p>", [FIRST_WITH_SIBLING_CHILD, Part("all", [alt("span")])])


# Alone, the query is overdue when the p opens; it must still wait for the
# p to close so that the p gets its inner HTML.
def test_sibling_child_of_a_first_root_keeps_its_inner_html_alone():
    check("<div>1</div><p>a</p>", [FIRST_WITH_SIBLING_CHILD])


# The model leaves the order of one element's records in a shared child list
# open; pin it here.  At the span the first part's state is suspended and its
# scoped copy goes to the end of the state list, behind the second part's
# state, so at the i the second part stores first.
def test_store_order_of_one_element_in_a_list_shared_by_sibling_parts():
    store = parse("<div><span><i></i></span></div>", [builder(Query, SIBLINGS_WITH_ONE_TEXT).build()])
    found = store.get("div")[0].get("*")
    assert [(e.name, e.inner_html) for e in found] == [("span", "<i></i>"), ("span", None), ("i", None), ("i", "")]


# ---------------------------------------------------------------- corpus pages

CORPUS_PARTS = [
    Part("all", [alt("ul")], save="none",
         children=[Part("all", [alt(">", "li", scope=True)], children=[Part("first", [alt("a")])])]),
    Part("all", [alt("li", ">", "a")], save="none"),
    Part("first", [alt("title")]),
    Part("all", [alt("p", "+", "p"), alt("h2", "~", "p")], save="name_only"),
    Part("all", [alt("h1"), alt("h2"), alt("h3")], save="all"),
    Part("all", [alt("tr")], save="none", children=[Part("all", [alt(">", "td", scope=True)])]),
    Part("first", [alt("div")], save="name_only", children=[Part("first", [alt("a")], save="none")]),
    Part("all", [alt("li", "+", "li"), alt(Compound(attributes=[("href", None)]), ">", "img")], save="none"),
    Part("first", [alt("p")], save="none", children=[Part("all", [alt("~", "p", scope=True)], save="none")]),
]
# Only first roots: the pass may stop before the end of the page.
CORPUS_FIRST_PARTS = [
    Part("first", [alt("h1")]),
    Part("first", [alt("ul")], save="none", children=[Part("first", [alt("li")])]),
    Part("first", [alt("body", ">", "div")], save="name_only",
         children=[Part("first", [alt("a")], save="none", children=[Part("all", [alt("img")], save="none")])]),
]


def corpus_pages():
    return sorted(PAGES.glob("*.html")) if PAGES.is_dir() else []


@pytest.mark.skipif(not corpus_pages(), reason="the corpus pages are not beside the repository")
@pytest.mark.parametrize("page", corpus_pages(), ids=lambda p: p.name[:12])
def test_corpus_page(page):
    html = page.read_text(encoding="utf-8", errors="replace")
    check(html, CORPUS_PARTS)
    check(html, CORPUS_FIRST_PARTS)
