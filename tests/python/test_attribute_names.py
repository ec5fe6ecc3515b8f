"""Attribute dicts over many elements: names and values recur, collide and
change case, and every dict must still hold exactly its own tag's names and
values; ids, classes and texts likewise."""

import random

import pytest

from tezu import Query, Save, parse


def attribute_dicts(html):
    return [e.attributes for e in parse(html, [Query.all("p", Save.all()).build()]).get("p") or ()]


def near_twins(letters):
    """Names of every length up to just past the reused ones, each next to
    names that differ from it in one position only: same length and, mostly,
    the same first, middle and last letter."""
    out = []
    for n in range(1, 26):
        base = letters[0] * n
        out.append(base)
        out += [base[:at] + letters[1] + base[at + 1 :] for at in range(n)]
    return out


NAME_SETS = {
    "ascii": ["href", "rel", "title", "data-x", "HREF", "Href", "a", "ab", "ba"],
    "multibyte": ["é", "ée", "ü-名", "名前", "\U0001f600", "x\u07ff", "\u0800y"],
    "long": ["data-" + "n" * 18, "data-" + "n" * 19, "data-" + "n" * 40, "x" * 23, "x" * 24],
    "near-twins": near_twins("nm"),
    "multibyte-near-twins": near_twins("éü"),
    # More distinct names than the reuse table has slots.
    "many": [f"a{i}" for i in range(700)],
}


@pytest.mark.parametrize("kind", NAME_SETS)
def test_dicts_match_a_plain_model(kind):
    names = NAME_SETS[kind]
    rnd = random.Random(kind)
    tags, expected = [], []
    for _ in range(400):
        chosen = rnd.sample(names, min(len(names), rnd.randrange(1, 5)))
        values = {n: rnd.choice([None, "", "v", "wert é", n[::-1]]) for n in chosen}
        parts = [n if v is None else f'{n}="{v}"' for n, v in values.items()]
        tags.append(f"<p {' '.join(parts)}>x</p>")
        expected.append(values)
    assert attribute_dicts("".join(tags)) == expected


def test_dicts_are_independent():
    first, second = attribute_dicts('<p rel="a">x</p><p rel="b">y</p>')
    first["rel"] = "changed"
    assert second == {"rel": "b"}
    assert attribute_dicts('<p rel="a">x</p>') == [{"rel": "a"}]


@pytest.mark.parametrize("kind", NAME_SETS)
def test_values_ids_classes_and_texts_match_a_plain_model(kind):
    # The same strings as values, whose short strs are reused too.
    words = NAME_SETS[kind]
    rnd = random.Random("values " + kind)
    tags, expected = [], []
    for _ in range(400):
        title, key, klass, text = (rnd.choice(words) for _ in range(4))
        tags.append(f'<p title="{title}" id="{key}" class="{klass}">{text}</p>')
        expected.append(({"title": title}, key, klass, text, title))
    store = parse("".join(tags), [Query.all("p", Save.all()).build()])
    got = [(e.attributes, e.id, e.class_name, e.text, e.get_attribute("title")) for e in store.get("p")]
    assert got == expected
