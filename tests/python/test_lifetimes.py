import warnings

from traced_memory import traced_growth
from tezu import Query, Save, parse

HTML = "<div class=a id=x title=t>one <b>two</b><p>three</p></div><div>four</div>"


def workload():
    query = Query.all("div", Save.all()).then(lambda f: [f.all("b", Save.all()), f.first("p", Save())]).build()
    repr(query)
    store = parse(HTML, [query, query])
    len(store)
    for element in store.get("div"):
        (element.name, element.id, element.class_name, element.attributes, element.inner_html,
         element.raw_text, element.text, element.keys(), element["class"], element.get_attribute("title"))
        for failing, error in [(lambda: element.get("zz"), ValueError), (lambda: element["zz"], KeyError)]:
            try:
                failing()
            except error:
                pass
    for failing, error in [
        (lambda: Save(1), TypeError),
        (lambda: parse(1, []), TypeError),
        (lambda: parse("", ["x"]), TypeError),
        (lambda: Query.all("", Save()).build(), ValueError),
        (lambda: Query.all("p", Save()).then(lambda f: [1]), TypeError),
    ]:
        try:
            failing()
        except error:
            pass
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        Save(text_content=True)
        Save.only_text_content()
        store.get("div")[0].text_content


def test_no_python_objects_are_leaked():
    for _ in range(100):
        workload()
    grown = traced_growth(workload, 1000)
    # One leaked object per round would be tens of kilobytes.
    assert grown < 16_000
