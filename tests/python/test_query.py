import pytest

from tezu import PyQuery, PyQueryBuilder, PyQueryFactory, Query, Save

DIV_P_X = (
    "PyQuery(tape=[100, 105, 118, 32, 62, 32, 112, 46, 120], query=Query { states: ["
    "Transition { guard: Descendant, predicate: ElementPredicate { name: Some(\"div\"), id: None, "
    "classes: Static([]), attributes: Static([]), logical: Owned([]), structural: Owned([]) }, "
    "metadata: PredicateMetadata { name: Some(\"div\"), name_hash: 14602985670603331720, needs_id: false, "
    "needs_class: false, local_name_only: true, attribute_names: Owned([]) } }, "
    "Transition { guard: Child, predicate: ElementPredicate { name: Some(\"p\"), id: None, "
    "classes: Owned([\"x\"]), attributes: Static([]), logical: Owned([]), structural: Owned([]) }, "
    "metadata: PredicateMetadata { name: Some(\"p\"), name_hash: 12638205892253321583, needs_id: false, "
    "needs_class: true, local_name_only: false, attribute_names: Owned([]) } }], "
    "queries: [QuerySection { source: \"div > p.x\", range: TransitionId(0)..TransitionId(2), parent: None, "
    "next_sibling: None, save: Save { inner_html: false, raw_text: false, text: false, attributes: true }, "
    "kind: All, has_selector_alternatives: false }], "
    "exit_at_section_end: None, alternatives: [[TransitionId(0)..TransitionId(2)]] })"
)


def shape(builder):
    """The built query's text: two builders have the same parts when it is equal."""
    return repr(builder.build())


def test_repr_of_a_built_query():
    assert repr(Query.all("div > p.x", Save()).build()) == DIV_P_X


def test_first_with_save_all_prints_kind_save_and_exit():
    text = repr(Query.first("div > p.x", Save.all()).build())
    assert "kind: First" in text
    assert "save: Save { inner_html: true, raw_text: true, text: true, attributes: true }" in text
    assert "exit_at_section_end: Some(QuerySectionId(0))" in text


def test_repr_of_a_one_letter_selector():
    text = repr(Query.all("a", Save()).build())
    assert text.startswith("PyQuery(tape=[97], query=Query { states: [")
    assert text.endswith(" })")


@pytest.mark.parametrize(
    "make_save, printed",
    [
        (lambda: Save(), "Save { inner_html: false, raw_text: false, text: false, attributes: true }"),
        (lambda: Save.none(), "Save { inner_html: false, raw_text: false, text: false, attributes: true }"),
        (lambda: Save.name_only(), "Save { inner_html: false, raw_text: false, text: false, attributes: false }"),
        (lambda: Save.all(), "Save { inner_html: true, raw_text: true, text: true, attributes: true }"),
        (lambda: Save.only_text(), "Save { inner_html: false, raw_text: false, text: true, attributes: true }"),
        (lambda: Save.only_raw_text(), "Save { inner_html: false, raw_text: true, text: false, attributes: true }"),
        (lambda: Save.only_inner_html(), "Save { inner_html: true, raw_text: false, text: false, attributes: true }"),
        (lambda: Save(True, False, False, raw_text=True), "Save { inner_html: true, raw_text: true, text: false, attributes: false }"),
        (lambda: Save(text=True), "Save { inner_html: false, raw_text: false, text: true, attributes: true }"),
        (lambda: Save(text=False, text_content=True), "Save { inner_html: false, raw_text: false, text: false, attributes: true }"),
        (lambda: Save(text=None, text_content=True), "Save { inner_html: false, raw_text: false, text: true, attributes: true }"),
        (lambda: Save(text_content=None), "Save { inner_html: false, raw_text: false, text: false, attributes: true }"),
    ],
)
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_save_flags_reach_the_section(make_save, printed):
    assert f"save: {printed}" in repr(Query.all("p", make_save()).build())


def test_only_text_content_preset_flags():
    with pytest.warns(DeprecationWarning):
        save = Save.only_text_content()
    assert "save: Save { inner_html: false, raw_text: false, text: true, attributes: true }" in repr(
        Query.all("p", save).build()
    )


def test_builders_and_chaining():
    builder = Query.all("div", Save())
    assert type(builder) is PyQueryBuilder
    assert builder.all("p", Save()) is builder
    assert builder.first("b", Save()) is builder
    assert builder.then(lambda q: []) is builder
    assert type(Query.first("div", Save())) is PyQueryBuilder
    built = builder.build()
    assert type(built) is PyQuery
    assert "source: \"p\", range: TransitionId(1)..TransitionId(2), parent: Some(QuerySectionId(0))" in repr(built)
    assert "source: \"b\", range: TransitionId(2)..TransitionId(3), parent: Some(QuerySectionId(1))" in repr(built)


def test_keyword_arguments():
    builder = Query.all(save=Save(), selector="div").first(selector="p", save=Save())
    assert shape(builder) == shape(Query.all("div", Save()).first("p", Save()))


def test_build_twice_gives_distinct_equal_queries():
    builder = Query.all("div p", Save())
    first, second = builder.build(), builder.build()
    assert first is not second
    assert repr(first) == repr(second)
    builder.all("a", Save())
    assert repr(builder.build()) != repr(first)


def test_tape_concatenates_selector_texts():
    text = repr(Query.all(" a", Save()).all("b > c", Save()).build())
    assert text.startswith("PyQuery(tape=[32, 97, 98, 32, 62, 32, 99], ")
    assert "source: \" a\"" in text


@pytest.mark.parametrize(
    "selector, message",
    [
        ("", "selector list has an empty alternative at byte 0"),
        ("   ", "selector list has an empty alternative at byte 0"),
        ("a,", "selector list has an empty alternative at byte 0"),
    ],
)
def test_selector_errors_are_found_by_build(selector, message):
    builder = Query.all(selector, Save())
    with pytest.raises(ValueError) as info:
        builder.build()
    assert str(info.value) == message


def test_selector_error_of_a_child_part():
    builder = Query.all("div", Save()).all("p", Save()).all("", Save())
    with pytest.raises(ValueError, match=r" at byte 0$"):
        builder.build()


def test_selector_error_names_a_byte_position():
    with pytest.raises(ValueError) as info:
        Query.all("div > > p", Save()).build()
    assert " at byte " in str(info.value)
    assert str(info.value).rsplit(" at byte ", 1)[1].isdigit()


def test_factory_builds_independent_builders():
    seen = []

    def callback(factory):
        seen.append(factory)
        assert type(factory) is PyQueryFactory
        return [factory.all("a", Save()), factory.first("b", Save())]

    builder = Query.all("div", Save()).then(callback)
    text = shape(builder)
    assert "source: \"a\", range: TransitionId(1)..TransitionId(2), parent: Some(QuerySectionId(0)), next_sibling: Some(QuerySectionId(2))" in text
    assert "source: \"b\", range: TransitionId(2)..TransitionId(3), parent: Some(QuerySectionId(0)), next_sibling: None" in text
    # A factory may be kept and used later.
    assert type(seen[0].all("x", Save())) is PyQueryBuilder


def test_callback_answers_a_tuple_like_a_list():
    def as_list(q):
        return [q.all("a", Save()), q.all("b", Save())]

    def as_tuple(q):
        return (q.all("a", Save()), q.all("b", Save()))

    assert shape(Query.all("div", Save()).then(as_list)) == shape(Query.all("div", Save()).then(as_tuple))


def test_same_builder_twice_grafts_two_copies():
    child = Query.all("p", Save()).all("b", Save())
    text = shape(Query.all("div", Save()).then(lambda q: [child, child]))
    assert text.count('source: "p"') == 2
    assert text.count('source: "b"') == 2
    # The grafted builder stays usable and unchanged.
    assert shape(child) == shape(Query.all("p", Save()).all("b", Save()))


def test_empty_graft_then_push_goes_under_the_last_part():
    builder = Query.all("div", Save()).then(lambda q: []).all("p", Save())
    assert "source: \"p\", range: TransitionId(1)..TransitionId(2), parent: Some(QuerySectionId(0))" in shape(builder)


class Boom(Exception):
    pass


def _raise(exc):
    raise exc


@pytest.mark.parametrize(
    "callback, error, message",
    [
        (lambda q: "p", TypeError, "'str' object cannot be used as a sequence of items"),
        (lambda q: (x for x in [q.all("a", Save())]), TypeError, "'generator' object cannot be cast as 'Sequence'"),
        (lambda q: {"a": 1}, TypeError, "'dict' object cannot be cast as 'Sequence'"),
        (lambda q: {q.all("a", Save())}, TypeError, "'set' object cannot be cast as 'Sequence'"),
        (lambda q: None, TypeError, "'NoneType' object cannot be cast as 'Sequence'"),
        (lambda q: q.all("a", Save()), TypeError, "'PyQueryBuilder' object cannot be cast as 'Sequence'"),
        (lambda q: [q.all("a", Save()), 1], TypeError, "'int' object cannot be cast as 'PyQueryBuilder'"),
        (lambda q: [q.all("a", Save()).build()], TypeError, "'PyQuery' object cannot be cast as 'PyQueryBuilder'"),
        (lambda q: [q], TypeError, "'PyQueryFactory' object cannot be cast as 'PyQueryBuilder'"),
        (lambda q: _raise(Boom("from the callback")), Boom, "from the callback"),
    ],
)
def test_failing_then_leaves_the_builder_unchanged(callback, error, message):
    builder = Query.all("div", Save()).all("p", Save())
    before = shape(builder)
    with pytest.raises(error) as info:
        builder.then(callback)
    assert str(info.value) == message
    assert shape(builder) == before


def test_iteration_error_of_the_answer_propagates():
    class Broken:
        def __len__(self):
            raise OverflowError("no length")

        def __getitem__(self, index):
            if index == 0:
                raise Boom("while iterating")
            raise IndexError

    builder = Query.all("div", Save())
    before = shape(builder)
    with pytest.raises(Boom):
        builder.then(lambda q: Broken())
    assert shape(builder) == before


def test_answer_with_failing_length_is_still_read():
    class NoLength:
        def __init__(self, items):
            self.items = items

        def __len__(self):
            raise OverflowError("no length")

        def __getitem__(self, index):
            return self.items[index]

    builder = Query.all("div", Save()).then(lambda q: NoLength([q.all("a", Save())]))
    assert shape(builder) == shape(Query.all("div", Save()).then(lambda q: [q.all("a", Save())]))


@pytest.mark.parametrize(
    "use, message",
    [
        (lambda b: b.all("a", Save()), "Already borrowed"),
        (lambda b: b.first("a", Save()), "Already borrowed"),
        (lambda b: b.then(lambda q: []), "Already borrowed"),
        (lambda b: b.build(), "Already mutably borrowed"),
        (lambda b: [b], "Already mutably borrowed"),
    ],
)
def test_reentrant_use_from_the_callback(use, message):
    builder = Query.all("div", Save()).all("p", Save())
    before = shape(builder)

    def callback(q):
        return use(builder)

    with pytest.raises(RuntimeError) as info:
        builder.then(callback)
    assert str(info.value) == message
    assert shape(builder) == before
    # The borrow is released afterwards.
    assert builder.all("b", Save()) is builder


def test_failing_all_and_first_leave_the_builder_unchanged():
    builder = Query.all("div", Save())
    before = shape(builder)
    for call in [
        lambda: builder.all("p"),
        lambda: builder.all("p", None),
        lambda: builder.first(1, Save()),
        lambda: builder.first("p", Save(), 3),
        lambda: builder.then(),
    ]:
        with pytest.raises(TypeError):
            call()
    assert shape(builder) == before


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda b: b.all("p"), "PyQueryBuilder.all() missing 1 required positional argument: 'save'"),
        (lambda b: b.first(save=Save()), "PyQueryBuilder.first() missing 1 required positional argument: 'selector'"),
        (lambda b: b.then(), "PyQueryBuilder.then() missing 1 required positional argument: 'callback'"),
        (lambda b: b.then(print, print), "PyQueryBuilder.then() takes 1 positional arguments but 2 were given"),
        (lambda b: b.then(cb=print), "PyQueryBuilder.then() got an unexpected keyword argument 'cb'"),
        (lambda b: b.all("p", Save.all), "argument 'save': 'builtin_function_or_method' object cannot be cast as 'Save'"),
    ],
)
def test_builder_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call(Query.all("div", Save()))
    assert str(info.value) == message


def test_factory_argument_errors():
    errors = []

    def callback(q):
        for call in [lambda: q.all("a"), lambda: q.first("a", 1), lambda: q.all(None, Save())]:
            try:
                call()
            except TypeError as error:
                errors.append(str(error))
        return []

    Query.all("div", Save()).then(callback)
    assert errors == [
        "PyQueryFactory.all() missing 1 required positional argument: 'save'",
        "argument 'save': 'int' object cannot be cast as 'Save'",
        "argument 'selector': 'NoneType' object cannot be cast as 'str'",
    ]


def test_build_takes_no_arguments():
    with pytest.raises(TypeError):
        Query.all("a", Save()).build(1)


def test_default_reprs_of_the_other_classes():
    assert repr(Query.all("a", Save())).startswith("<builtins.PyQueryBuilder object at 0x")


def test_use_from_another_thread_during_the_callback():
    import threading

    builder = Query.all("div", Save())
    before = shape(builder)
    errors = []

    def other():
        try:
            builder.all("p", Save())
        except RuntimeError as error:
            errors.append(str(error))

    def callback(q):
        thread = threading.Thread(target=other)
        thread.start()
        thread.join()
        return []

    builder.then(callback)
    assert errors == ["Already borrowed"]
    assert shape(builder) == before
