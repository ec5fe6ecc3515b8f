"""The shipped typing stub: generated from the records, found by type
checkers, and in agreement with the signatures the running module reports."""

import ast
import inspect
import os
import pathlib
import subprocess
import sys

import pytest

import tezu

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUB = ROOT / "src" / "python" / "tezu.pyi"


def stub_tree():
    return ast.parse(STUB.read_text())


def stub_functions():
    """(owner, name) -> ast.FunctionDef, owner None for module functions."""
    out = {}
    for node in stub_tree().body:
        if isinstance(node, ast.FunctionDef):
            out[(None, node.name)] = node
        elif isinstance(node, ast.ClassDef):
            for member in node.body:
                if isinstance(member, ast.FunctionDef):
                    out[(node.name, member.name)] = member
    return out


def test_stub_declares_key_signatures():
    text = STUB.read_text()
    assert "def parse(html: builtins.str, queries: typing.Sequence[PyQuery]) -> Store: ..." in text
    assert (
        "def __new__(cls, inner_html: builtins.bool = False, text: typing.Optional[builtins.bool] = None, "
        "attributes: builtins.bool = True, *, raw_text: builtins.bool = False, "
        "text_content: typing.Optional[builtins.bool] = None) -> Save: ..."
    ) in text
    funcs = stub_functions()
    assert ast.unparse(funcs[("Store", "get")].returns) == "typing.Optional[builtins.list[Element]]"
    assert ast.unparse(funcs[("Element", "get")].returns) == "builtins.list[Element]"


def test_stub_installed_next_to_module():
    installed = pathlib.Path(tezu.__file__).with_name("tezu.pyi")
    assert installed.read_text() == STUB.read_text()


def runtime_signature(owner, name):
    obj = tezu if owner is None else getattr(tezu, owner)
    if name == "__new__":
        return inspect.signature(obj)
    return inspect.signature(getattr(obj, name))


def stub_parameters(func, drop_first):
    args = func.args
    params = [(a.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD) for a in args.args]
    params += [(a.arg, inspect.Parameter.KEYWORD_ONLY) for a in args.kwonlyargs]
    defaults = [ast.unparse(d) for d in args.defaults]
    defaults = [None] * (len(args.args) - len(defaults)) + defaults
    defaults += [None if d is None else ast.unparse(d) for d in args.kw_defaults]
    rows = [(n, k, d) for (n, k), d in zip(params, defaults)]
    return rows[1:] if drop_first else rows


SIGNED = [
    (owner, name)
    for (owner, name) in stub_functions()
    if name not in ("__repr__", "__len__", "__getitem__")
    and not (owner == "Element" and name in ("name", "class_name", "id", "attributes", "inner_html", "raw_text", "text", "text_content"))
]


@pytest.mark.parametrize("owner,name", SIGNED)
def test_declared_signature_agrees_with_runtime(owner, name):
    func = stub_functions()[(owner, name)]
    is_static = any(ast.unparse(d) == "staticmethod" for d in func.decorator_list)
    declared = stub_parameters(func, drop_first=owner is not None and not is_static)
    runtime = runtime_signature(owner, name)
    got = []
    for p in runtime.parameters.values():
        if p.name in ("self", "cls", "$self", "$cls"):
            continue
        default = None if p.default is inspect.Parameter.empty else repr(p.default)
        got.append((p.name, p.kind, default))
    assert got == declared


try:
    import mypy  # noqa: F401

    HAVE_MYPY = True
except ImportError:
    HAVE_MYPY = False

GOOD = '''
import tezu

save: tezu.Save = tezu.Save(inner_html=True, text=True, attributes=True, raw_text=False)
query: tezu.PyQuery = (
    tezu.Query.all("ul", tezu.Save.none())
    .then(lambda f: [f.all("li", tezu.Save.only_text())])
    .build()
)
title = tezu.Query.first("title", tezu.Save.only_text()).build()
store: tezu.Store = tezu.parse("<title>t</title><ul><li>a</li></ul>", [query, title])
count: int = len(store)
found = store.get("ul")
if found is not None:
    for element in found:
        name: str | None = element.name
        items: list[tezu.Element] = element.get("li")
        keys: list[str] = element.keys()
        value: str | None = element.get_attribute("class")
        print(name, items, keys, value, element.text, element.inner_html, element.raw_text,
              element.attributes, element.id, element.class_name, element["li"], repr(query))
'''

BAD = '''
import tezu

store = tezu.parse("<p></p>", [tezu.Query.all("p", tezu.Save.all()).build()])
elements: list[tezu.Element] = store.get("p")
'''


@pytest.mark.skipif(not HAVE_MYPY, reason="mypy is not installed")
@pytest.mark.parametrize("source,ok", [(GOOD, True), (BAD, False)], ids=["typed", "type-error"])
def test_mypy_uses_the_stub(tmp_path, source, ok):
    script = tmp_path / "example.py"
    script.write_text(source)
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull, str(script)],
        capture_output=True,
        text=True,
        cwd=tmp_path,
    )
    if ok:
        assert result.returncode == 0, result.stdout + result.stderr
    else:
        assert result.returncode == 1, result.stdout + result.stderr
        assert "Optional" in result.stdout or "None" in result.stdout
