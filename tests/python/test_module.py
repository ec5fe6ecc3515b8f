import importlib
import inspect
import os
import shutil
import subprocess
import sys
import weakref

import pytest

import tezu

CLASSES = ["Save", "PyQuery", "PyQueryBuilder", "Query", "PyQueryFactory", "Element", "Store"]
NOT_INSTANTIABLE = ["Store", "Element", "Query", "PyQueryBuilder", "PyQueryFactory", "PyQuery"]


def test_all_and_doc():
    assert tezu.__all__ == ["parse"] + CLASSES
    assert tezu.__doc__ == ""


def test_reimport_gives_the_same_module():
    first = sys.modules.pop("tezu")
    try:
        again = importlib.import_module("tezu")
        assert again is first
        assert again.Save is first.Save
    finally:
        sys.modules["tezu"] = first


def _subinterpreter_runner():
    """A function running a script in a legacy-style sub-interpreter, or None."""
    try:
        import _interpreters as interpreters  # 3.13+

        def run(script):
            interp = interpreters.create("legacy")
            try:
                interpreters.run_string(interp, script)
            finally:
                interpreters.destroy(interp)

        return run
    except ImportError:
        pass
    try:
        import _xxsubinterpreters as interpreters  # 3.10 to 3.12
    except ImportError:
        return None

    def run(script):
        try:
            interp = interpreters.create(isolated=False)
        except TypeError:
            interp = interpreters.create()
        try:
            interpreters.run_string(interp, script)
        finally:
            interpreters.destroy(interp)

    return run


def test_second_interpreter_cannot_import(tmp_path):
    run = _subinterpreter_runner()
    if run is None:
        pytest.skip("this interpreter has no sub-interpreter module")
    out = tmp_path / "result.txt"
    run(
        "try:\n"
        "    import tezu\n"
        "    result = 'imported'\n"
        "except ImportError as error:\n"
        "    result = 'ImportError: ' + str(error)\n"
        f"with open({str(out)!r}, 'w') as f:\n"
        "    f.write(result)\n"
    )
    assert out.read_text() == (
        "ImportError: tezu does not support sub-interpreters: "
        "it is already loaded in another interpreter of this process"
    )
    # The owning interpreter keeps its module.
    assert importlib.import_module("tezu") is tezu


@pytest.mark.parametrize(
    "name, module",
    [
        ("Save", "tezu"),
        ("Store", "tezu"),
        ("Element", "tezu"),
        ("Query", "builtins"),
        ("PyQueryBuilder", "builtins"),
        ("PyQueryFactory", "builtins"),
        ("PyQuery", "builtins"),
    ],
)
def test_class_names_and_modules(name, module):
    cls = getattr(tezu, name)
    assert cls.__name__ == name
    assert cls.__module__ == module
    assert cls.__bases__ == (object,)


def test_parse_function_record():
    assert tezu.parse.__name__ == "parse"
    assert tezu.parse.__text_signature__ == "(html, queries)"
    assert tezu.parse.__doc__ is None
    assert tezu.parse.__self__ is tezu
    assert tezu.parse.__module__ == "tezu"
    assert list(inspect.signature(tezu.parse).parameters) == ["html", "queries"]


@pytest.mark.parametrize(
    "member, signature",
    [
        ("Save", "(inner_html=False, text=None, attributes=True, *, raw_text=False, text_content=None)"),
        ("Save.only_inner_html", "()"),
        ("Save.only_raw_text", "()"),
        ("Save.only_text", "()"),
        ("Save.only_text_content", "()"),
        ("Save.all", "()"),
        ("Save.none", "()"),
        ("Save.name_only", "()"),
        ("Query.all", "(selector, save)"),
        ("Query.first", "(selector, save)"),
        ("PyQueryBuilder.all", "($self, selector, save)"),
        ("PyQueryBuilder.first", "($self, selector, save)"),
        ("PyQueryBuilder.then", "($self, callback)"),
        ("PyQueryBuilder.build", "($self)"),
        ("PyQueryFactory.all", "($self, selector, save)"),
        ("PyQueryFactory.first", "($self, selector, save)"),
        ("Store.get", "($self, query)"),
        ("Element.get_attribute", "($self, key)"),
        ("Element.get", "($self, query)"),
        ("Element.keys", "($self)"),
    ],
)
def test_text_signatures(member, signature):
    obj = tezu
    for part in member.split("."):
        obj = getattr(obj, part)
    assert obj.__text_signature__ == signature


def test_method_tables_in_order():
    def own(cls):
        return [n for n in vars(cls) if not n.startswith("__")]

    assert own(tezu.Save) == [
        "only_inner_html", "only_raw_text", "only_text", "only_text_content", "all", "none", "name_only",
    ]
    assert own(tezu.Query) == ["all", "first"]
    assert own(tezu.PyQueryBuilder) == ["all", "first", "then", "build"]
    assert own(tezu.PyQueryFactory) == ["all", "first"]
    assert own(tezu.PyQuery) == []
    assert own(tezu.Store) == ["get"]
    assert own(tezu.Element) == [
        "get_attribute", "get", "keys",
        "name", "class_name", "id", "attributes", "inner_html", "raw_text", "text", "text_content",
    ]
    assert isinstance(vars(tezu.Save)["all"], staticmethod)
    assert isinstance(vars(tezu.Query)["first"], staticmethod)


def test_element_attributes_are_read_only_getters():
    for name in ["name", "class_name", "id", "attributes", "inner_html", "raw_text", "text", "text_content"]:
        descriptor = vars(tezu.Element)[name]
        assert inspect.isgetsetdescriptor(descriptor)
        assert descriptor.__doc__ == ""


@pytest.mark.parametrize("name", NOT_INSTANTIABLE)
def test_classes_without_constructor_cannot_be_called(name):
    with pytest.raises(TypeError, match="cannot create"):
        getattr(tezu, name)()


def test_save_can_be_called():
    assert type(tezu.Save()) is tezu.Save


@pytest.mark.parametrize("name", CLASSES)
def test_classes_cannot_be_subclassed(name):
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Derived", (getattr(tezu, name),), {})


def test_instances_have_no_dict_or_weak_references():
    save = tezu.Save()
    with pytest.raises(AttributeError):
        save.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(save)
    assert not hasattr(save, "__dict__")
    assert repr(save).startswith("<tezu.Save object at 0x")


@pytest.mark.parametrize(
    "call",
    [
        lambda: tezu.Save.all(1),
        lambda: tezu.Save.none(x=1),
        lambda: tezu.Save.only_text_content(None),
    ],
)
def test_no_argument_methods_refuse_arguments(call):
    with pytest.raises(TypeError, match="takes no (keyword )?arguments"):
        call()


def test_internal_failure_class_is_not_a_module_attribute():
    assert "InternalFailure" not in dir(tezu)


def test_only_the_init_function_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", tezu.__file__], check=True, capture_output=True, text=True)
    symbols = [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]
    assert symbols == ["PyInit_tezu"]


def test_module_is_an_abi3_extension():
    assert os.path.basename(tezu.__file__).startswith("tezu.abi3.")
