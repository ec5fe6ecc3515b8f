"""How far two libraries' results for the same pages agree.

The libraries differ in ways that are not disagreement about the document:
- tezu hands out attribute values as written (character references and CR
  kept); the others decode them. tezu's values are decoded here before comparing.
- tezu lays text out (newlines between blocks, tabs between cells); the
  others concatenate the text nodes. Text is compared with all whitespace
  removed. (All leave script, style and template content out, see peers.py.)
- An attribute without a value is None, "" or its own name, by library.
- Attribute names are compared lowercased.
"""

from __future__ import annotations

import difflib
import html as html_module
import re
from html.entities import html5 as _ENTITIES

from peers import EXTRACT_FIELDS

_REFERENCE = re.compile(r"&(#[0-9]+;?|#[xX][0-9a-fA-F]+;?|[A-Za-z][A-Za-z0-9]*;?)")


def _decode_attribute_reference(match):
    ref = match.group(0)
    if ref.endswith(";") or ref[1] == "#":
        return html_module.unescape(ref)
    # Inside attribute values a named reference without ';' is decoded only
    # when the whole name is a legacy reference and no '=' follows it.
    name = ref[1:]
    if name in _ENTITIES and not match.string.startswith("=", match.end()):
        return _ENTITIES[name]
    return ref


def decode_attribute(value):
    """An attribute value as written, as an HTML parser hands it out: line
    ends normalised to LF, character references decoded."""
    if value is None:
        return value
    if "\r" in value:
        value = value.replace("\r\n", "\n").replace("\r", "\n")
    if "&" not in value:
        return value
    return _REFERENCE.sub(_decode_attribute_reference, value)


def squash(text):
    """Text with every whitespace character removed (None stays None)."""
    return None if text is None else "".join(text.split())


def _attrs_key(attrs, decode):
    out = []
    for name, value in attrs.items():
        name = name.lower()
        if decode:
            value = decode_attribute(value)
        if value is None or value == "" or value.lower() == name:
            value = ""  # written without a value, spelled three ways
        out.append((name, value))
    return tuple(sorted(out))


def normalise_extract(result, raw_attributes):
    """Hashable, comparable items per field of one page's extract result."""
    decode = decode_attribute if raw_attributes else (lambda v: v)
    title = result["title"]
    return {
        "title": [] if title is None else [squash(title)],
        "links": [_attrs_key(a, raw_attributes) for a in result["links"]],
        "headings": [squash(t) for t in result["headings"]],
        "metas": [_attrs_key(a, raw_attributes) for a in result["metas"]],
        "images": [decode(src) for src in result["images"]],
        "lists": [tuple(squash(t) for t in items) for items in result["lists"]],
    }


class Tally:
    """Agreement over many pages: per field, equal counts and matched items."""

    def __init__(self):
        self.fields = {}

    def add(self, field, ours, theirs):
        entry = self.fields.setdefault(field, {"pages": 0, "counts_equal": 0, "items": 0, "matched": 0, "examples": []})
        entry["pages"] += 1
        entry["counts_equal"] += len(ours) == len(theirs)
        total = max(len(ours), len(theirs))
        entry["items"] += total
        if ours == theirs:
            entry["matched"] += total
            return
        matcher = difflib.SequenceMatcher(None, ours, theirs, autojunk=False)
        entry["matched"] += sum(block.size for block in matcher.get_matching_blocks())
        if len(entry["examples"]) < 3:
            for tag, i1, i2, j1, j2 in matcher.get_opcodes():
                if tag != "equal":
                    entry["examples"].append({"tezu": [repr(x)[:160] for x in ours[i1:i2][:2]],
                                              "peer": [repr(x)[:160] for x in theirs[j1:j2][:2]]})
                    break

    def summary(self):
        pages = sum(e["pages"] for e in self.fields.values())
        items = sum(e["items"] for e in self.fields.values())
        return {
            "counts_equal": sum(e["counts_equal"] for e in self.fields.values()) / pages if pages else 1.0,
            "values_equal": sum(e["matched"] for e in self.fields.values()) / items if items else 1.0,
            "fields": {
                field: {
                    "counts_equal": e["counts_equal"] / e["pages"] if e["pages"] else 1.0,
                    "values_equal": e["matched"] / e["items"] if e["items"] else 1.0,
                    "items": e["items"],
                    "examples": e["examples"],
                }
                for field, e in self.fields.items()
            },
        }


def compare(workload, ours, theirs, raw_attributes=True):
    """Tally of the reference's per-page results `ours` against a peer's `theirs`.

    `raw_attributes`: the reference gives attribute values undecoded (tezu does).
    """
    tally = Tally()
    for mine, other in zip(ours, theirs):
        if workload == "extract":
            mine = normalise_extract(mine, raw_attributes)
            other = normalise_extract(other, raw_attributes=False)
            for field in EXTRACT_FIELDS:
                tally.add(field, mine[field], other[field])
        elif workload == "first":
            tally.add("title", [] if mine is None else [squash(mine)], [] if other is None else [squash(other)])
        else:
            tally.add("matches", [None] * mine, [None] * other)
    return tally.summary()
