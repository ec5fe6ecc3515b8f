"""tezu doing the same work as the adapters in peers.py, with the same result shapes."""

from __future__ import annotations

from peers import NO_MATCH, Unavailable


def _smoke(tezu):
    """Answer why the installed tezu cannot be measured, or None when it reads a smoke page."""
    try:
        store = tezu.parse(
            "<title>x</title><ul><li>a</li></ul>",
            [
                tezu.Query.first("title", tezu.Save.only_text()).build(),
                tezu.Query.all("ul", tezu.Save.name_only())
                .then(lambda q: [q.all("li", tezu.Save.only_text())])
                .build(),
            ],
        )
        title = store.get("title")
        items = store.get("ul")[0].get("li")
        if not title or title[0].text != "x" or [li.text for li in items] != ["a"]:
            return "tezu.parse answers wrong results on a smoke document"
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as error:  # internal errors too: a broken install must not stop the run
        return f"tezu.parse fails on a smoke document ({type(error).__name__}: {error})"
    return None


class Tezu:
    name = "tezu"

    def __init__(self):
        try:
            import tezu
        except ImportError as error:
            raise Unavailable(f"tezu is not installed ({error}); run pip install . first") from error
        missing = [n for n in ("parse", "Query", "Save") if not hasattr(tezu, n)]
        if missing:
            raise Unavailable(f"the installed tezu has no {', '.join(missing)}")
        reason = _smoke(tezu)
        if reason:
            raise Unavailable(reason)
        self.version = getattr(tezu, "__version__", None) or _dist_version()
        self._parse = tezu.parse
        Query, Save = tezu.Query, tezu.Save
        text = Save(text=True, attributes=False)
        attributes = Save.none()
        self._extract = [
            Query.first("title", text).build(),
            Query.all("a[href]", attributes).build(),
            Query.all("h1, h2, h3", text).build(),
            Query.all("meta", attributes).build(),
            Query.all("img[src]", attributes).build(),
            Query.all("ul", Save.name_only()).then(lambda q: [q.all("li", text)]).build(),
        ]
        self._first = [Query.first("title", text).build()]
        self._scan = [Query.all(NO_MATCH, Save.name_only()).build()]

    @staticmethod
    def _attributes(element):
        # The first valued id and class are kept apart from the other attributes.
        found = element.attributes
        value = element.id
        if value is not None:
            found["id"] = value
        value = element.class_name
        if value is not None:
            found["class"] = value
        return found

    def extract(self, html):
        store = self._parse(html, self._extract)
        attributes = self._attributes
        title = store.get("title")
        lists = []
        for ul in store.get("ul") or ():
            try:
                items = ul.get("li")
            except ValueError:  # a ul without li
                items = ()
            lists.append([li.text for li in items])
        return {
            "title": title[0].text if title else None,
            "links": [attributes(el) for el in store.get("a[href]") or ()],
            "headings": [el.text for el in store.get("h1, h2, h3") or ()],
            "metas": [attributes(el) for el in store.get("meta") or ()],
            "images": [el.get_attribute("src") for el in store.get("img[src]") or ()],
            "lists": lists,
        }

    def first(self, html):
        title = self._parse(html, self._first).get("title")
        return title[0].text if title else None

    def scan(self, html):
        return len(self._parse(html, self._scan))


def _dist_version():
    try:
        from importlib.metadata import version

        return version("tezu")
    except Exception:
        return None
